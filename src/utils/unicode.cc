#include "utils/unicode.h"

// Placeholder until the generated tables land: ASCII only.
namespace quorbit::utils {

bool is_printable(char32_t cp) { return cp >= 0x20 && cp != 0x7F; }
bool is_grapheme_extend(char32_t) { return false; }

}  // namespace quorbit::utils
