#include "utils/debug_str.h"

#include <gtest/gtest.h>

#include <string>

namespace quorbit::utils {
namespace {

// One expectation: the input bytes and the exact quoted text debug_str must return for them.
struct DebugCase {
  const char* name;
  std::string in;
  std::string out;
};

// The range is end-exclusive over one array, and an empty range checks nothing.
void expect_cases(const DebugCase* begin, const DebugCase* end) {
  for (const DebugCase* c = begin; c != end; ++c) EXPECT_EQ(debug_str(c->in), c->out) << c->name;
}

TEST(DebugStr, AsciiEscapesAndQuotes) {
  const DebugCase cases[] = {
      {"empty", "", R"("")"},
      {"plain", "a.zip", R"("a.zip")"},
      {"blank kept", "a b", R"("a b")"},
      {"NUL", std::string("a\0b", 3), R"("a\0b")"},
      {"tab, LF, CR", "\t\n\r", R"("\t\n\r")"},
      {"double quote", "say \"hi\"", R"("say \"hi\"")"},
      {"backslash", "a\\b", R"("a\\b")"},
      {"single quote not escaped", "it's", R"("it's")"},
      {"other C0 control", "\x01\x1b", R"("\u{1}\u{1b}")"},
      {"DEL", "\x7f", R"("\u{7f}")"},
  };
  expect_cases(std::begin(cases), std::end(cases));
}

// Escaping is judged per code point, so in the first case the "e" stays literal and only the
// combining mark after it is escaped.
TEST(DebugStr, NonPrintableAndExtendingCharactersAreEscaped) {
  const DebugCase cases[] = {
      {"combining acute after e", "e\xCC\x81", R"("e\u{301}")"},
      {"zero width space (Cf)", "a\xE2\x80\x8B" "b", R"("a\u{200b}b")"},
      {"no-break space (Zs)", "\xC2\xA0", R"("\u{a0}")"},
      {"line separator (Zl)", "\xE2\x80\xA8", R"("\u{2028}")"},
      {"private use", "\xEE\x80\x80", R"("\u{e000}")"},
      {"plane 16 private use, six digits", "\xF4\x8F\xBF\xBD", R"("\u{10fffd}")"},
      {"unassigned", "\xCD\xB8", R"("\u{378}")"},
      {"unassigned above the BMP", "\xF1\x80\x80\x80", R"("\u{40000}")"},
      {"C1 control", "\xC2\x85", R"("\u{85}")"},
  };
  expect_cases(std::begin(cases), std::end(cases));
}

TEST(DebugStr, PrintableCharactersAreKept) {
  const DebugCase cases[] = {
      {"latin", "caf\xC3\xA9", "\"caf\xC3\xA9\""},
      {"emoji", "\xF0\x9F\x98\x80", "\"\xF0\x9F\x98\x80\""},
      {"CJK", "\xE4\xB8\xAD\xE6\x96\x87", "\"\xE4\xB8\xAD\xE6\x96\x87\""},
      {"Hangul", "\xED\x95\x9C", "\"\xED\x95\x9C\""},
      {"real U+FFFD", "\xEF\xBF\xBD", "\"\xEF\xBF\xBD\""},
  };
  expect_cases(std::begin(cases), std::end(cases));
}

// The replacement counts follow the maximal-subpart rule: a byte that no valid sequence can
// continue is replaced on its own, so overlong C0 AF gives two and an encoded surrogate three.
TEST(DebugStr, InvalidUtf8IsShownAsReplacementCharacters) {
  const std::string r = "\xEF\xBF\xBD";
  const DebugCase cases[] = {
      {"lone 0xFF", "a\xFF" "b", "\"a" + r + "b\""},
      {"truncated sequence at end", "x\xE2\x82", "\"x" + r + "\""},
      {"overlong slash", "\xC0\xAF", "\"" + r + r + "\""},
      {"encoded surrogate", "\xED\xA0\x80", "\"" + r + r + r + "\""},
      {"invalid byte before a quote", "\x80\"", "\"" + r + "\\\"\""},
  };
  // The last case also shows that a quote after a bad byte is still escaped.
  expect_cases(std::begin(cases), std::end(cases));
}

}  // namespace
}  // namespace quorbit::utils
