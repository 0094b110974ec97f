// Loaded into the command by tests (LD_PRELOAD) to fail its allocations or
// to signal it at moments no input can reach. Settings, from the
// environment:
//   QUORBIT_TEST_FAIL_ALLOC_FROM=N    the N-th call to the C allocation
//                                     functions (counted once the program's
//                                     libraries are loaded) and every later
//                                     one fails as when memory is exhausted;
//                                     operator new takes its memory from
//                                     malloc, so C++ allocations fail too;
//   QUORBIT_AFTER_RENAME_SIGNAL=N     from the first rename that succeeds
//                                     on, signal N is sent at once, at every
//                                     later close() and as the process exits
//                                     (by kill(), which unlike raise() also
//                                     sends the C library's own signals);
//   QUORBIT_AFTER_RENAME_NO_MEMORY=1  from the first rename that succeeds
//                                     on, every allocation fails.
// Not for a sanitizer build, whose runtime must own the allocator.
#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>

extern "C" {
// glibc's own allocator, which every call below hands on to.
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* old, size_t size);
void* __libc_memalign(size_t alignment, size_t size);
}

namespace {

long fail_from = 0;  // 0: no allocation fails by count
long calls = 0;
int after_rename_signal = 0;
bool after_rename_no_memory = false;
bool renamed = false;

__attribute__((constructor)) void read_settings() {
  if (const char* value = std::getenv("QUORBIT_TEST_FAIL_ALLOC_FROM"))
    fail_from = std::strtol(value, nullptr, 10);
  if (const char* value = std::getenv("QUORBIT_AFTER_RENAME_SIGNAL"))
    after_rename_signal = std::atoi(value);
  if (const char* value = std::getenv("QUORBIT_AFTER_RENAME_NO_MEMORY"))
    after_rename_no_memory = value[0] == '1';
}

void signal_after_rename() {
  if (renamed && after_rename_signal > 0) kill(getpid(), after_rename_signal);
}

__attribute__((destructor)) void at_exit() { signal_after_rename(); }

bool out_of_memory() {
  const bool by_count = fail_from > 0 && ++calls >= fail_from;
  if (!by_count && !(renamed && after_rename_no_memory)) return false;
  errno = ENOMEM;
  return true;
}

}  // namespace

extern "C" {

void* malloc(size_t size) { return out_of_memory() ? nullptr : __libc_malloc(size); }

void* calloc(size_t count, size_t size) {
  return out_of_memory() ? nullptr : __libc_calloc(count, size);
}

void* realloc(void* old, size_t size) {
  return out_of_memory() ? nullptr : __libc_realloc(old, size);
}

void* memalign(size_t alignment, size_t size) {
  return out_of_memory() ? nullptr : __libc_memalign(alignment, size);
}

void* aligned_alloc(size_t alignment, size_t size) { return memalign(alignment, size); }

int posix_memalign(void** out, size_t alignment, size_t size) {
  void* p = memalign(alignment, size);
  if (p == nullptr) return ENOMEM;
  *out = p;
  return 0;
}

int rename(const char* from, const char* to) {
  const long done = syscall(SYS_renameat, AT_FDCWD, from, AT_FDCWD, to);
  if (done == 0) {
    renamed = true;
    signal_after_rename();
  }
  return static_cast<int>(done);
}

int close(int fd) {
  const long done = syscall(SYS_close, fd);
  const int saved = errno;
  signal_after_rename();
  errno = saved;
  return static_cast<int>(done);
}

}  // extern "C"
