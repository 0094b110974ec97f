// Opening an archive: its disks found (one file, or a volume set read from
// its last volume), then its end records and central directory read from
// the file opened.
#include "zip/archive.h"

#include "utils/log/log.h"

namespace quorbit::zip {

error::Result<ZipArchive> ZipArchive::open(const std::string& path) {
  QUORBIT_TRY_ASSIGN(ArchiveDisks::Found found, ArchiveDisks::find(path));
  // A path that names a file of its own logs the steps of the reading; one
  // that names a set has logged the volumes found.
  const bool named_a_set = found.named_a_set();
  if (!named_a_set) LOG_DEBUG("quorbit::zip", "start read archive info...");
  QUORBIT_TRY_ASSIGN(EndReading end, read_end(found.file));
  if (!named_a_set) LOG_DEBUG("quorbit::zip", "archive info end");
  ZipArchive archive;
  archive.info_ = std::move(end.info);
  QUORBIT_TRY_ASSIGN(archive.directory_,
                     read_directory(found.file, archive.info_, std::move(end.directory)));
  if (!named_a_set) LOG_DEBUG("quorbit::zip", "cd headers end");
  QUORBIT_TRY_ASSIGN(archive.disks_, ArchiveDisks::make(std::move(found), end.disk));
  return archive;
}

}  // namespace quorbit::zip
