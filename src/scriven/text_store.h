// TextStore: the memory the texts of comment maps live in, blocks that never move.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <memory>
#include <string_view>
#include <vector>

namespace quorbit::scriven {

// Texts are copied in one at a time, or whole blocks are handed over: the
// input reader's, so that lines are viewed where they were read.
class TextStore {
 public:
  struct Free {
    void operator()(char* block) const { std::free(block); }
  };
  using Block = std::unique_ptr<char, Free>;

  // A block of at least `size` bytes, `size` set to its size: rounded up to
  // whole huge pages and asked to be backed by them when it is large.
  // Throws std::bad_alloc.
  static Block allocate(size_t& size);

  // Copies `text` in and returns the copy.
  std::string_view keep(std::string_view text);
  // Takes over a block that kept texts view; on failure it stays the
  // caller's.
  void adopt(Block&& block) { blocks_.push_back(std::move(block)); }

 private:
  std::vector<Block> blocks_;
  char* next_ = nullptr;  // free room in the block copies go to
  size_t left_ = 0;
  size_t kept_ = 0;  // bytes copied in
};

}  // namespace quorbit::scriven
