// The archives a ZipWriter copies entries from. A source is the open file of
// an archive, or, for a volume set, all its volumes in order seen as one run
// of bytes, so an entry that continues into the next volume is one range.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "error/error.h"
#include "platform/file.h"

namespace quorbit::zip {

struct EntryPlace;
struct ArchiveVolumes;

// The failure of an entry whose bytes are not all where its records say:
// a missing or short volume, or a truncated archive.
inline constexpr const char* kEntryOutOfReachMessage =
    "Cannot copy from split archive: file spans multiple volumes. This is a limitation when "
    "copying from split archives. Please extract the file first or use a single ZIP file.";

class CopySource {
 public:
  // The one place that tells a single archive from a volume set: an end
  // record on disk 0 makes the opened file the whole archive, whatever lies
  // beside it; on a later disk, the volumes found when the archive was
  // opened hold the disks before it, and a set that lacks one is refused.
  static error::Result<std::unique_ptr<CopySource>> open(
      std::shared_ptr<const ArchiveVolumes> volumes);

  const ArchiveVolumes* key() const { return key_.get(); }
  bool is_volume_set() const { return volumes_.size() > 1; }
  uint64_t total_length() const { return total_; }

  // The position in the run of the local header of the entry at `place`;
  // an entry on a disk that is none of the archive's is refused.
  error::Result<uint64_t> entry_start(const EntryPlace& place) const;
  // The bytes of an entry as a copy takes them, as positions in the run:
  // from its local header to the end of its data and of the data
  // descriptor that follows, when one is recognised. An entry whose local
  // header is not where its central record places it is refused.
  struct Extent {
    uint64_t start = 0;
    uint64_t end = 0;
  };
  error::Result<Extent> extent(const EntryPlace& place);

  // Tells the read-ahead where the next entry starts: small entries are
  // read many to a window, large ones only around their headers.
  void note_entry_start(uint64_t pos);

  // Exactly `n` bytes at `pos`, served from a read-ahead window; valid until
  // the next read.
  error::Result<std::string_view> read(uint64_t pos, size_t n);
  // Up to `n` bytes at `pos`; fewer only at the end of the run.
  error::Result<std::string_view> read_some(uint64_t pos, size_t n);

  // Calls `emit` with the file, offset and length of each piece of the
  // range [pos, pos + length), volume by volume.
  error::Result<void> for_each_piece(
      uint64_t pos, uint64_t length,
      const std::function<error::Result<void>(const std::shared_ptr<const platform::File>&,
                                              uint64_t, uint64_t)>& emit);

 private:
  struct Volume {
    std::string path;  // empty for the open archive itself
    uint64_t start = 0;
    uint64_t length = 0;
    std::shared_ptr<const platform::File> file;  // opened on first use
  };

  error::Result<std::shared_ptr<const platform::File>> volume_file(size_t index);
  error::Result<void> fill_window(uint64_t pos, size_t at_least);

  std::shared_ptr<const ArchiveVolumes> key_;
  std::vector<Volume> volumes_;
  uint64_t total_ = 0;
  size_t open_volumes_ = 0;

  std::string window_;
  uint64_t window_pos_ = 0;
  uint64_t last_entry_ = 0;
  uint64_t entry_stride_ = 0;  // distance between the last two entries
};

struct CopySources {
  std::vector<std::unique_ptr<CopySource>> list;

  // The source for the archive of `volumes`, set up on first use.
  error::Result<CopySource*> get(const std::shared_ptr<const ArchiveVolumes>& volumes);
};

}  // namespace quorbit::zip
