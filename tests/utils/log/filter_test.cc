// Reading RUST_LOG values into directives, and judging records by them.
#include "utils/log/filter.h"

#include <gtest/gtest.h>

namespace quorbit::log {
namespace {

using L = Level;
using std::nullopt;

std::string show(const std::vector<Directive>& ds) {
  std::string s;
  for (const Directive& d : ds) {
    s += (d.target ? "'" + *d.target + "'" : std::string("*")) + "=" +
         std::to_string(static_cast<int>(d.level)) + " ";
  }
  return s;
}

TEST(LogFilter, ParsesDirectivesAndReportsBadParts) {
  struct Case {
    const char* name;
    std::string value;
    std::vector<Directive> directives;
    std::vector<std::string> problems;
  };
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
  for (const Case& c : cases) {
    ParsedFilter p = parse_filter(c.value);
    EXPECT_EQ(show(p.filter.directives()), show(c.directives)) << c.name;
    EXPECT_EQ(p.problems, c.problems) << c.name;
  }
}

TEST(LogFilter, BadPatternIsReportedAfterDirectivesWhichStillApply) {
  ParsedFilter p = parse_filter("x=bad,debug/(unclosed");
  ASSERT_EQ(p.problems.size(), 2u);
  EXPECT_EQ(p.problems[0], "invalid logging spec 'bad'");
  EXPECT_EQ(p.problems[1].rfind("invalid regex filter - ", 0), 0u) << p.problems[1];
  EXPECT_GT(p.problems[1].size(), std::string("invalid regex filter - ").size());
  EXPECT_FALSE(p.filter.has_pattern());
  EXPECT_EQ(p.filter.max_level(), L::Debug);
  EXPECT_TRUE(p.filter.matches("anything"));
}

// Numbers the regex library would read past the range of its counters.
TEST(LogFilter, OversizedNumbersInPatternsAreRefused) {
  struct Case {
    const char* pattern;
    bool accepted;
  };
  const Case cases[] = {
      {"\\5555555555555555555555", false},
      {"a{9999999999999999999999999}", false},
      {"a{1,99999999999999999999}", false},
      {"a{2,3}", true},
      {"\\d{2,3}", true},
      {"12345678901234567890", true},  // a literal run of digits
      {"[\\]{]", true},
  };
  for (const Case& c : cases) {
    ParsedFilter p = parse_filter(std::string("info/") + c.pattern);
    EXPECT_EQ(p.filter.has_pattern(), c.accepted) << c.pattern;
    if (!c.accepted) {
      ASSERT_EQ(p.problems.size(), 1u) << c.pattern;
      EXPECT_EQ(p.problems[0].rfind("invalid regex filter - ", 0), 0u) << c.pattern;
    }
  }
}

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

TEST(LogFilter, LongestPrefixJudgesAndUncoveredRecordsAreDropped) {
  struct Case {
    const char* value;
    const char* target;
    Level level;
    bool pass;
  };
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
    EXPECT_EQ(p.filter.enabled(c.level, c.target), c.pass)
        << "'" << c.value << "' " << c.target << " level " << static_cast<int>(c.level);
  }
}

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
    EXPECT_TRUE(p.problems.empty()) << c.value;
    EXPECT_EQ(p.filter.matches(c.message), c.pass) << c.value << " / " << c.message;
  }
}

// A backtracking search recurses once per character and overflows the
// stack on a message this long.
TEST(LogFilter, PatternSearchSurvivesLongMessages) {
  ParsedFilter p = parse_filter("debug/.*found");
  std::string message(1 << 18, 'a');
  message += "found";
  EXPECT_TRUE(p.filter.matches(message));
}

}  // namespace
}  // namespace quorbit::log
