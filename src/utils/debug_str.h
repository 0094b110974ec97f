// The quoted, escaped rendering of a text used by debug log records and
// debug forms of values.
#pragma once

#include <string>
#include <string_view>

namespace quorbit::utils {

// `text` (UTF-8, invalid sequences read as U+FFFD) between double quotes,
// with \0 \t \n \r \" \\ escapes and \u{hex} for characters that are not
// printable or that extend a grapheme.
std::string debug_str(std::string_view text);

// Appends the escape \u{hex} (lowercase, no leading zeros) for `cp`.
void append_unicode_escape(std::string& out, char32_t cp);

// `path` (bytes as the OS gave them) rendered the same way, except that a
// single quote is escaped too and each byte of an invalid UTF-8 sequence is
// written as \xHH.
std::string debug_path(std::string_view path);

}  // namespace quorbit::utils
