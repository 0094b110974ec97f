#include "scriven/text_store.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "platform/memory.h"

namespace quorbit::scriven {

namespace {

// Copies go to blocks that grow with what has been kept, within these sizes.
constexpr size_t kMinBlock = 64 * 1024;
constexpr size_t kMaxBlock = 32 << 20;
constexpr size_t kHugePage = 2 << 20;

}  // namespace

TextStore::Block TextStore::allocate(size_t& size) {
  const size_t align = size >= kHugePage ? kHugePage : alignof(std::max_align_t);
  size = (size + align - 1) / align * align;
  Block block(static_cast<char*>(std::aligned_alloc(align, size)));
  if (block == nullptr) throw std::bad_alloc();
  platform::prefer_huge_pages(block.get(), size);
  return block;
}

std::string_view TextStore::keep(std::string_view text) {
  if (text.empty()) return {};
  if (left_ < text.size()) {
    // Blocks grow with what has been copied, so a large input takes few.
    size_t size = std::max(text.size(), std::clamp(kept_, kMinBlock, kMaxBlock));
    Block block = allocate(size);
    char* start = block.get();
    adopt(std::move(block));
    next_ = start;
    left_ = size;
  }
  char* at = next_;
  std::memcpy(at, text.data(), text.size());
  next_ += text.size();
  left_ -= text.size();
  kept_ += text.size();
  return std::string_view(at, text.size());
}

}  // namespace quorbit::scriven
