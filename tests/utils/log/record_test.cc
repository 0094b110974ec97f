// The text of a log record and the filtering of escapes when colour is off.
#include "utils/log/record.h"

#include <cstdlib>
#include <ctime>
#include <string>

#include <gtest/gtest.h>

namespace quorbit::log {
namespace {

// A fixed broken-down time keeps the output the same on every run. tm_year counts from 1900 and
// tm_mon from zero, giving the head string below.
std::tm fixed_time() {
  std::tm t{};
  t.tm_year = 2024 - 1900;
  t.tm_mon = 2;  // March
  t.tm_mday = 5;
  t.tm_hour = 7;
  t.tm_min = 8;
  t.tm_sec = 9;
  return t;
}

// Formats into a fresh buffer with the fixed time.
std::string format(const Record& r, bool color) {
  std::string out;
  format_log_record(out, r, color, fixed_time());
  return out;
}

// Only the level name is styled: each colour is followed by a reset, and error also gets bold
// before red. The target is not printed, but file:line is.
TEST(LogRecord, FormatsEachLevelWithAndWithoutColour) {
  struct Case {
    Level level;
    std::string plain;
    std::string styled;
  };
  const std::string head = "[2024-03-05 07:08:09 ";
  const std::string tail = " src/scriven/run.cc:42] Zip file not specified!\n";
  const Case cases[] = {
      {Level::Error, head + "ERROR" + tail, head + "\x1B[1m\x1B[31mERROR\x1B[0m" + tail},
      {Level::Warn, head + "WARN" + tail, head + "\x1B[33mWARN\x1B[0m" + tail},
      {Level::Info, head + "INFO" + tail, head + "\x1B[32mINFO\x1B[0m" + tail},
      {Level::Debug, head + "DEBUG" + tail, head + "\x1B[34mDEBUG\x1B[0m" + tail},
      {Level::Trace, head + "TRACE" + tail, head + "\x1B[36mTRACE\x1B[0m" + tail},
  };
  for (const Case& c : cases) {
    Record r{c.level, "quorbit::scriven", "Zip file not specified!", "src/scriven/run.cc", 42};
    EXPECT_EQ(format(r, false), c.plain) << level_name(c.level);
    EXPECT_EQ(format(r, true), c.styled) << level_name(c.level);
  }
}

TEST(LogRecord, MissingFileAndLineAndMultiLineMessage) {
  // A null file and an absent line print as unknown:0. A line feed inside the message is kept, and
  // one final line feed is added.
  Record r{Level::Info, "quorbit::zip", "first\nsecond", nullptr, std::nullopt};
  EXPECT_EQ(format(r, false), "[2024-03-05 07:08:09 INFO unknown:0] first\nsecond\n");
}

TEST(LogRecord, FormattingAppendsToTheBuffer) {
  // format_log_record appends, so earlier bytes stay in front.
  std::string out = "kept";
  Record r{Level::Warn, "t", "m", "f.cc", 1};
  format_log_record(out, r, false, fixed_time());
  EXPECT_EQ(out, "kept[2024-03-05 07:08:09 WARN f.cc:1] m\n");
}

TEST(LogRecord, LocalTimeFollowsTZ) {
  // TZ is saved and restored, and tzset rerun, because setenv changes the whole process and later
  // tests would otherwise see the shifted zone.
  const char* old = std::getenv("TZ");
  std::string saved = old ? old : "";
  // Five and a half hours east of UTC, written out so that no zone file is
  // needed: the hour and the minute both differ from UTC's.
  constexpr long kOffset = 5 * 3600 + 30 * 60;
  setenv("TZ", "XST-5:30", 1);
  tzset();
  // Reading the clock before and after bounds the moment, so the check holds even if a second
  // passes during the call.
  std::time_t before = std::time(nullptr);
  std::tm local = current_local_time();
  std::time_t after = std::time(nullptr);
  EXPECT_EQ(local.tm_gmtoff, kOffset);
  // The fields read as UTC are the moment of the call moved by the offset.
  std::tm fields = local;
  // timegm reads the local fields as if they were UTC, so the result is the real moment plus
  // kOffset.
  std::time_t shown = timegm(&fields);
  EXPECT_GE(shown, before + kOffset);
  EXPECT_LE(shown, after + kOffset);
  if (old) {
    setenv("TZ", saved.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
}

// strip_escapes drops CSI sequences, OSC sequences ended by BEL or ESC backslash, two-byte
// escapes, other C0 controls (vertical tab included), DEL and C1 controls. Tab, line feed, form
// feed and carriage return are kept. An unterminated OSC stops at a line feed and keeps it, and
// valid UTF-8 and invalid bytes pass unchanged.
TEST(LogRecord, StripEscapesRemovesSequencesAndControls) {
  struct Case {
    const char* name;
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"plain text", "abc def", "abc def"},
      {"kept white space", "a\tb\nc\fd\re", "a\tb\nc\fd\re"},
      {"styles and reset", "\x1B[1m\x1B[31mERROR\x1B[0m x", "ERROR x"},
      {"csi with parameters", "a\x1B[38;5;196mb\x1B[?25lc", "abc"},
      {"osc with bel", "a\x1B]0;title\x07" "b", "ab"},
      {"osc with string terminator", "a\x1B]8;;http://x\x1B\\link\x1B]8;;\x1B\\b", "alinkb"},
      {"unterminated osc keeps the line feed", "a\x1B]0;title\nb", "a\nb"},
      {"two-byte escape", "a\x1B" "7b\x1B" "c", "ab"},
      {"escape with intermediate", "a\x1B(Bb", "ab"},
      {"lone escape at end", "a\x1B", "a"},
      {"escape before line feed", "a\x1B\nb", "a\nb"},
      {"other c0 controls and delete", std::string("a\x00\x01\x07\x08\x0B\x7F", 7) + "b", "ab"},
      {"c1 controls", "a\xC2\x85\xC2\x9B" "31mb", "ab"},
      {"utf-8 passes", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
      {"invalid bytes pass", "a\xFF\x9B" "b", "a\xFF\x9B" "b"},
      {"non-breaking space passes", "a\xC2\xA0" "b", "a\xC2\xA0" "b"},
  };
  for (const Case& c : cases) {
    std::string out;
    strip_escapes(c.in, out);
    EXPECT_EQ(out, c.out) << c.name;
  }
}

}  // namespace
}  // namespace quorbit::log
