#include "zip/entry_extents.h"

#include <algorithm>

#include "zip/archive.h"

namespace quorbit::zip {

error::Result<EntryExtents> EntryExtents::read(const ZipArchive& archive) {
  EntryExtents found;
  // Positions as the disks give them: within the one file, or within the
  // volumes of a set laid end to end.
  QUORBIT_TRY_ASSIGN(found.source_, CopySource::open(archive.disks()));
  CopySource& source = *found.source_;
  const ArchiveDisks& disks = source.disks();
  const size_t count = archive.entry_count();

  auto overlap = [&](size_t first, size_t second) -> error::Result<EntryExtents> {
    return std::unexpected(error::Error(error::IoError::invalid_data(
        "entries " + archive.entry_place(first).listed_name() + " and " +
        archive.entry_place(second).listed_name() + " overlap in the archive")));
  };
  found.extents_.resize(count);

  // Writers put the directory in file order, so the records are usually
  // taken as they stand: each extent must then end before the next starts.
  // Until the first overlap the extents seen are disjoint, so the last one
  // reaches furthest; in file order one read-ahead window serves the local
  // headers of many small entries.
  size_t in_order = 0;
  for (; in_order < count; ++in_order) {
    const EntryPlace place = archive.entry_place(in_order);
    if (in_order > 0) {
      QUORBIT_TRY_ASSIGN(const uint64_t pos, disks.entry_start(place));
      if (pos < found.extents_[in_order - 1].start) break;
    }
    QUORBIT_TRY_ASSIGN(found.extents_[in_order], source.extent(place));
    if (in_order > 0 && found.extents_[in_order].start < found.extents_[in_order - 1].end)
      return overlap(in_order - 1, in_order);
  }
  if (in_order == count) return found;

  // Otherwise in file order, by way of an index sorted by start.
  struct Start {
    uint64_t pos;
    size_t index;
  };
  std::vector<Start> starts;
  starts.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    QUORBIT_TRY_ASSIGN(const uint64_t pos, disks.entry_start(archive.entry_place(i)));
    starts.push_back({pos, i});
  }
  std::sort(starts.begin(), starts.end(), [](const Start& a, const Start& b) {
    return a.pos != b.pos ? a.pos < b.pos : a.index < b.index;
  });
  for (size_t k = 0; k < count; ++k) {
    const size_t index = starts[k].index;
    QUORBIT_TRY_ASSIGN(found.extents_[index], source.extent(archive.entry_place(index)));
    if (k == 0) continue;
    const size_t previous = starts[k - 1].index;
    if (found.extents_[index].start < found.extents_[previous].end) return overlap(previous, index);
  }
  return found;
}

}  // namespace quorbit::zip
