// Loaded into the command by tests (LD_PRELOAD) to stop it at a chosen
// point of a rewrite, where the test then signals it. With
// QUORBIT_STOP_AT_TEMP_WRITE=N in the environment, the process stops itself
// (SIGSTOP) right after the N-th call that puts bytes into its temporary
// file, a file whose name begins ".tmp": write, pwrite or copy_file_range.
// It allocates nothing and leaves the allocator alone, so a sanitizer build
// can load it too.
#include <signal.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

long stop_at = 0;  // 0: never stop
long temp_writes = 0;

__attribute__((constructor)) void read_settings() {
  if (const char* value = std::getenv("QUORBIT_STOP_AT_TEMP_WRITE"))
    stop_at = std::strtol(value, nullptr, 10);
}

bool is_temp_file(int fd) {
  char link[64], target[4096];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t n = readlink(link, target, sizeof target - 1);
  if (n <= 0) return false;
  target[n] = '\0';
  const char* slash = std::strrchr(target, '/');
  return std::strncmp(slash ? slash + 1 : target, ".tmp", 4) == 0;
}

// Called with what a writing call returned for `fd`.
ssize_t after_write(int fd, long done) {
  const int saved = errno;
  if (done > 0 && stop_at > 0 && is_temp_file(fd) && ++temp_writes == stop_at)
    kill(getpid(), SIGSTOP);
  errno = saved;
  return static_cast<ssize_t>(done);
}

}  // namespace

extern "C" {

ssize_t write(int fd, const void* data, size_t size) {
  return after_write(fd, syscall(SYS_write, fd, data, size));
}

ssize_t pwrite(int fd, const void* data, size_t size, off_t offset) {
  return after_write(fd, syscall(SYS_pwrite64, fd, data, size, offset));
}

ssize_t pwrite64(int fd, const void* data, size_t size, off_t offset) {
  return pwrite(fd, data, size, offset);
}

ssize_t copy_file_range(int in, off_t* in_offset, int out, off_t* out_offset, size_t size,
                        unsigned flags) {
  return after_write(out, syscall(SYS_copy_file_range, in, in_offset, out, out_offset, size, flags));
}

}  // extern "C"
