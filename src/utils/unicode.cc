#include "utils/unicode.h"

#include <algorithm>
#include <span>

namespace quorbit::utils {

namespace {

// An inclusive range of code points.
struct CodePointRange {
  char32_t first;
  char32_t last;
};

#include "utils/unicode_tables.inc"

// Binary search in a sorted table of disjoint ranges.
bool in_table(std::span<const CodePointRange> table, char32_t cp) {
  auto it = std::upper_bound(table.begin(), table.end(), cp,
                             [](char32_t c, const CodePointRange& r) { return c < r.first; });
  return it != table.begin() && cp <= std::prev(it)->last;
}

}  // namespace

bool is_printable(char32_t cp) { return cp <= 0x10FFFF && !in_table(kNotPrintable, cp); }

bool is_grapheme_extend(char32_t cp) { return in_table(kGraphemeExtend, cp); }

}  // namespace quorbit::utils
