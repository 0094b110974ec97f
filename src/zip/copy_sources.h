// The archives a ZipWriter copies entries from. A source reads an archive's
// disks (ArchiveDisks) through a read-ahead window and tells where each
// entry's bytes end, so that a copy takes local header, data and data
// descriptor as one range of the disks laid end to end.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "error/error.h"
#include "zip/disks.h"

namespace quorbit::zip {

struct EntryPlace;

class CopySource {
 public:
  // A source for the archive whose disks are `disks`; disks that cannot be
  // read whole are refused (ArchiveDisks::check_complete).
  static error::Result<std::unique_ptr<CopySource>> open(
      std::shared_ptr<const ArchiveDisks> disks);

  const ArchiveDisks& disks() const { return *disks_; }

  // The bytes of an entry as a copy takes them, as positions in the disks:
  // from its local header to the end of its data and of the data descriptor
  // that follows, when one is recognised. An entry whose local header is
  // not where its central record places it is refused, and so is one whose
  // bytes run past the end.
  struct Extent {
    uint64_t start = 0;
    uint64_t end = 0;
  };
  error::Result<Extent> extent(const EntryPlace& place);

 private:
  // Tells the read-ahead where the next entry starts: small entries are
  // read many to a window, large ones only around their headers.
  void note_entry_start(uint64_t pos);
  // Exactly `n` bytes at `pos` (within the disks), served from a
  // read-ahead window; valid until the next read.
  error::Result<std::string_view> read(uint64_t pos, size_t n);
  // Up to `n` bytes at `pos`; fewer only at the end of the disks.
  error::Result<std::string_view> read_some(uint64_t pos, size_t n);
  error::Result<void> fill_window(uint64_t pos, size_t at_least);

  std::shared_ptr<const ArchiveDisks> disks_;
  std::string window_;
  uint64_t window_pos_ = 0;
  uint64_t last_entry_ = 0;
  uint64_t entry_stride_ = 0;  // distance between the last two entries
};

struct CopySources {
  std::vector<std::unique_ptr<CopySource>> list;

  // The source for the archive of `disks`, set up on first use.
  error::Result<CopySource*> get(const std::shared_ptr<const ArchiveDisks>& disks);
};

}  // namespace quorbit::zip
