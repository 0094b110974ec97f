// ArchiveDisks: the files that hold an archive's disks, found once when the
// archive is opened and asked by the archive, its entries, the extents and
// the copy. It alone decides whether the archive is one file or a volume
// set, which file holds disk n, and where an entry's local header lies: a
// position in the disks laid end to end, so that an entry that runs on into
// the next volume is one range.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "error/error.h"
#include "platform/file.h"
#include "zip/volumes.h"

namespace quorbit::zip {

struct EntryPlace;

// The failure of an entry of a volume set whose bytes are not all where its
// records say: a volume that cannot be read, or a set cut short.
inline constexpr const char* kEntryOutOfReachMessage =
    "Cannot copy from split archive: file spans multiple volumes. This is a limitation when "
    "copying from split archives. Please extract the file first or use a single ZIP file.";

class ArchiveDisks {
 public:
  // The file a path names for reading, opened, and the volumes found before
  // it: what the end records are read from, before the disks are known.
  struct Found {
    std::string path;  // the path itself, or the last volume of the set it names
    platform::File file;
    std::vector<FoundVolume> earlier;  // the volumes found before the opened one, upward
    std::optional<VolumeNames> names;  // the set's names, when the path named a set

    // The path named a volume set, whose volumes were looked for.
    bool named_a_set() const { return names.has_value(); }
  };

  // Opens what `path` names: a file of its own, or the last volume of the
  // set it names (a volume extension, or a first volume beside it), found by
  // the volume search. Fails with "Failed to open existing zip file: ",
  // "No split files found for: " or "Failed to open last split file: ".
  static error::Result<Found> find(const std::string& path);

  // The disks of an archive whose end record, read from `found.file`, lies
  // on disk `last_disk`. On disk 0 the opened file is the whole archive,
  // whatever lies beside it; on a later disk the volumes found before it
  // hold the disks before the last.
  static error::Result<std::shared_ptr<const ArchiveDisks>> make(Found found, uint32_t last_disk);

  // A volume set: the entries lie in the volumes laid end to end.
  bool is_set() const { return last_disk_ > 0; }
  // The file that was opened and read: for a set its last volume, whichever
  // name was given.
  const std::string& last_path() const { return disks_.back().path; }
  const platform::File& last_file() const { return *disks_.back().file; }
  // The files of the disks, disk 0 upward; one file alone when the archive
  // is one, or when the set lacks a volume.
  std::vector<std::string> paths() const;
  // The length of the disks laid end to end.
  uint64_t total_length() const { return total_; }

  // Refuses disks that cannot be read as one run: a set short of a volume,
  // two disks that are the same file (their bytes would be read as two), or
  // a volume that cannot be opened. Opens every volume to find out.
  error::Result<void> check_complete() const;

  // The position of the local header of the entry at `place`. An entry on
  // a disk the archive does not have is refused, and so, in a set, is one
  // whose offset lies past the end of its volume; in one file the offset is
  // taken as it is.
  error::Result<uint64_t> entry_start(const EntryPlace& place) const;
  // The failure of the entry at `place` whose bytes run past the end.
  error::Error beyond_end(const EntryPlace& place) const;

  // Reads exactly out.size() bytes at `pos`, across volumes.
  error::Result<void> read_exact_at(uint64_t pos, std::span<uint8_t> out) const;

  // Calls `emit` with the file, offset and length of each piece of the
  // range [pos, pos + length), volume by volume.
  using PieceFn = std::function<error::Result<void>(const std::shared_ptr<const platform::File>&,
                                                    uint64_t, uint64_t)>;
  error::Result<void> for_each_piece(uint64_t pos, uint64_t length, const PieceFn& emit) const;

 private:
  struct Disk {
    std::string path;
    uint64_t start = 0;  // in the disks laid end to end
    uint64_t length = 0;
    struct stat status{};  // as found: the file every later open must be
    // Opened on first use, the last disk's at once; at most a few volumes
    // are kept open at a time. Not for use from several threads at once.
    mutable std::shared_ptr<const platform::File> file;
  };

  ArchiveDisks() = default;

  // The disk that holds position `pos` (below total_length()).
  size_t disk_at(uint64_t pos) const;
  error::Result<std::shared_ptr<const platform::File>> file_of(size_t disk) const;
  // A volume of a set that cannot be opened or read: the fixed message,
  // then the volume and the platform's error; in one file, the error alone.
  error::Error unreadable(size_t disk, const char* doing, error::IoError io) const;

  std::vector<Disk> disks_;
  uint32_t last_disk_ = 0;
  // What a set short of a volume lacks: its name, or "volume n of m".
  std::string missing_;
  uint64_t total_ = 0;
  mutable size_t open_volumes_ = 0;
};

}  // namespace quorbit::zip
