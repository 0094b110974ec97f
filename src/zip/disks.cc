/*
 * Finds an archive from a path, either one regular file or a numbered set of volumes, and lays its
 * disks end to end as one run of positions. find opens only the last volume and keeps the earlier
 * ones' paths and status; make then gives each disk a start equal to the sum of the earlier
 * lengths. Earlier volumes are opened on demand by file_of, which caps the handles held at once.
 * read_exact_at and for_each_piece split a range of that run by disk, using disk_at for the first.
 * For a set, read and open failures are wrapped under kEntryOutOfReachMessage.
 */
#include "zip/disks.h"

#include <algorithm>
#include <numeric>

#include "utils/log/log.h"
#include "zip/archive.h"

namespace quorbit::zip {

namespace {

using error::Error;
using error::IoError;

// Volume handles kept open at once; more are closed and reopened on use.
constexpr size_t kMaxOpenVolumes = 32;

// A path whose status cannot be read counts as no regular file.
bool is_regular_file(const std::string& path) {
  auto st = platform::stat_path(path);
  return st && S_ISREG(st->st_mode);
}

// Compares by device and inode, so two paths naming one file through a link compare equal.
bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace

error::Result<ArchiveDisks::Found> ArchiveDisks::find(const std::string& path) {
  std::optional<VolumeNames> names;
  // A path with a volume extension always names a set; otherwise the set beside it is used only
  // when its first numbered volume exists.
  if (has_volume_extension(path)) {
    names = volume_names_for(path);
  } else if (VolumeNames beside = volume_names_beside(path);
             (beside.last() == path || !is_regular_file(path)) &&
             path_exists(beside.numbered(1))) {
    // A base name that is no file of its own names the set beside it; a file
    // that is not the set's last volume is opened itself, whatever lies
    // beside it.
    names = std::move(beside);
  }

  Found found;
  // With no set, found.earlier and found.names stay empty and the path itself is the whole
  // archive.
  if (!names) {
    // Only a regular file can be an archive: a directory, a FIFO or a device
    // fails here, at the open, without waiting on it.
    QUORBIT_TRY_ASSIGN(found.file,
                       error::with_context(platform::File::open_regular_read(path), [&] {
                         return "Failed to open existing zip file: " + path;
                       }));
    found.path = path;
    return found;
  }

  std::vector<FoundVolume> volumes = find_volumes(*names);
  if (volumes.empty()) return std::unexpected(Error::msg("No split files found for: " + path));
  LOG_DEBUG("quorbit::zip", "Found ", volumes.size(), " split files");
  // The last volume found is the one opened and read for archive info; the rest go into
  // found.earlier, with their status, for make.
  found.path = std::move(volumes.back().path);
  volumes.pop_back();
  QUORBIT_TRY_ASSIGN(found.file,
                     error::with_context(platform::File::open_regular_read(found.path), [&] {
                       return "Failed to open last split file: " + found.path;
                     }));
  LOG_DEBUG("quorbit::zip", "Reading archive info from: ", found.path);
  found.earlier = std::move(volumes);
  found.names = std::move(names);
  return found;
}

// last_disk is the number of the disk holding the end record, counting from 0, so a complete set
// needs last_disk earlier volumes. When fewer were found, missing_ names the first absent one and
// only the last volume is laid out; the failure surfaces later, in check_complete or entry_start.
error::Result<std::shared_ptr<const ArchiveDisks>> ArchiveDisks::make(Found found,
                                                                      uint32_t last_disk) {
  auto disks = std::shared_ptr<ArchiveDisks>(new ArchiveDisks());
  disks->last_disk_ = last_disk;
  QUORBIT_TRY_ASSIGN(const struct stat last_status, error::lift(found.file.status()));
  // Example: last_disk 3 with two earlier volumes found gives 2 < 3, so volume 3 is named, or
  // "volume 3 of 4" when no usable name exists.
  if (last_disk > 0 && found.earlier.size() < last_disk) {
    // Named when the path gave the set's names; the count is 64-bit, as the
    // last disk's number may be the largest a ZIP64 end record holds.
    std::string name;
    if (found.names) name = found.names->numbered(static_cast<unsigned>(found.earlier.size()) + 1);
    // A name equal to the last volume's own path is not used, since that file is present.
    disks->missing_ = !name.empty() && name != found.path
                          ? name
                          : "volume " + std::to_string(uint64_t{found.earlier.size()} + 1) +
                                " of " + std::to_string(uint64_t{last_disk} + 1);
  } else if (last_disk > 0) {
    // Only the first last_disk earlier volumes are taken, each without a handle; any further
    // volumes found are left out.
    for (uint32_t n = 0; n < last_disk; ++n) {
      FoundVolume& volume = found.earlier[n];
      const auto length = static_cast<uint64_t>(volume.status.st_size);
      disks->disks_.push_back({.path = std::move(volume.path),
                               .start = disks->total_,
                               .length = length,
                               .status = volume.status,
                               .file = nullptr});
      // Example: earlier lengths 100 and 50 give starts 0 and 100, and the last volume then starts
      // at 150.
      disks->total_ += length;
    }
  }
  const auto length = static_cast<uint64_t>(last_status.st_size);
  // The last volume keeps the handle find opened, and file_of's eviction never drops it.
  disks->disks_.push_back({.path = std::move(found.path),
                           .start = disks->total_,
                           .length = length,
                           .status = last_status,
                           .file = std::make_shared<const platform::File>(std::move(found.file))});
  disks->total_ += length;
  return disks;
}

std::vector<std::string> ArchiveDisks::paths() const {
  std::vector<std::string> paths;
  for (const Disk& d : disks_) paths.push_back(d.path);
  return paths;
}

error::Result<void> ArchiveDisks::check_complete() const {
  if (!missing_.empty())
    return std::unexpected(Error::msg("Split archive volume not found: " + missing_));
  if (!is_set()) return {};
  // Two disks that are one file (a link to another volume) would give the
  // same bytes twice: refused, as entries that share bytes are.
  std::vector<size_t> order(disks_.size());
  std::iota(order.begin(), order.end(), size_t{0});
  // Sorting indexes by device, then inode, then index puts any two disks that are one file next to
  // each other, so one pass over neighbours finds each such pair.
  std::sort(order.begin(), order.end(), [this](size_t a, size_t b) {
    const struct stat& x = disks_[a].status;
    const struct stat& y = disks_[b].status;
    if (x.st_dev != y.st_dev) return x.st_dev < y.st_dev;
    if (x.st_ino != y.st_ino) return x.st_ino < y.st_ino;
    return a < b;
  });
  for (size_t k = 1; k < order.size(); ++k) {
    if (same_file(disks_[order[k - 1]].status, disks_[order[k]].status))
      return std::unexpected(Error::msg("Split archive volumes " + disks_[order[k - 1]].path +
                                        " and " + disks_[order[k]].path + " are the same file"));
  }
  // Opening each earlier volume here makes one that is unreadable or changed fail now, not partway
  // through a copy.
  for (size_t i = 0; i + 1 < disks_.size(); ++i) QUORBIT_TRY(file_of(i));
  return {};
}

// Turns an entry's disk number and per-disk offset into a position in the disks laid end to end.
error::Result<uint64_t> ArchiveDisks::entry_start(const EntryPlace& place) const {
  if (!missing_.empty())
    return std::unexpected(Error::msg("Split archive volume not found: " + missing_));
  if (place.disk > last_disk_)
    return std::unexpected(Error(IoError::invalid_data(
        "entry " + place.listed_name() + " lies on disk " + std::to_string(place.disk) +
        ", which is no volume of the archive")));
  if (!is_set()) return place.local_header_offset;
  // With no volume missing, disks_ holds last_disk + 1 disks, so the check above keeps place.disk
  // in range. Example: disk 1 at start 100, length 50: offset 20 gives 120, offset 50 is refused.
  const Disk& d = disks_[place.disk];
  if (place.local_header_offset >= d.length) return std::unexpected(beyond_end(place));
  return d.start + place.local_header_offset;
}

Error ArchiveDisks::beyond_end(const EntryPlace& place) const {
  if (is_set()) return Error::msg(kEntryOutOfReachMessage);
  return Error(IoError::invalid_data("entry " + place.listed_name() +
                                     " runs past the end of the archive"));
}

// The disk before the first one starting after pos holds pos. Example: starts 0, 100, 150 and pos
// 120 give index 2, so disk 1; a zero-length disk sharing a start with the next is passed over.
size_t ArchiveDisks::disk_at(uint64_t pos) const {
  const auto after = std::upper_bound(disks_.begin(), disks_.end(), pos,
                                      [](uint64_t p, const Disk& d) { return p < d.start; });
  return static_cast<size_t>(after - disks_.begin()) - 1;
}

error::Result<std::shared_ptr<const platform::File>> ArchiveDisks::file_of(size_t disk) const {
  const Disk& d = disks_[disk];
  if (d.file) return d.file;
  // At the cap every earlier volume's handle is dropped at once and the count restarts; index size
  // - 1, the last volume, is kept. d.file and open_volumes_ change inside this const method, so
  // they are mutable members.
  if (open_volumes_ >= kMaxOpenVolumes) {
    // Ranges already queued for copying hold their own reference.
    for (size_t i = 0; i + 1 < disks_.size(); ++i) disks_[i].file.reset();
    open_volumes_ = 0;
  }
  auto opened = platform::File::open_regular_read(d.path);
  if (!opened) return std::unexpected(unreadable(disk, "open", std::move(opened.error())));
  auto status = opened->status();
  if (!status) return std::unexpected(unreadable(disk, "open", std::move(status.error())));
  // The volume the set was found with, as long as it was then: the run's
  // positions count its length, and no two disks are one file.
  if (!same_file(*status, d.status) || static_cast<uint64_t>(status->st_size) != d.length)
    return std::unexpected(
        unreadable(disk, "open", IoError::other("the file changed since the archive was opened")));
  d.file = std::make_shared<const platform::File>(std::move(*opened));
  ++open_volumes_;
  return d.file;
}

// A lone file's error is returned as it is; for a set, a message naming the action and volume path
// leads, followed by the original text and each of its causes in order.
Error ArchiveDisks::unreadable(size_t disk, const char* doing, IoError io) const {
  if (!is_set()) return Error(std::move(io));
  IoError cause =
      IoError::other(std::string("Failed to ") + doing + " split file: " + disks_[disk].path)
          .with_cause(io.text());
  for (const std::string& further : io.causes()) cause = std::move(cause).with_cause(further);
  return Error::context(kEntryOutOfReachMessage, std::move(cause));
}

error::Result<void> ArchiveDisks::read_exact_at(uint64_t pos, std::span<uint8_t> out) const {
  // Written as total_ - pos so the check cannot overflow as pos + size could.
  if (pos > total_ || total_ - pos < out.size())
    return std::unexpected(Error(IoError::unexpected_eof()));
  // Example: 30 bytes at 90 over disks of length 100 and 50 read 10 from disk 0 at offset 90, then
  // 20 from disk 1 at offset 0; a zero-length disk gives n of 0 and is skipped.
  for (size_t i = out.empty() ? 0 : disk_at(pos), done = 0; done < out.size(); ++i) {
    const Disk& d = disks_[i];
    const uint64_t offset = pos + done - d.start;
    const size_t n = static_cast<size_t>(std::min<uint64_t>(out.size() - done, d.length - offset));
    if (n == 0) continue;
    QUORBIT_TRY_ASSIGN(const auto file, file_of(i));
    auto got = file->read_exact_at(offset, out.subspan(done, n));
    if (!got) return std::unexpected(unreadable(i, "read", std::move(got.error())));
    done += n;
  }
  return {};
}

// Walks a range as read_exact_at does, but hands each disk's part to emit as handle, offset and
// length instead of reading it; the first emit failure stops the walk and is returned.
error::Result<void> ArchiveDisks::for_each_piece(uint64_t pos, uint64_t length,
                                                 const PieceFn& emit) const {
  if (pos > total_ || total_ - pos < length)
    return std::unexpected(Error(IoError::unexpected_eof()));
  // A zero length starts past the last disk, and the loop condition ends it before any disk is
  // touched.
  for (size_t i = length == 0 ? disks_.size() : disk_at(pos); length > 0; ++i) {
    const Disk& d = disks_[i];
    const uint64_t offset = pos - d.start;
    const uint64_t n = std::min(length, d.length - offset);
    if (n == 0) continue;
    QUORBIT_TRY_ASSIGN(const auto file, file_of(i));
    QUORBIT_TRY(emit(file, offset, n));
    pos += n;
    length -= n;
  }
  return {};
}

}  // namespace quorbit::zip
