/*
 * Classifies code points by Unicode property. Printable and Grapheme_Extend are looked up by
 * binary search in sorted range tables from unicode_tables.inc, and White_Space by direct
 * comparisons.
 */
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
  // upper_bound finds the first range starting after `cp`, so only the range before it can contain
  // `cp`.
  return it != table.begin() && cp <= std::prev(it)->last;
}

}  // namespace

// Values past U+10FFFF are not printable, whatever the table holds.
bool is_printable(char32_t cp) { return cp <= 0x10FFFF && !in_table(kNotPrintable, cp); }

bool is_grapheme_extend(char32_t cp) { return in_table(kGraphemeExtend, cp); }

bool is_white_space(char32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
         cp == 0x205F || cp == 0x3000;
}

}  // namespace quorbit::utils
