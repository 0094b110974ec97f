// Character classes needed to render text in debug forms.
#pragma once

namespace quorbit::utils {

// False for controls, format characters, separators other than the blank,
// private-use and unassigned code points.
bool is_printable(char32_t cp);
// The Unicode property Grapheme_Extend (combining marks and the like).
bool is_grapheme_extend(char32_t cp);

}  // namespace quorbit::utils
