// Helpers for the tests of the listing reader: input handed out in pieces,
// and the map's entries as owned texts.
#pragma once

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "error/io_error.h"
#include "scriven/comment_map.h"
#include "scriven/listing_lines.h"
#include "support/listing.h"

namespace quorbit::scriven::test_input {

using Lines = std::vector<std::string>;
using Entries = std::vector<std::pair<std::string, std::string>>;

// The map's entries as owned texts, to compare with a table.
inline Entries owned(const std::vector<CommentMap::Entry>& entries) {
  Entries out;
  for (const auto& [name, comment] : entries) out.emplace_back(name, comment);
  return out;
}

inline const std::string kAbove(test::kAboveLine);
inline const std::string kZipMarker(test::kBelowLine);

inline const std::string kArgs = "quorbitscriven error: Invalid command arguments (";
inline const std::string kFormat = "quorbitscriven error: Invalid comment format (";
inline const std::string kNotUtf8 = "stream did not contain valid UTF-8";

// A reader handing out `input` in pieces of at most `chunk` bytes, counting
// its calls.
struct FakeInput {
  std::string input;
  size_t chunk = 1 << 20;
  size_t pos = 0;
  int calls = 0;
  std::optional<int> fail_at_call;  // errno returned by that call

  ReadSome reader() {
    return [this](std::span<char> buf) -> error::IoResult<size_t> {
      ++calls;
      if (fail_at_call && calls == *fail_at_call) {
        return std::unexpected(error::IoError::from_errno(EIO));
      }
      size_t n = std::min({chunk, buf.size(), input.size() - pos});
      std::copy_n(input.data() + pos, n, buf.data());
      pos += n;
      return n;
    };
  }
};

// Input that never ends: `head`, then `body` over and over.
struct EndlessInput {
  std::string head, body;
  uint64_t given = 0;  // bytes handed out

  ReadSome reader() {
    return [this](std::span<char> buf) -> error::IoResult<size_t> {
      for (size_t i = 0; i < buf.size(); ++i, ++given) {
        buf[i] = given < head.size() ? head[given] : body[(given - head.size()) % body.size()];
      }
      return buf.size();
    };
  }
};

// Reads `input` whole and byte by byte; both must give the same result.
inline error::Result<Lines> read_lines(const std::string& input, bool terminal) {
  FakeInput one_byte{.input = input, .chunk = 1};
  auto slow = read_input_lines(one_byte.reader(), terminal);
  FakeInput whole{.input = input};
  auto fast = read_input_lines(whole.reader(), terminal);
  EXPECT_EQ(slow.has_value(), fast.has_value()) << input;
  if (slow && fast) {
    EXPECT_EQ(*slow, *fast) << input;
  } else if (!slow && !fast) {
    EXPECT_EQ(slow.error().message(), fast.error().message()) << input;
  }
  return fast;
}

inline std::string message_of(const error::Result<Lines>& r) {
  return r ? "(lines)" : r.error().message();
}

}  // namespace quorbit::scriven::test_input
