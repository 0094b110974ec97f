// Character classes of Unicode text: those debug forms render by, and the
// white space that trimming removes.
#pragma once

namespace quorbit::utils {

// False for controls, format characters, separators other than the blank,
// private-use and unassigned code points.
bool is_printable(char32_t cp);
// The Unicode property Grapheme_Extend (combining marks and the like).
bool is_grapheme_extend(char32_t cp);
// The Unicode property White_Space: U+0009 to U+000D, U+0020, U+0085,
// U+00A0, U+1680, U+2000 to U+200A, U+2028, U+2029, U+202F, U+205F, U+3000.
bool is_white_space(char32_t cp);

}  // namespace quorbit::utils
