// Makes a program run out of memory at a chosen point, for the tests of what
// it does then. Loaded with LD_PRELOAD, it counts the calls to the C
// allocation functions made once the program's libraries are loaded; when
// QUORBIT_TEST_FAIL_ALLOC_FROM is N, the N-th and every later one fails as
// the allocator does when memory is exhausted. C++ allocations come through
// here too: operator new takes its memory from malloc.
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

long fail_from = 0;  // 0: nothing fails
long calls = 0;

__attribute__((constructor)) void read_limit() {
  if (const char* value = std::getenv("QUORBIT_TEST_FAIL_ALLOC_FROM"))
    fail_from = std::strtol(value, nullptr, 10);
}

bool out_of_memory() {
  if (fail_from <= 0 || ++calls < fail_from) return false;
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

}  // extern "C"
