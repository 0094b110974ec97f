// Reading RUST_LOG values into directives, and judging records by them.
#include "utils/log/filter.h"

#include <gtest/gtest.h>

namespace quorbit::log {
namespace {

using L = Level;
using std::nullopt;

// Renders directives as one comparable string. A target is quoted so an empty target and a
// trailing blank stay visible, no target prints as *, and the level prints as its integer.
// Comparing strings shows the whole list on failure and needs no equality operator on Directive.
std::string show(const std::vector<Directive>& ds) {
  std::string s;
  for (const Directive& d : ds) {
    s += (d.target ? "'" + *d.target + "'" : std::string("*")) + "=" +
         std::to_string(static_cast<int>(d.level)) + " ";
  }
  return s;
}

// The cases show parse_filter's rules. Pieces split on commas and are trimmed of Unicode white
// space. A piece without '=' is a level if it names one in any case, and otherwise a target at
// trace. After '=', only the level side is trimmed again. A bad piece is skipped and reported by
// its trimmed text. With no directive left, a catch-all at error is used.
TEST(LogFilter, ParsesDirectivesAndReportsBadParts) {
  struct Case {
    const char* name;
    std::string value;
    std::vector<Directive> directives;
    std::vector<std::string> problems;
  };
  // Results are sorted by target length with the catch-all first, ties keep input order, and a
  // repeated target replaces the earlier one where it stood. More than one '/' rejects the whole
  // value, leaving only the error default.
  const Case cases[] = {
      {"off", "off", {{nullopt, L::Off}}, {}},
      {"empty value defaults to error", "", {{nullopt, L::Error}}, {}},
      {"blanks and commas default to error", " , ,\t,", {{nullopt, L::Error}}, {}},
      {"level names ignore case", "Debug", {{nullopt, L::Debug}}, {}},
      {"upper-case level", "TRACE", {{nullopt, L::Trace}}, {}},
      {"later level replaces earlier", "info,debug", {{nullopt, L::Debug}}, {}},
      {"bare target gets trace", "quorbit::zip", {{"quorbit::zip", L::Trace}}, {}},
      {"number is a target", "4", {{"4", L::Trace}}, {}},
      {"target and level", "quorbit::zip=debug", {{"quorbit::zip", L::Debug}}, {}},
      {"level text is trimmed, target kept as written", "quorbit::zip = debug",
       {{"quorbit::zip ", L::Debug}}, {}},
      {"piece is trimmed", "  quorbit::zip=warn  ", {{"quorbit::zip", L::Warn}}, {}},
      {"unicode blanks are trimmed", "\u3000warn\u00A0", {{nullopt, L::Warn}}, {}},
      {"empty level text gives trace", "a=", {{"a", L::Trace}}, {}},
      {"leading equals gives empty target", "=info", {{"", L::Info}}, {}},
      {"sorted by target length, ties keep order", "bb=info,a=warn,cc=error,debug",
       {{nullopt, L::Debug}, {"a", L::Warn}, {"bb", L::Info}, {"cc", L::Error}}, {}},
      {"same target replaced in place", "a=info,b=warn,a=error",
       {{"a", L::Error}, {"b", L::Warn}}, {}},
      {"bad level skipped", "quorbit::zip=loud", {{nullopt, L::Error}},
       {"invalid logging spec 'loud'"}},
      {"bad level shown trimmed", "a= loud ,info", {{nullopt, L::Info}},
       {"invalid logging spec 'loud'"}},
      {"two equals", "a=b=c", {{nullopt, L::Error}}, {"invalid logging spec 'a=b=c'"}},
      {"two equals shown trimmed", " a=b=c ,warn", {{nullopt, L::Warn}},
       {"invalid logging spec 'a=b=c'"}},
      {"problems in order", "x=1,ok=info,y=z=w", {{"ok", L::Info}},
       {"invalid logging spec '1'", "invalid logging spec 'y=z=w'"}},
      {"too many slashes rejects everything", "debug/a/b", {{nullopt, L::Error}},
       {"invalid logging spec 'debug/a/b' (too many '/'s)"}},
      {"a/b/c", "a/b/c", {{nullopt, L::Error}},
       {"invalid logging spec 'a/b/c' (too many '/'s)"}},
  };
  // Both the directive list and the problems, in order, must match.
  for (const Case& c : cases) {
    ParsedFilter p = parse_filter(c.value);
    EXPECT_EQ(show(p.filter.directives()), show(c.directives)) << c.name;
    EXPECT_EQ(p.problems, c.problems) << c.name;
  }
}

// Text after '/' is a message pattern. Here "(unclosed" fails to compile, so its problem follows
// the directive problem and no pattern is kept. The directives before the slash still set the
// maximum level to debug, and with no pattern every message matches.
TEST(LogFilter, BadPatternIsReportedAfterDirectivesWhichStillApply) {
  ParsedFilter p = parse_filter("x=bad,debug/(unclosed");
  ASSERT_EQ(p.problems.size(), 2u);
  EXPECT_EQ(p.problems[0], "invalid logging spec 'bad'");
  // rfind at position 0 tests that the text starts with the prefix. The next check requires some
  // detail after the prefix without fixing its wording.
  EXPECT_EQ(p.problems[1].rfind("invalid regex filter - ", 0), 0u) << p.problems[1];
  EXPECT_GT(p.problems[1].size(), std::string("invalid regex filter - ").size());
  EXPECT_FALSE(p.filter.has_pattern());
  EXPECT_EQ(p.filter.max_level(), L::Debug);
  EXPECT_TRUE(p.filter.matches("anything"));
}

// Message patterns are read in RE2's syntax: no back-references or
// look-around, counted repeats of at most 1,000 in all (nested counts
// multiplied), a brace that opens no count is a literal, and a pattern whose
// compiled form would pass the memory budget is refused like a bad one.
TEST(LogFilter, PatternsAreReadInRE2Syntax) {
  // message and found are used only for accepted patterns. Refused ones are checked by their
  // single problem.
  struct Case {
    const char* pattern;
    bool accepted;
    const char* message = "";
    bool found = false;
  };
  // Counts too large to read are not refused: these cases show the brace and its digits matched as
  // literal text.
  const Case cases[] = {
      {"\\5", false},
      {"(a)\\1", false},
      {"(?=a)", false},
      {"a{1001}", false},
      {"\\D{1,31}{512,}", false},    // a repeat of a repeat
      {"(\\D{1,31}){512,}", false},  // nested counts past 1,000
      {"(?:\\pL{100}){10}", false},  // within the counts, past the budget
      {"\\5555555555555555555555", true, "\u016D5555555555555555555", true},  // an octal escape
      {"a{9999999999999999999999999}", true, "a{9999999999999999999999999}", true},
      {"a{1,99999999999999999999}", true, "a{1,99999999999999999999}", true},
      {"a{2,3}", true, "caaab", true},
      {"a{2,3}", true, "cab", false},
      {"\\d{2,3}", true, "x12", true},
      {"12345678901234567890", true, "12345678901234567890", true},
      {"[\\]{]", true, "{", true},
      {"(?i)found", true, "FOUND", true},
      {"\\pL", true, "\u00E9", true},
      {"\\pL", true, "1.", false},
      {"a.b", true, "a\nb", false},
      {"(?s)a.b", true, "a\nb", true},
  };
  // Prefixing "info/" makes the pattern the only possible source of a problem.
  for (const Case& c : cases) {
    ParsedFilter p = parse_filter(std::string("info/") + c.pattern);
    EXPECT_EQ(p.filter.has_pattern(), c.accepted) << c.pattern;
    if (!c.accepted) {
      ASSERT_EQ(p.problems.size(), 1u) << c.pattern;
      EXPECT_EQ(p.problems[0].rfind("invalid regex filter - ", 0), 0u) << c.pattern;
      EXPECT_GT(p.problems[0].size(), std::string("invalid regex filter - ").size()) << c.pattern;
    } else {
      EXPECT_TRUE(p.problems.empty()) << c.pattern;
      // matches searches anywhere in the message, so "caaab" is found for a{2,3} while "cab" has
      // only one a.
      EXPECT_EQ(p.filter.matches(c.message), c.found) << c.pattern << " / " << c.message;
    }
  }
}

// max_level is the highest level any kept directive allows. "debug,info" gives info because the
// second catch-all replaces the first rather than joining it. A bare target such as "4" gets
// trace.
TEST(LogFilter, MaxLevelIsTheHighestDirective) {
  struct Case {
    const char* value;
    Level max;
  };
  const Case cases[] = {
      {"off", L::Off},          {"", L::Error},    {"warn,quorbit::zip=debug", L::Debug},
      {"4", L::Trace},          {"info,debug", L::Debug}, {"debug,info", L::Info},
      {"a=off,b=off", L::Off},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_filter(c.value).filter.max_level(), c.max) << c.value;
}

// enabled judges a record by the directive whose target is the longest prefix of the record's
// target, where a bare level covers every target. The record passes when its level is at or below
// that directive's, and a record no directive covers is dropped. With
// "quorbit=info,quorbit::zip=error", a warn record from quorbit::zip is dropped by the longer
// directive in either order, while quorbit::scriven falls to quorbit=info and passes.
TEST(LogFilter, LongestPrefixJudgesAndUncoveredRecordsAreDropped) {
  struct Case {
    const char* value;
    const char* target;
    Level level;
    bool pass;
  };
  // "quorbit::zip = debug" keeps the target "quorbit::zip " with its blank, which is no prefix of
  // "quorbit::zip", so even error is dropped. The empty target from "=info" prefixes everything.
  const Case cases[] = {
      {"", "quorbit::scriven", L::Error, true},
      {"", "quorbit::scriven", L::Warn, false},
      {"off", "quorbit::zip", L::Error, false},
      {"debug", "quorbit::zip", L::Debug, true},
      {"debug", "quorbit::zip", L::Trace, false},
      {"quorbit::zip=debug", "quorbit::zip", L::Debug, true},
      {"quorbit::zip=debug", "quorbit::scriven", L::Error, false},
      {"warn,quorbit::scriven=debug", "quorbit::scriven", L::Debug, true},
      {"warn,quorbit::scriven=debug", "quorbit::zip", L::Warn, true},
      {"warn,quorbit::scriven=debug", "quorbit::zip", L::Info, false},
      {"quorbit::z=info", "quorbit::zip", L::Info, true},
      {"quorbit=info,quorbit::zip=error", "quorbit::zip", L::Warn, false},
      {"quorbit=info,quorbit::zip=error", "quorbit::scriven", L::Warn, true},
      {"quorbit::zip=error,quorbit=info", "quorbit::zip", L::Warn, false},
      {"quorbit::zip = debug", "quorbit::zip", L::Error, false},
      {"4", "quorbit::zip", L::Error, false},
      {"=info", "quorbit::zip", L::Info, true},
      {"debug,quorbit::zip=off", "quorbit::zip", L::Error, false},
  };
  for (const Case& c : cases) {
    ParsedFilter p = parse_filter(c.value);
    // The level prints as an integer so the failing case can be identified.
    EXPECT_EQ(p.filter.enabled(c.level, c.target), c.pass)
        << "'" << c.value << "' " << c.target << " level " << static_cast<int>(c.level);
  }
}

// ^ anchors at the start of the message, an empty pattern matches an empty message, and a match
// may lie on any line of a multi-line message.
TEST(LogFilter, PatternMustMatchSomewhereInTheMessage) {
  struct Case {
    const char* value;
    const char* message;
    bool pass;
  };
  const Case cases[] = {
      {"debug", "anything", true},
      {"debug/found", "Zip file not found: x", true},
      {"debug/found", "Zip file not specified!", false},
      {"debug/^Zip", "Zip file", true},
      {"debug/^file", "Zip file", false},
      {"debug/", "", true},
      {"debug/a.c", "line one\nabc", true},
      {"debug/[0-9]+ entries", "read 12 entries", true},
  };
  for (const Case& c : cases) {
    ParsedFilter p = parse_filter(c.value);
    // Problems must be empty, because a refused pattern leaves a filter that matches everything
    // and would hide a wrong result.
    EXPECT_TRUE(p.problems.empty()) << c.value;
    EXPECT_EQ(p.filter.matches(c.message), c.pass) << c.value << " / " << c.message;
  }
}

// A backtracking search recurses once per character and overflows the
// stack on a long message; one that tries each start in turn takes time
// quadratic in it when nothing matches.
TEST(LogFilter, PatternSearchSurvivesLongMessages) {
  // 32767 copies of "a\n" make a 65534-byte message full of line breaks.
  std::string lines;
  for (int i = 0; i < 32767; ++i) lines += "a\n";
  struct Case {
    const char* value;
    std::string message;
    bool found;
  };
  // 1 << 18 is 262144 'a's before "found". The other messages are about 64 KiB, with and without a
  // final q, so a failed search must scan all of them.
  const Case cases[] = {
      {"debug/.*found", std::string(1 << 18, 'a') + "found", true},
      {"debug/(.|\\n)*q", std::string(65535, 'a'), false},
      {"debug/(.|\\n)*q", lines + "q", true},
      {"debug/(.|\\n)*q", lines, false},
  };
  for (const Case& c : cases) {
    ParsedFilter p = parse_filter(c.value);
    // ASSERT stops the test at a refused pattern instead of running the long search against a
    // match-everything filter.
    ASSERT_TRUE(p.problems.empty()) << c.value;
    // Only the length is printed, since the message itself is too long to show.
    EXPECT_EQ(p.filter.matches(c.message), c.found) << c.value << " on " << c.message.size();
  }
}

}  // namespace
}  // namespace quorbit::log
