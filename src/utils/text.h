// UTF-8 helpers for archive names, comments and paths, which are bytes that
// are shown as text.
#pragma once

#include <string>
#include <string_view>

namespace quorbit::utils {

// True when `bytes` is well-formed UTF-8.
bool is_utf8(std::string_view bytes);

// How many bytes at the start of `bytes` are well-formed UTF-8: where the
// first invalid or cut-short sequence begins, or the size when none does.
size_t utf8_prefix(std::string_view bytes);

// `bytes` read as UTF-8, each maximal invalid subsequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// `text` without Unicode white space (see is_white_space) at either end,
// or at its end only.
std::string_view trim_white_space(std::string_view text);
std::string_view trim_trailing_white_space(std::string_view text);

// Decodes the code point at `pos`, which must be below bytes.size(), and
// advances `pos` past it; an invalid sequence yields U+FFFD and advances by
// its maximal invalid prefix.
char32_t next_code_point(std::string_view bytes, size_t& pos);

// Appends code point `cp` to `out` in UTF-8.
void append_utf8(std::string& out, char32_t cp);

}  // namespace quorbit::utils
