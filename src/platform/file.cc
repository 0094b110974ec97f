#include "platform/file.h"

#include <fcntl.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <expected>
#include <vector>

#include "utils/debug_str.h"

namespace quorbit::platform {

namespace {

IoError last_error() { return IoError::from_errno(errno); }

// One in-kernel copy call moves at most this much, so a signal that ends
// the process waits for no more than a moment's copying.
constexpr size_t kKernelChunk = 8u << 20;

IoResult<File> open_with(const char* path, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = ::open(path, flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::unexpected(last_error());
  return File(fd);
}

// A directory fails as its open for reading would; anything else that is not
// a regular file cannot be read as an archive either.
IoResult<void> check_regular(mode_t mode) {
  if (S_ISDIR(mode)) return std::unexpected(IoError::from_errno(EISDIR));
  if (!S_ISREG(mode)) return std::unexpected(IoError::other("not a regular file"));
  return {};
}

// The attribute that holds a file's access ACL.
constexpr const char* kAccessAcl = "system.posix_acl_access";

// A failure to give the new file `what` of the file it replaces, with the
// system's reason as the cause.
IoError not_carried(const std::string& what, int code) {
  return IoError::other("cannot give the new file " + what + " of the file it replaces")
      .with_cause(IoError::from_errno(code).text());
}

// Whether a failure to set an attribute says that this process may not set
// it on this file: no privilege (trusted.*, security.capability), a security
// module's refusal, a name space this file system lacks (ENOTSUP is the same
// number), or a value it cannot take here (an identity this user namespace
// does not map), as with the owner.
bool is_refusal(int code) {
  return code == EPERM || code == EACCES || code == EOPNOTSUPP || code == EINVAL;
}

// The whole value that `call(buffer, size)` (flistxattr or fgetxattr) gives,
// asking again while it grows between the call for its size and the read;
// or the errno of the failure.
template <class Call>
std::expected<std::string, int> read_sized(Call call) {
  std::string value;
  while (true) {
    ssize_t n = call(nullptr, 0);
    if (n < 0) return std::unexpected(errno);
    if (n == 0) return std::string();
    value.resize(static_cast<size_t>(n));
    n = call(value.data(), value.size());
    if (n >= 0) {
      value.resize(static_cast<size_t>(n));
      return value;
    }
    if (errno != ERANGE) return std::unexpected(errno);
  }
}

// Makes the access ACL of `to` exactly that of `from`. Without one on
// `from`, an ACL that `to` inherited from its directory's default ACL is
// removed; without ACLs on the file system there is nothing to remove.
IoResult<void> copy_access_acl(const File& from, File& to) {
  const std::string what = "the access control list";
  auto acl = read_sized(
      [&](char* buffer, size_t size) { return ::fgetxattr(from.fd(), kAccessAcl, buffer, size); });
  if (acl) {
    if (::fsetxattr(to.fd(), kAccessAcl, acl->data(), acl->size(), 0) != 0)
      return std::unexpected(not_carried(what, errno));
    return {};
  }
  if (acl.error() != ENODATA && acl.error() != EOPNOTSUPP)
    return std::unexpected(not_carried(what, acl.error()));
  if (::fremovexattr(to.fd(), kAccessAcl) != 0 && errno != ENODATA && errno != EOPNOTSUPP)
    return std::unexpected(not_carried(what, errno));
  return {};
}

// Gives `to` every extended attribute of `from` but the access ACL and the
// integrity attributes, which vouch for the old bytes; appends to `left`
// those this process may not set, with the reason. Another access-control
// attribute ("system." name space, such as an NFSv4 ACL) that cannot be set
// is a failure.
IoResult<void> copy_attributes(const File& from, File& to, std::vector<std::string>& left) {
  auto names = read_sized(
      [&](char* buffer, size_t size) { return ::flistxattr(from.fd(), buffer, size); });
  if (!names) {
    if (names.error() == EOPNOTSUPP) return {};  // no attributes on this file system
    return std::unexpected(not_carried("the extended attributes", names.error()));
  }
  for (size_t at = 0; at < names->size();) {
    const char* name = names->data() + at;
    const std::string_view listed(name);
    at += listed.size() + 1;
    if (listed.empty() || listed == kAccessAcl || listed == "security.ima" ||
        listed == "security.evm")
      continue;
    auto value = read_sized(
        [&](char* buffer, size_t size) { return ::fgetxattr(from.fd(), name, buffer, size); });
    int failure;
    if (!value) {
      failure = value.error();
      if (failure == ENODATA) continue;  // removed since the listing
    } else if (::fsetxattr(to.fd(), name, value->data(), value->size(), 0) == 0) {
      continue;
    } else {
      failure = errno;
    }
    const std::string shown = utils::debug_path(listed);
    if (is_refusal(failure) && !listed.starts_with("system.")) {
      left.push_back(shown + ": " + IoError::from_errno(failure).text());
      continue;
    }
    return std::unexpected(not_carried("the extended attribute " + shown, failure));
  }
  return {};
}

}  // namespace

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.release();
  }
  return *this;
}

File::~File() {
  if (fd_ >= 0) ::close(fd_);
}

int File::release() {
  int fd = fd_;
  fd_ = -1;
  return fd;
}

IoResult<File> File::open_read(const std::string& path) { return open_with(path.c_str(), O_RDONLY); }

IoResult<File> File::open_regular_read(const std::string& path) {
  // The name is checked first, so a FIFO or device is normally never opened
  // at all; a name that cannot be checked is left to the open to report.
  if (auto st = stat_path(path); st) {
    if (auto regular = check_regular(st->st_mode); !regular)
      return std::unexpected(std::move(regular.error()));
  }
  // The name may be swapped between the check and the open: O_NONBLOCK keeps
  // the open from waiting for a FIFO's writer, and the opened file itself is
  // checked again.
  auto file = open_with(path.c_str(), O_RDONLY | O_NONBLOCK);
  if (!file) return file;
  struct stat st;
  if (::fstat(file->fd(), &st) != 0) return std::unexpected(last_error());
  if (auto regular = check_regular(st.st_mode); !regular)
    return std::unexpected(std::move(regular.error()));
  const int flags = ::fcntl(file->fd(), F_GETFL);
  if (flags < 0 || ::fcntl(file->fd(), F_SETFL, flags & ~O_NONBLOCK) != 0)
    return std::unexpected(last_error());
  return file;
}

IoResult<File> File::open_read_write(const std::string& path) { return open_with(path.c_str(), O_RDWR); }

IoResult<File> File::create(const std::string& path) {
  return open_with(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
}

IoResult<File> File::create_new(const std::string& path, mode_t mode) {
  // Never through a symbolic link: O_EXCL refuses one already, O_NOFOLLOW
  // says so outright.
  return open_with(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, mode);
}

IoResult<File> File::try_clone() const {
  int fd = ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return std::unexpected(last_error());
  return File(fd);
}

IoResult<uint64_t> File::length() const {
  auto st = status();
  if (!st) return std::unexpected(std::move(st.error()));
  return static_cast<uint64_t>(st->st_size);
}

IoResult<struct stat> File::status() const {
  struct stat st;
  if (::fstat(fd_, &st) != 0) return std::unexpected(last_error());
  return st;
}

IoResult<uint64_t> File::seek(uint64_t offset) {
  if (offset > static_cast<uint64_t>(INT64_MAX))
    return std::unexpected(IoError::from_errno(EINVAL));
  off_t r = ::lseek(fd_, static_cast<off_t>(offset), SEEK_SET);
  if (r < 0) return std::unexpected(last_error());
  return static_cast<uint64_t>(r);
}

IoResult<uint64_t> File::position() const {
  off_t r = ::lseek(fd_, 0, SEEK_CUR);
  if (r < 0) return std::unexpected(last_error());
  return static_cast<uint64_t>(r);
}

IoResult<void> File::read_exact(std::span<uint8_t> out) {
  size_t done = 0;
  while (done < out.size()) {
    ssize_t n = ::read(fd_, out.data() + done, out.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_error());
    }
    if (n == 0) return std::unexpected(IoError::unexpected_eof());
    done += static_cast<size_t>(n);
  }
  return {};
}

IoResult<size_t> File::read_at(uint64_t offset, std::span<uint8_t> out) const {
  size_t done = 0;
  while (done < out.size()) {
    if (offset + done > static_cast<uint64_t>(INT64_MAX))
      return std::unexpected(IoError::from_errno(EINVAL));
    ssize_t n = ::pread(fd_, out.data() + done, out.size() - done,
                        static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_error());
    }
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  return done;
}

IoResult<void> File::read_exact_at(uint64_t offset, std::span<uint8_t> out) const {
  auto n = read_at(offset, out);
  if (!n) return std::unexpected(std::move(n.error()));
  if (*n < out.size()) return std::unexpected(IoError::unexpected_eof());
  return {};
}

IoResult<void> File::write_all(std::span<const uint8_t> data) {
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd_, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_error());
    }
    if (n == 0) return std::unexpected(IoError::write_zero());
    done += static_cast<size_t>(n);
  }
  return {};
}

IoResult<void> File::write_all_at(uint64_t offset, std::span<const uint8_t> data) {
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::pwrite(fd_, data.data() + done, data.size() - done,
                         static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_error());
    }
    if (n == 0) return std::unexpected(IoError::write_zero());
    done += static_cast<size_t>(n);
  }
  return {};
}

IoResult<void> File::set_len(uint64_t length) {
  if (::ftruncate(fd_, static_cast<off_t>(length)) != 0) return std::unexpected(last_error());
  return {};
}

IoResult<void> File::sync() {
  if (::fsync(fd_) != 0) return std::unexpected(last_error());
  return {};
}

IoResult<void> copy_range(const File& src, uint64_t src_offset, File& dst, uint64_t length) {
  uint64_t remaining = length;
  loff_t in_off = static_cast<loff_t>(src_offset);
  bool kernel = true;
  while (remaining > 0 && kernel) {
    size_t chunk = remaining > kKernelChunk ? kKernelChunk : static_cast<size_t>(remaining);
    ssize_t n = ::copy_file_range(src.fd(), &in_off, dst.fd(), nullptr, chunk, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP ||
          errno == EBADF) {
        kernel = false;  // not supported here: fall back to plain reads and writes
        break;
      }
      return std::unexpected(last_error());
    }
    if (n == 0) return std::unexpected(IoError::unexpected_eof());
    remaining -= static_cast<uint64_t>(n);
  }
  if (remaining == 0) return {};
  std::vector<uint8_t> buffer(static_cast<size_t>(remaining < (1u << 20) ? remaining : (1u << 20)));
  uint64_t offset = static_cast<uint64_t>(in_off);
  while (remaining > 0) {
    size_t chunk = remaining < buffer.size() ? static_cast<size_t>(remaining) : buffer.size();
    auto got = src.read_at(offset, std::span(buffer.data(), chunk));
    if (!got) return std::unexpected(std::move(got.error()));
    if (*got == 0) return std::unexpected(IoError::unexpected_eof());
    auto wrote = dst.write_all(std::span<const uint8_t>(buffer.data(), *got));
    if (!wrote) return wrote;
    offset += *got;
    remaining -= *got;
  }
  return {};
}

IoResult<void> start_writeback(const File& file, uint64_t offset, uint64_t length) {
  if (::sync_file_range(file.fd(), static_cast<off64_t>(offset), static_cast<off64_t>(length),
                        SYNC_FILE_RANGE_WRITE) != 0)
    return std::unexpected(last_error());
  return {};
}

IoResult<void> open_closed_standard_descriptors() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free number is taken, which is `fd` as the lower ones are
    // open by now.
    int null_fd;
    do {
      null_fd = ::open("/dev/null", O_RDWR);
    } while (null_fd < 0 && errno == EINTR);
    if (null_fd < 0) return std::unexpected(last_error());
    if (null_fd != fd) {
      const int moved = ::dup2(null_fd, fd);
      const int saved = errno;
      ::close(null_fd);
      if (moved < 0) return std::unexpected(IoError::from_errno(saved));
    }
  }
  return {};
}

void write_best_effort(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

IoResult<size_t> read_some(int fd, std::span<char> out) {
  while (true) {
    ssize_t n = ::read(fd, out.data(), out.size());
    if (n >= 0) return static_cast<size_t>(n);
    if (errno != EINTR) return std::unexpected(last_error());
  }
}

bool is_terminal(int fd) { return ::isatty(fd) == 1; }

IoResult<struct stat> stat_path(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return std::unexpected(last_error());
  return st;
}

IoResult<void> rename_path(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return std::unexpected(last_error());
  return {};
}

IoResult<void> remove_path(const std::string& path) {
  if (int failed = unlink_quietly(path)) return std::unexpected(IoError::from_errno(failed));
  return {};
}

int unlink_quietly(const std::string& path) noexcept {
  return ::unlink(path.c_str()) == 0 ? 0 : errno;
}

IoResult<std::vector<std::string>> copy_permissions(const File& from, File& to) {
  struct stat src, dst;
  if (::fstat(from.fd(), &src) != 0 || ::fstat(to.fd(), &dst) != 0)
    return std::unexpected(last_error());
  // Refused where this process may not set them: EPERM, or EINVAL for an
  // identity this user namespace does not map.
  auto try_chown = [&](uid_t uid, gid_t gid) -> IoResult<bool> {
    if (::fchown(to.fd(), uid, gid) == 0) return true;
    if (errno == EPERM || errno == EINVAL) return false;
    return std::unexpected(last_error());
  };
  bool owner_kept = dst.st_uid == src.st_uid;
  bool group_kept = dst.st_gid == src.st_gid;
  if (!owner_kept || !group_kept) {
    auto both = try_chown(src.st_uid, src.st_gid);
    if (!both) return std::unexpected(std::move(both.error()));
    if (*both) {
      owner_kept = group_kept = true;
    } else if (!group_kept) {
      auto group = try_chown(static_cast<uid_t>(-1), src.st_gid);
      if (!group) return std::unexpected(std::move(group.error()));
      group_kept = *group;
    }
  }
  // Changing the owner clears file capabilities, so the attributes come
  // after it.
  if (auto acl = copy_access_acl(from, to); !acl) return std::unexpected(std::move(acl.error()));
  std::vector<std::string> left;
  if (auto copied = copy_attributes(from, to, left); !copied)
    return std::unexpected(std::move(copied.error()));
  // Set-user-ID and set-group-ID would otherwise grant another user's or
  // group's rights. Changing the owner has cleared them, so the mode comes
  // after it. It comes after the ACL too, whose setting rewrites the mode's
  // permission bits: the mode's group bits become the ACL's mask, which they
  // equal in `from`, so both end as in `from`.
  mode_t mode = src.st_mode & 07777;
  if (!owner_kept || !group_kept) mode &= ~static_cast<mode_t>(S_ISUID | S_ISGID);
  if (::fchmod(to.fd(), mode) != 0) return std::unexpected(last_error());
  return left;
}

IoResult<void> sync_directory(const std::string& path) {
  // Without a copy of the path: this runs after the rename, where nothing
  // may fail for want of memory.
  auto dir = open_with(path.empty() ? "." : path.c_str(), O_RDONLY | O_DIRECTORY);
  if (!dir) return std::unexpected(std::move(dir.error()));
  return dir->sync();
}

IoResult<void> redirect_descriptor(const File& src, int target) {
  int r;
  do {
    r = ::dup3(src.fd(), target, O_CLOEXEC);
  } while (r < 0 && errno == EINTR);
  if (r < 0) return std::unexpected(last_error());
  return {};
}

}  // namespace quorbit::platform
