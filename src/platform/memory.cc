#include "platform/memory.h"

#include <sys/mman.h>

#include <cstdint>

namespace quorbit::platform {

namespace {

// The huge page size of x86-64 and of 4 KiB-page arm64; elsewhere the
// advice covers whole multiples of it, which is harmless.
constexpr uintptr_t kHugePage = uintptr_t{2} << 20;

}  // namespace

void prefer_huge_pages(const void* data, size_t size) {
  const auto begin = reinterpret_cast<uintptr_t>(data);
  const uintptr_t first = (begin + kHugePage - 1) & ~(kHugePage - 1);
  const uintptr_t last = (begin + size) & ~(kHugePage - 1);
  if (size < kHugePage || last <= first) return;
  (void)::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

}  // namespace quorbit::platform
