// Where the entries of an archive lie, read once both to refuse entries
// that share bytes and to copy them.
#pragma once

#include <memory>
#include <vector>

#include "error/error.h"
#include "zip/copy_sources.h"

namespace quorbit::zip {

class ZipArchive;

// The bytes of every entry as a copy takes them (local header, data and
// any data descriptor), in stored order.
class EntryExtents {
 public:
  // Reads every local header, in file order. Fails with "entries "a" and
  // "b" overlap in the archive" (names decoded as listed, quoted, control
  // characters escaped) when two entries share a byte: a well-formed
  // archive has no such entries, and a copy of one that has repeats the shared bytes for
  // every entry, so a few kilobytes of records over one large entry could
  // make an archive of any size. Entries of a volume set share bytes only
  // within one volume, and a set whose volumes are not all distinct files
  // that can be read is refused first (ArchiveDisks::check_complete).
  static error::Result<EntryExtents> read(const ZipArchive& archive);

  EntryExtents(EntryExtents&&) noexcept = default;
  EntryExtents& operator=(EntryExtents&&) noexcept = default;

 private:
  friend class ZipWriter;
  EntryExtents() = default;

  std::unique_ptr<CopySource> source_;
  std::vector<CopySource::Extent> extents_;
};

}  // namespace quorbit::zip
