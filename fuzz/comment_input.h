// Fuzz entry: reading and parsing edited comments.
//
// Input: one byte (low bit: read as from a terminal; the rest: the size of
// the pieces the reader hands out), then the text. The text is read through
// read_input_lines and, split on "\n", parsed directly.
#pragma once

#include <cctype>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "scriven/input.h"
#include "scriven/listing_grammar.h"
#include "support.h"

namespace quorbit::fuzz {

namespace comment_input_detail {

inline int check_map(const scriven::CommentMap& map) {
  for (const auto& [name, comment] : map.entries()) {
    QUORBIT_FUZZ_CHECK(!name.empty(), "entry without a name");
    const std::string_view* found = map.find(name);
    QUORBIT_FUZZ_CHECK(found && *found == comment, "entry not found by its own name");
  }
  if (map.archive_comment()) {
    QUORBIT_FUZZ_CHECK(map.archive_comment()->empty() || !std::isspace(static_cast<unsigned char>(
                                                             map.archive_comment()->front())),
                       "archive comment not trimmed");
  }
  (void)map.debug();
  (void)scriven::check_comment_map_not_empty(map);
  return 0;
}

inline void parse(const std::vector<std::string>& lines) {
  (void)scriven::debug_lines(lines);
  if (auto map = scriven::parse_comment_map(lines)) check_map(*map);
}

}  // namespace comment_input_detail

inline int comment_input(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const bool terminal = data[0] & 1;
  const size_t piece = std::max<size_t>(1, data[0] >> 1);
  const std::string text = bytes_of(data + 1, size - 1);

  std::vector<std::string> lines;
  size_t from = 0;
  while (true) {
    size_t lf = text.find('\n', from);
    lines.push_back(text.substr(from, lf == std::string::npos ? std::string::npos : lf - from));
    if (lf == std::string::npos) break;
    from = lf + 1;
  }
  comment_input_detail::parse(lines);

  size_t pos = 0;
  scriven::ReadSome reader = [&](std::span<char> buf) -> error::IoResult<size_t> {
    const size_t n = std::min({buf.size(), piece, text.size() - pos});
    std::memcpy(buf.data(), text.data() + pos, n);
    pos += n;
    return n;
  };
  auto read = scriven::read_input_lines(reader, terminal);
  if (read) {
    for (const std::string& line : *read) {
      QUORBIT_FUZZ_CHECK(line.find('\n') == std::string::npos, "line holds a line end");
    }
    comment_input_detail::parse(*read);
  }
  return 0;
}

}  // namespace quorbit::fuzz
