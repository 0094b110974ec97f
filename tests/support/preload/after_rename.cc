// Preloaded into the command by tests (LD_PRELOAD) to reach the moments
// after the rewritten archive has been renamed into place, which no input
// can reach. From the first rename that succeeds on:
//   QUORBIT_AFTER_RENAME_SIGNAL=N     signal N is sent at once, at every
//                                     later close() and as the process exits
//                                     (by kill(), which unlike raise() also
//                                     sends the C library's own signals);
//   QUORBIT_AFTER_RENAME_NO_MEMORY=1  every allocation fails.
// Not for a sanitizer build, whose runtime must own the allocator.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <unistd.h>

extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* old, size_t size);
}

namespace {

int g_signal = 0;
bool g_no_memory = false;
bool g_renamed = false;

__attribute__((constructor)) void read_settings() {
  if (const char* sig = getenv("QUORBIT_AFTER_RENAME_SIGNAL")) g_signal = atoi(sig);
  if (const char* no_memory = getenv("QUORBIT_AFTER_RENAME_NO_MEMORY"))
    g_no_memory = no_memory[0] == '1';
}

void send_signal() { kill(getpid(), g_signal); }

__attribute__((destructor)) void at_exit() {
  if (g_renamed && g_signal > 0) send_signal();
}

bool out_of_memory() {
  if (!g_renamed || !g_no_memory) return false;
  errno = ENOMEM;
  return true;
}

}  // namespace

extern "C" {

int rename(const char* from, const char* to) {
  const long done = syscall(SYS_renameat, AT_FDCWD, from, AT_FDCWD, to);
  if (done == 0) {
    g_renamed = true;
    if (g_signal > 0) send_signal();
  }
  return static_cast<int>(done);
}

int close(int fd) {
  const long done = syscall(SYS_close, fd);
  const int saved = errno;
  if (g_renamed && g_signal > 0) send_signal();
  errno = saved;
  return static_cast<int>(done);
}

void* malloc(size_t size) { return out_of_memory() ? nullptr : __libc_malloc(size); }

void* calloc(size_t count, size_t size) {
  return out_of_memory() ? nullptr : __libc_calloc(count, size);
}

void* realloc(void* old, size_t size) {
  return out_of_memory() ? nullptr : __libc_realloc(old, size);
}

}  // extern "C"
