/*
 * Checks the UTF-8 helpers. utf8_lossy replaces each maximal invalid subpart with one U+FFFD, and
 * is_utf8 is held to the same definition. utf8_prefix gives the length of the valid leading part.
 * The trim functions cut Unicode white space from one or both ends. next_code_point decodes one
 * sequence and moves the position past it.
 */
#include "utils/text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorbit::utils {
namespace {

const std::string kR = "\xEF\xBF\xBD";  // U+FFFD

struct LossyCase {
  const char* name;
  std::string in;
  std::string out;
};

// A maximal subpart is the longest start of a sequence that could still become valid, and it
// becomes one replacement. So E2 82 before "a" gives one U+FFFD. A byte that no valid sequence may
// take there is replaced alone, so overlong E0 80 AF, where 80 may not follow E0, gives three.
TEST(Utf8Lossy, EachMaximalInvalidSubpartBecomesOneReplacement) {
  const LossyCase cases[] = {
      {"ascii", "a.zip", "a.zip"},
      {"valid multibyte", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
      {"real U+FFFD kept", "x" + kR, "x" + kR},
      {"lone 0xFF", "a\xFF" "b", "a" + kR + "b"},
      {"lone 0xFE 0xFF", "\xFE\xFF", kR + kR},
      {"lone continuation", "\x80", kR},
      {"two continuations", "\x80\xBF", kR + kR},
      {"truncated 2-byte at end", "a\xC3", "a" + kR},
      {"truncated 3-byte at end", "\xE2\x82", kR},
      {"truncated 4-byte at end", "\xF0\x9F\x98", kR},
      {"truncated 3-byte then ascii", "\xE2\x82" "a", kR + "a"},
      {"truncated 4-byte then ascii", "\xF0\x9F\x98" "a", kR + "a"},
      {"overlong 2-byte C0 AF", "\xC0\xAF", kR + kR},
      {"overlong 2-byte C1 BF", "\xC1\xBF", kR + kR},
      {"overlong 3-byte E0 80 AF", "\xE0\x80\xAF", kR + kR + kR},
      {"overlong 4-byte F0 80 80 AF", "\xF0\x80\x80\xAF", kR + kR + kR + kR},
      {"surrogate ED A0 80", "\xED\xA0\x80", kR + kR + kR},
      {"surrogate pair", "\xED\xA0\xBD\xED\xB8\x80", std::string() + kR + kR + kR + kR + kR + kR},
      {"above U+10FFFF F4 90 80 80", "\xF4\x90\x80\x80", kR + kR + kR + kR},
      {"F5 lead byte", "\xF5\x80", kR + kR},
      {"bad second of 3-byte", "\xE2" "a", kR + "a"},
      {"bad third of 3-byte", "\xE2\x82" "\xC3\xA9", kR + "\xC3\xA9"},
      {"bad fourth of 4-byte", "\xF0\x9F\x98\xF0\x9F\x98\x80", kR + "\xF0\x9F\x98\x80"},
      {"highest code point", "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
      {"empty", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utf8_lossy(c.in), c.out) << c.name;
    // is_utf8 must hold exactly when the lossy conversion changes nothing.
    EXPECT_EQ(is_utf8(c.in), c.in == c.out) << c.name;
  }
}

TEST(Utf8Prefix, EndsWhereTheFirstBadSequenceBegins) {
  struct Case {
    const char* name;
    std::string in;
    size_t prefix;
  };
  // "all valid" is 9 bytes: three ASCII letters, two for e acute, one blank and three for U+FFFD.
  // The prefix stops before the first byte of a bad or cut-short sequence, so "ab\xEF\xBF" gives
  // 2.
  const Case cases[] = {
      {"empty", "", 0},
      {"all valid", "caf\xC3\xA9 " + kR, 9},
      {"long ascii run, then a bad byte", std::string(19, 'a') + "\xFF" + "b", 19},
      {"cut-short sequence at the end", "ab\xEF\xBF", 2},
      {"bad second byte", "a\xE2" "a", 1},
      {"surrogate", "ok\xED\xA0\x80", 2},
  };
  for (const Case& c : cases) EXPECT_EQ(utf8_prefix(c.in), c.prefix) << c.name;
}

// Only the Unicode White_Space property counts: zero width space is kept, and a lone A0 byte is
// not read as no-break space.
TEST(TrimWhiteSpace, CutsUnicodeWhiteSpaceAtTheEnds) {
  struct Case {
    const char* name;
    std::string in;
    std::string both;      // trimmed at both ends
    std::string trailing;  // trimmed at the end only
  };
  const std::string nbsp = "\xC2\xA0", ideographic = "\xE3\x80\x80", line_sep = "\xE2\x80\xA8";
  const std::string zero_width = "\xE2\x80\x8B";  // not white space
  const Case cases[] = {
      {"empty", "", "", ""},
      {"ascii blanks and line ends", " \t x y\r\n\v\f", "x y", " \t x y"},
      {"only white space", " \n" + nbsp + ideographic, "", ""},
      {"unicode white space", nbsp + "x" + ideographic + line_sep, "x", nbsp + "x"},
      {"mixed at one end", "x \t" + nbsp + " ", "x", "x"},
      {"zero width space stays", zero_width + "x" + zero_width, zero_width + "x" + zero_width,
       zero_width + "x" + zero_width},
      {"inner white space stays", " a" + nbsp + "b ", "a" + nbsp + "b", " a" + nbsp + "b"},
      {"invalid bytes are not white space", "\xA0x\xFF", "\xA0x\xFF", "\xA0x\xFF"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(trim_white_space(c.in), c.both) << c.name;
    EXPECT_EQ(trim_trailing_white_space(c.in), c.trailing) << c.name;
  }
}

TEST(NextCodePoint, DecodesAndAdvancesPastEachSequence) {
  // One-, two-, three- and four-byte sequences, then a cut-short three-byte one before b.
  const std::string s = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xE2\x82" "b";
  std::vector<char32_t> cps;
  std::vector<size_t> ends;
  // The loop has no increment of its own; it depends on next_code_point moving pos forward by at
  // least one byte.
  for (size_t pos = 0; pos < s.size();) {
    cps.push_back(next_code_point(s, pos));
    ends.push_back(pos);
  }
  EXPECT_EQ(cps, (std::vector<char32_t>{U'a', 0xE9, 0x20AC, 0x1F600, 0xFFFD, U'b'}));
  // The cut-short E2 82 yields one U+FFFD and moves pos from 10 to 12, consuming both bytes, so b
  // is read at 12.
  EXPECT_EQ(ends, (std::vector<size_t>{1, 3, 6, 10, 12, 13}));
}

}  // namespace
}  // namespace quorbit::utils
