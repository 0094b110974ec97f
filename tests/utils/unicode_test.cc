/*
 * Checks is_printable, is_grapheme_extend and is_white_space, first against hand-picked code
 * points from each general category. Where the Unicode data files are installed, it also checks
 * is_white_space for every code point against PropList.txt. A last test runs the table generator
 * under python3 and compares its output with the committed tables file. It skips when the data,
 * python or a matching Unicode version is absent. Two helpers read whole files and extract a
 * version number with a regex.
 */
#include "utils/unicode.h"

#include <gtest/gtest.h>

#include <exception>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/archives.h"
#include "support/process.h"

namespace quorbit::utils {
namespace {

// The two flags are independent. A code point can be both (combining marks), extend only (zero
// width non-joiner) or neither.
struct ClassCase {
  const char* name;
  char32_t cp;
  bool printable;
  bool grapheme_extend;
};

// The cases sit at category edges: controls, separators, format characters, surrogates, private
// use, noncharacters and unassigned gaps. They include code points inside ranges listed only by
// first and last entries, and 0x110000, just past the code space.
TEST(CharacterClasses, MatchTheUnicodeCategories) {
  const ClassCase cases[] = {
      {"NUL (Cc)", 0x0000, false, false},
      {"last C0 control", 0x001F, false, false},
      {"blank is printable", 0x0020, true, false},
      {"tilde", 0x007E, true, false},
      {"DEL (Cc)", 0x007F, false, false},
      {"C1 control", 0x0085, false, false},
      {"no-break space (Zs)", 0x00A0, false, false},
      {"soft hyphen (Cf)", 0x00AD, false, false},
      {"e acute", 0x00E9, true, false},
      {"first combining mark", 0x0300, true, true},
      {"combining acute", 0x0301, true, true},
      {"last of the combining block", 0x036F, true, true},
      {"Greek unassigned 0378", 0x0378, false, false},
      {"zero width space (Cf)", 0x200B, false, false},
      {"zero width non-joiner (Cf and extend)", 0x200C, false, true},
      {"line separator (Zl)", 0x2028, false, false},
      {"paragraph separator (Zp)", 0x2029, false, false},
      {"ideographic space (Zs)", 0x3000, false, false},
      {"CJK ideograph inside a First/Last range", 0x4E2D, true, false},
      {"Hangul syllable inside a First/Last range", 0xD55C, true, false},
      {"high surrogate (Cs)", 0xD800, false, false},
      {"low surrogate (Cs)", 0xDFFF, false, false},
      {"private use (Co)", 0xE000, false, false},
      {"last BMP private use", 0xF8FF, false, false},
      {"noncharacter FDD0 (Cn)", 0xFDD0, false, false},
      {"variation selector 16", 0xFE0F, true, true},
      {"byte order mark (Cf)", 0xFEFF, false, false},
      {"replacement character", 0xFFFD, true, false},
      {"noncharacter FFFF (Cn)", 0xFFFF, false, false},
      {"grinning face emoji", 0x1F600, true, false},
      {"combining mark above the BMP", 0x1D167, true, true},
      {"CJK extension B", 0x20000, true, false},
      {"unassigned plane 3 gap", 0x3FFFF, false, false},
      {"unassigned plane 4", 0x40000, false, false},
      {"tag character (Cf and extend)", 0xE0020, false, true},
      {"plane 15 private use", 0xF0000, false, false},
      {"last code point (Co)", 0x10FFFF, false, false},
      {"beyond the code space", 0x110000, false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_printable(c.cp), c.printable) << c.name;
    EXPECT_EQ(is_grapheme_extend(c.cp), c.grapheme_extend) << c.name;
  }
}

// 0x85 is white space while its neighbours 0x84 and 0x86 are not. Zero width space and the byte
// order mark are not white space.
TEST(CharacterClasses, WhiteSpaceIsTheUnicodeProperty) {
  const char32_t white[] = {0x09,   0x0A,   0x0B,   0x0C,   0x0D,   0x20,   0x85,
                            0xA0,   0x1680, 0x2000, 0x2005, 0x200A, 0x2028, 0x2029,
                            0x202F, 0x205F, 0x3000};
  const char32_t not_white[] = {0x00,   0x08,   0x0E,   0x1F,   0x21,   0x84,   0x86,
                                0x9F,   0xA1,   0x167F, 0x1681, 0x180E, 0x1FFF, 0x200B,
                                0x2027, 0x202A, 0x202E, 0x2030, 0x205E, 0x2060, 0x2FFF,
                                0x3001, 0xFEFF, 0x10FFFF, 0x110000};
  for (char32_t cp : white) EXPECT_TRUE(is_white_space(cp)) << std::hex << uint32_t{cp};
  for (char32_t cp : not_white) EXPECT_FALSE(is_white_space(cp)) << std::hex << uint32_t{cp};
}

// Every code point against the installed Unicode data, where it is there.
TEST(CharacterClasses, WhiteSpaceMatchesTheInstalledPropertyList) {
  std::ifstream in("/usr/share/unicode/PropList.txt");
  // Without the data file the test is skipped, not failed.
  if (!in) GTEST_SKIP() << "Unicode data files not installed";
  // One flag per code point, indexed directly by its value.
  std::vector<bool> white(0x110000);
  // Matches a line whose property is White_Space, either one hex code point or a first..last
  // range. Group 2 is unmatched for a single code point, so last falls back to first.
  const std::regex line(R"(^([0-9A-F]+)(?:\.\.([0-9A-F]+))?\s*;\s*White_Space\b)");
  for (std::string text; std::getline(in, text);) {
    std::smatch m;
    if (!std::regex_search(text, m, line)) continue;
    const unsigned long first = std::stoul(m[1].str(), nullptr, 16);
    const unsigned long last = m[2].matched ? std::stoul(m[2].str(), nullptr, 16) : first;
    // Ranges in the file are inclusive, hence <=.
    for (unsigned long cp = first; cp <= last; ++cp) white[cp] = true;
  }
  // ASSERT stops at the first mismatch instead of reporting up to 0x110000 failures.
  for (char32_t cp = 0; cp < 0x110000; ++cp)
    ASSERT_EQ(is_white_space(cp), white[cp]) << std::hex << uint32_t{cp};
}

// Reads in binary so the bytes compare unchanged. A file that cannot be opened gives an empty
// string, which callers treat as not installed.
std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Returns the first capture of the first match, or an empty string when nothing matches.
std::string version_in(const std::string& text, const std::regex& pattern) {
  std::smatch m;
  return std::regex_search(text, m, pattern) ? m[1].str() : "";
}

// The committed tables must be what the generator makes from the installed
// Unicode data, so a hand edit or a stale table is caught. Skipped where the
// data or Python is missing, or where the installed Unicode version differs.
TEST(CharacterClasses, CommittedTablesMatchAFreshGeneration) {
  const std::string data_dir = "/usr/share/unicode";
  const std::string core = read_text(data_dir + "/DerivedCoreProperties.txt");
  if (core.empty() || read_text(data_dir + "/UnicodeData.txt").empty())
    GTEST_SKIP() << "Unicode data files not installed";
  std::string python;
  try {
    // find_program signals absence by throwing, and any std::exception becomes a skip.
    python = test::find_program("python3");
  } catch (const std::exception&) {
    GTEST_SKIP() << "python3 not found";
  }

  const std::string committed = read_text(QUORBIT_SOURCE_DIR "/src/utils/unicode_tables.inc");
  ASSERT_FALSE(committed.empty());
  // The installed version comes from the file-name line inside DerivedCoreProperties.txt, and the
  // committed one from the tables' "from Unicode x.y.z" line. Different data would generate
  // different tables, so a mismatch skips.
  const std::string installed =
      version_in(core, std::regex(R"(DerivedCoreProperties-(\d+\.\d+\.\d+)\.txt)"));
  const std::string built_from = version_in(committed, std::regex(R"(from Unicode (\d+\.\d+\.\d+))"));
  // An empty built_from means the tables lost their version line, which fails the test instead of
  // skipping it.
  ASSERT_FALSE(built_from.empty());
  if (installed != built_from)
    GTEST_SKIP() << "installed Unicode " << installed << ", tables from " << built_from;

  // With "--output -" the script writes to standard output, captured in r.out for the comparison.
  auto r = test::run_program({python, QUORBIT_SOURCE_DIR "/scripts/gen_unicode_tables.py",
                              "--data-dir", data_dir, "--output", "-"});
  ASSERT_EQ(r.status, 0) << r.err;
  // EXPECT_TRUE on == reports only a failure, without printing both whole tables.
  EXPECT_TRUE(r.out == committed) << "run scripts/gen_unicode_tables.py to regenerate";
}

}  // namespace
}  // namespace quorbit::utils
