// Opening an archive: a single file, or a volume set read from its last
// volume.
#include "zip/archive.h"

#include <sys/stat.h>

#include "utils/log/log.h"
#include "zip/volumes.h"

namespace quorbit::zip {

namespace {

using error::Error;

// The names a path without a volume extension would have as the base name
// of a set: the path less a final ".zip", whose first volume is the probe.
VolumeNames probe_names(const std::string& path) {
  VolumeNames names;
  names.base = path;
  if (path.size() >= 4) {
    std::string tail = path.substr(path.size() - 4);
    for (char& c : tail)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (tail == ".zip") {
      names.base = path.substr(0, path.size() - 4);
      names.last_suffix = path.substr(path.size() - 4);
      names.upper_case = names.last_suffix[1] == 'Z';
    }
  }
  return names;
}

bool is_regular_file(const std::string& path) {
  auto st = platform::stat_path(path);
  return st && S_ISREG(st->st_mode);
}

}  // namespace

error::Result<ZipArchive> ZipArchive::open(const std::string& path) {
  std::optional<VolumeNames> volume_names;
  if (has_volume_extension(path)) {
    volume_names = volume_names_for(path);
  } else if (VolumeNames probe = probe_names(path);
             (probe.last() == path || !is_regular_file(path)) &&
             path_exists(probe.numbered(1))) {
    // A base name that is no file of its own names the set beside it; a file
    // that is not the set's last volume is opened itself, whatever lies
    // beside it.
    volume_names = std::move(probe);
  }

  ZipArchive archive;
  if (!volume_names) {
    // Only a regular file can be an archive: a directory, a FIFO or a device
    // fails here, at the open, without waiting on it.
    QUORBIT_TRY_ASSIGN(platform::File file,
                       error::with_context(platform::File::open_regular_read(path), [&] {
                         return "Failed to open existing zip file: " + path;
                       }));
    archive.file_ = std::make_shared<platform::File>(std::move(file));
    archive.opened_path_ = path;
    LOG_DEBUG("quorbit::zip", "start read archive info...");
    QUORBIT_TRY_ASSIGN(auto end, read_end(*archive.file_));
    archive.info_ = std::move(end.first);
    LOG_DEBUG("quorbit::zip", "archive info end");
    QUORBIT_TRY_ASSIGN(archive.directory_,
                       read_directory(*archive.file_, archive.info_, std::move(end.second)));
    LOG_DEBUG("quorbit::zip", "cd headers end");
    auto volumes = std::make_shared<ArchiveVolumes>();
    volumes->opened = archive.file_;
    volumes->last_disk = archive.info_.disk;
    archive.volumes_ = std::move(volumes);
    return archive;
  }

  std::vector<std::string> volumes = find_volumes(*volume_names);
  if (volumes.empty()) return std::unexpected(Error::msg("No split files found for: " + path));
  LOG_DEBUG("quorbit::zip", "Found ", volumes.size(), " split files");
  const std::string& last = volumes.back();
  QUORBIT_TRY_ASSIGN(platform::File file,
                     error::with_context(platform::File::open_regular_read(last), [&] {
                       return "Failed to open last split file: " + last;
                     }));
  archive.file_ = std::make_shared<platform::File>(std::move(file));
  archive.opened_path_ = last;
  LOG_DEBUG("quorbit::zip", "Reading archive info from: ", last);
  QUORBIT_TRY_ASSIGN(auto end, read_end(*archive.file_));
  archive.info_ = std::move(end.first);
  QUORBIT_TRY_ASSIGN(archive.directory_,
                     read_directory(*archive.file_, archive.info_, std::move(end.second)));
  auto found = std::make_shared<ArchiveVolumes>();
  found->opened = archive.file_;
  found->last_disk = archive.info_.disk;
  found->earlier.assign(volumes.begin(), volumes.end() - 1);
  if (found->earlier.size() < found->last_disk) {
    std::string name = volume_names->numbered(static_cast<unsigned>(found->earlier.size()) + 1);
    if (name != last) found->first_missing = std::move(name);
  }
  archive.volumes_ = std::move(found);
  archive.split_files_ = std::move(volumes);
  archive.base_path_ = volume_names->base;
  return archive;
}

}  // namespace quorbit::zip
