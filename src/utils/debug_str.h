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

}  // namespace quorbit::utils
