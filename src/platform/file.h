// The thin layer over POSIX file calls. Format code reads and writes archives
// only through File and the free functions here, so every failure becomes an
// IoError at the call that failed.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "error/io_error.h"

namespace quorbit::platform {

using error::IoError;
using error::IoResult;

// An owned file descriptor with a position; closed when the File ends.
class File {
 public:
  File() = default;
  explicit File(int fd) : fd_(fd) {}
  File(File&& other) noexcept : fd_(other.release()) {}
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File();

  static IoResult<File> open_read(const std::string& path);
  // Read-only, and only when `path` is a regular file: a directory fails with
  // EISDIR, anything else (a FIFO, a device) with "not a regular file",
  // without ever waiting on it.
  static IoResult<File> open_regular_read(const std::string& path);
  static IoResult<File> open_read_write(const std::string& path);
  // Write-only, created or truncated, mode 0666 before the umask.
  static IoResult<File> create(const std::string& path);
  // Read-write, created exclusively with `mode`, never through a symbolic
  // link; EEXIST when the name is taken.
  static IoResult<File> create_new(const std::string& path, mode_t mode);

  bool is_open() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  int release();

  // A duplicate handle sharing this one's file position.
  IoResult<File> try_clone() const;

  IoResult<uint64_t> length() const;
  // fstat(2): the open file's status.
  IoResult<struct stat> status() const;
  IoResult<uint64_t> seek(uint64_t offset);
  IoResult<uint64_t> position() const;

  // Reads exactly out.size() bytes at the current position.
  IoResult<void> read_exact(std::span<uint8_t> out);
  // Reads exactly out.size() bytes at `offset`; the position does not move.
  IoResult<void> read_exact_at(uint64_t offset, std::span<uint8_t> out) const;
  // Reads up to out.size() bytes at `offset`; fewer only at the end of file.
  IoResult<size_t> read_at(uint64_t offset, std::span<uint8_t> out) const;

  // Writes all of `data` at the current position.
  IoResult<void> write_all(std::span<const uint8_t> data);
  // Writes all of `data` at `offset`; the position does not move.
  IoResult<void> write_all_at(uint64_t offset, std::span<const uint8_t> data);

  IoResult<void> set_len(uint64_t length);
  IoResult<void> sync();

 private:
  int fd_ = -1;
};

// Copies `length` bytes from `src` at `src_offset` to `dst` at its current
// position, advancing it; in the kernel where it can, else through a bounded
// buffer. Fails with unexpected EOF when the source ends first.
IoResult<void> copy_range(const File& src, uint64_t src_offset, File& dst, uint64_t length);

// Starts writing `length` dirty bytes at `offset` back to storage without
// waiting for them, so a later sync has less left to do.
IoResult<void> start_writeback(const File& file, uint64_t offset, uint64_t length);

// Makes descriptor `target` refer to the open file of `src` (dup3), so that
// whoever owns `target` writes to that file from then on.
IoResult<void> redirect_descriptor(const File& src, int target);

// Opens /dev/null on each of standard input, output and error that is
// closed, so that no file opened later takes one of their numbers and
// receives what is meant for them.
IoResult<void> open_closed_standard_descriptors();

// Writes all of `bytes` to descriptor `fd` unless it fails; a failure is not
// reported (for text whose loss changes nothing: usage errors, log records,
// the failure report).
void write_best_effort(int fd, std::string_view bytes);
// Reads up to out.size() bytes from descriptor `fd`; 0 at the end of input.
IoResult<size_t> read_some(int fd, std::span<char> out);
// True when `fd` is a terminal.
bool is_terminal(int fd);

// stat(2), following symbolic links.
IoResult<struct stat> stat_path(const std::string& path);
IoResult<void> rename_path(const std::string& from, const std::string& to);
IoResult<void> remove_path(const std::string& path);
// unlink(2) without making an error: 0, or the errno of the failure. Needs
// no memory, for removals on the way out of a run that ran out of it.
int unlink_quietly(const std::string& path) noexcept;
// Gives `to`, the file about to replace `from`, the permission bits of
// `from`, and its owner and group where this process may set them (as root;
// otherwise the group, when the user belongs to it). The set-user-ID and
// set-group-ID bits come along only when the owner and the group do.
// The access ACL of `to` becomes exactly that of `from`: none when `from`
// has none, even where `to` inherited one from its directory. The other
// extended attributes of `from` are carried too, each where this process may
// set it; the names of those it may not set, each with the reason, are
// returned. An access-control attribute (one under "system.") that cannot be
// carried is a failure: `to` would be more open than `from`. The integrity
// attributes "security.ima" and "security.evm" vouch for bytes that `to`
// does not share and are left out.
IoResult<std::vector<std::string>> copy_permissions(const File& from, File& to);
// Flushes a directory's entries (after a rename into it).
IoResult<void> sync_directory(const std::string& path);

}  // namespace quorbit::platform
