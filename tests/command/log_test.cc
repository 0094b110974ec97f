// Log records as the command writes them to standard error: which records
// RUST_LOG lets through, the warnings for bad filter values, the record
// format, colour, and time zone.
#include <gtest/gtest.h>

#include <ctime>
#include <regex>

#include "support/archive_bytes.h"
#include "support/archives.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace quorbit::test {
namespace {

// The report that ends standard error for every run without an archive path; tests compare each
// run's last line, with its line feed added back, against it.
const std::string kNoArchiveReport =
    "Error: quorbitscriven error: Invalid command arguments (need to specify zip file)\n";
// "[", local time, a blank, the level, a blank, project-relative source
// file ":" line "] ".
const std::string kPrefix = R"(\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d (ERROR|WARN|INFO|DEBUG) src/[a-z_/]+\.cc:[0-9]+\] )";

// Splits at line feeds, dropping them. A final line feed adds no empty element, but an inner blank
// line does: "a\n\nb\n" gives {"a", "", "b"}, "a" gives {"a"}, and empty text gives an empty
// vector.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  size_t from = 0;
  while (from < text.size()) {
    size_t nl = text.find('\n', from);
    // A last line without a line feed runs to the end of the text, and `from` then passes the
    // size, which ends the loop.
    if (nl == std::string::npos) nl = text.size();
    out.push_back(text.substr(from, nl - from));
    from = nl + 1;
  }
  return out;
}

// The whole line must match the record prefix followed by anything. Group 1 is the level and group
// 2 the message, which only has to start with `message`, so trailing text such as an argument dump
// still matches.
bool is_record(const std::string& line, const std::string& level, const std::string& message) {
  std::smatch m;
  return std::regex_match(line, m, std::regex(kPrefix + "(.*)")) && m[1] == level &&
         m[2].str().starts_with(message);
}

TEST(Logging, NoArchiveLogsAnErrorBeforeTheReport) {
  RunResult r = run_scriven({}, {.env = {{"RUST_LOG", "error"}}});
  EXPECT_EQ(r.status, 1);
  std::vector<std::string> got = lines(r.err);
  // Exactly two lines: one error record, then the report; the `ends_with` check below also proves
  // that nothing follows the message.
  ASSERT_EQ(got.size(), 2u) << r.err;
  EXPECT_TRUE(is_record(got[0], "ERROR", "Zip file not specified!")) << got[0];
  EXPECT_TRUE(got[0].ends_with("] Zip file not specified!")) << got[0];
  EXPECT_EQ(got[1] + "\n", kNoArchiveReport);
}

TEST(Logging, MissingArchiveLogsItsPath) {
  TempDir dir;
  std::string path = dir.file("absent.zip");
  RunResult r = run_scriven({path}, {.env = {{"RUST_LOG", "error"}}});
  EXPECT_EQ(r.status, 1);
  std::vector<std::string> got = lines(r.err);
  ASSERT_EQ(got.size(), 2u) << r.err;
  EXPECT_TRUE(is_record(got[0], "ERROR", "Zip file not found: " + path)) << got[0];
  EXPECT_TRUE(got[0].ends_with("] Zip file not found: " + path)) << got[0];
}

// The run without archive logs a debug record of its arguments, then an
// error record.
TEST(Logging, FilterValuesDecideWhichRecordsAppear) {
  // `debug` and `error` say which of the two records must appear. When both appear, the debug
  // record comes first, and no other record may appear.
  struct Case {
    const char* name;
    std::optional<std::string> rust_log;
    bool debug;
    bool error;
  };
  // Among these cases, level names match whatever their case, a target matches by character
  // prefix, the longest matching prefix decides, and a message pattern drops records whose text it
  // does not find: "specified" keeps only the error, "^Parsed" only the debug record.
  const Case cases[] = {
      {"unset", std::nullopt, false, false},
      {"not UTF-8 counts as unset", std::string("debug,\xFF"), false, false},
      {"empty gives errors only", "", false, true},
      {"off", "off", false, false},
      {"debug", "debug", true, true},
      {"Debug", "Debug", true, true},
      {"DEBUG", "DEBUG", true, true},
      {"info", "info", false, true},
      {"library target alone silences the command", "quorbit::zip=debug", false, false},
      {"command target", "warn,quorbit::scriven=debug", true, true},
      {"character prefix of the target", "quorbit::scr=debug", true, true},
      {"blank before equals is part of the target", "quorbit::scriven = debug", false, false},
      {"number is a target", "4", false, false},
      {"longest prefix wins", "debug,quorbit::scriven=error", false, true},
      {"message pattern", "debug/specified", false, true},
      {"message pattern on debug text", "debug/^Parsed", true, false},
  };
  for (const Case& c : cases) {
    RunResult r = run_scriven({}, {.env = {{"RUST_LOG", c.rust_log}}});
    EXPECT_EQ(r.status, 1) << c.name;
    std::vector<std::string> got = lines(r.err);
    // The report is always the last line. Once it is popped, only log records remain to be
    // counted.
    ASSERT_FALSE(got.empty()) << c.name;
    EXPECT_EQ(got.back() + "\n", kNoArchiveReport) << c.name;
    got.pop_back();
    size_t i = 0;
    if (c.debug) {
      ASSERT_GT(got.size(), i) << c.name << "\n" << r.err;
      EXPECT_TRUE(is_record(got[i++], "DEBUG", "Parsed arguments: ")) << c.name << "\n" << r.err;
    }
    if (c.error) {
      ASSERT_GT(got.size(), i) << c.name << "\n" << r.err;
      EXPECT_TRUE(is_record(got[i++], "ERROR", "Zip file not specified!")) << c.name << "\n" << r.err;
    }
    // Any record beyond the expected ones fails the case.
    EXPECT_EQ(got.size(), i) << c.name << "\n" << r.err;
  }
}

TEST(Logging, WarningsForBadFilterValuesComeFirst) {
  struct Case {
    const char* name;
    std::string rust_log;
    std::vector<std::string> args;
    std::string warnings;
    int status;
    std::string rest_start;  // what follows the warnings on standard error
  };
  // Each warning names the rejected piece as it stands after trimming ('nope' from " nope "). An
  // empty `rest_start` means nothing may follow the warnings on standard error.
  const Case cases[] = {
      {"bad level, then a usage error", "quorbit::zip=loud", {"-V"},
       "warning: invalid logging spec 'loud', ignoring it\n", 2, "error: "},
      {"too many slashes, then help", "a/b/c", {"-h"},
       "warning: invalid logging spec 'a/b/c' (too many '/'s), ignoring it\n", 0, ""},
      {"two equals and a bad level, in order", "a=b=c,x= nope ", {"-h"},
       "warning: invalid logging spec 'a=b=c', ignoring it\n"
       "warning: invalid logging spec 'nope', ignoring it\n",
       0, ""},
      {"no directive left: errors are logged", "quorbit::zip=loud", {},
       "warning: invalid logging spec 'loud', ignoring it\n", 1, "["},
  };
  for (const Case& c : cases) {
    RunResult r = run_scriven(c.args, {.env = {{"RUST_LOG", c.rust_log}}});
    EXPECT_EQ(r.status, c.status) << c.name;
    ASSERT_TRUE(r.err.starts_with(c.warnings)) << c.name << "\n" << r.err;
    std::string rest = r.err.substr(c.warnings.size());
    EXPECT_TRUE(rest.starts_with(c.rest_start)) << c.name << "\n" << r.err;
    if (c.rest_start.empty()) {
      EXPECT_EQ(rest, "") << c.name;
    }
  }
}

TEST(Logging, BadPatternWarnsAndDirectivesStillApply) {
  RunResult r = run_scriven({}, {.env = {{"RUST_LOG", "debug/(unclosed"}}});
  std::vector<std::string> got = lines(r.err);
  // Four lines: the warning, then both records, because the level "debug" still applies without
  // the pattern, then the report.
  ASSERT_EQ(got.size(), 4u) << r.err;
  EXPECT_TRUE(got[0].starts_with("warning: invalid regex filter - ")) << got[0];
  EXPECT_TRUE(got[0].ends_with(", ignoring it")) << got[0];
  EXPECT_TRUE(is_record(got[1], "DEBUG", "Parsed arguments: ")) << got[1];
  EXPECT_TRUE(is_record(got[2], "ERROR", "Zip file not specified!")) << got[2];
}

// Three records of a rewrite carry a 65,535-byte comment: the input, the
// comment map and the entry's new comment. A matcher that tries each start
// in turn spends minutes on the two the pattern does not match; under a CPU
// limit such a run is killed.
TEST(Logging, MessagePatternOnALongCommentDoesNotStallTheRun) {
  TempDir dir;
  const std::string path = dir.file("long.zip");
  // 65,535 bytes is the largest comment the 16-bit length field of a ZIP entry can hold.
  const std::string comment(65535, 'a');
  write_file(path, build_archive({{.name = "a.txt", .data = "x", .comment = comment}}).bytes);
  const RunResult listing = run_scriven({path});
  ASSERT_EQ(listing.status, 0) << listing.err;
  // The listing is fed back unchanged as the rewrite's input. prlimit caps the run at ten seconds
  // of CPU, so a stalling matcher ends in a killed process and a nonzero status. Only the record
  // containing "new_comments" matches the pattern.
  RunResult r = run_program({find_program("prlimit"), "--cpu=10", scriven_binary(), "-w", path},
                            {.input = listing.out,
                             .env = {{"RUST_LOG", "debug/(.|\\n)*new_comments"}}});
  EXPECT_EQ(r.status, 0) << r.err.substr(0, 1000);
  std::vector<std::string> got = lines(r.err);
  ASSERT_EQ(got.size(), 1u) << r.err.substr(0, 1000);
  // Its head only: the test's own matcher would recurse through the comment.
  const std::string head = got[0].substr(0, 200);
  EXPECT_TRUE(is_record(head, "DEBUG", "file a.txt found in comment map, new_comments: ")) << head;
  // `ends_with` needs no regex, so the full 65,535-byte comment can be checked without the
  // recursion noted above.
  EXPECT_TRUE(got[0].ends_with("] file a.txt found in comment map, new_comments: " + comment));
}

TEST(Logging, StyleFollowsRustLogStyleAndTheColourRule) {
  struct Case {
    const char* name;
    std::map<std::string, std::optional<std::string>> env;
    bool color;
  };
  // "Always" with a capital counts as auto and so gives no colour into a pipe. NO_COLOR overrides
  // CLICOLOR_FORCE, and an explicit "never" overrides CLICOLOR_FORCE too.
  const Case cases[] = {
      {"always into a pipe", {{"RUST_LOG_STYLE", "always"}}, true},
      {"never despite forced colour", {{"RUST_LOG_STYLE", "never"}, {"CLICOLOR_FORCE", "1"}}, false},
      {"auto into a pipe", {{"RUST_LOG_STYLE", "auto"}}, false},
      {"capitals mean auto", {{"RUST_LOG_STYLE", "Always"}}, false},
      {"auto with forced colour", {{"CLICOLOR_FORCE", "1"}}, true},
      {"NO_COLOR beats forced colour", {{"CLICOLOR_FORCE", "1"}, {"NO_COLOR", "1"}}, false},
  };
  for (const Case& c : cases) {
    // The const case's map is copied so that RUST_LOG can be added to it.
    auto env = c.env;
    env["RUST_LOG"] = "error";
    RunResult r = run_scriven({}, {.env = env});
    std::vector<std::string> got = lines(r.err);
    ASSERT_EQ(got.size(), 2u) << c.name << "\n" << r.err;
    if (c.color) {
      // Colour shows as bold red escapes around the level name, followed by a reset.
      EXPECT_NE(got[0].find(" \x1B[1m\x1B[31mERROR\x1B[0m src/"), std::string::npos)
          << c.name << "\n" << got[0];
    } else {
      EXPECT_EQ(got[0].find('\x1B'), std::string::npos) << c.name;
      EXPECT_TRUE(is_record(got[0], "ERROR", "Zip file not specified!")) << c.name;
    }
  }
}

TEST(Logging, EscapesInMessagesAreRemovedOnlyWithoutColour) {
  TempDir dir;
  // The file name holds an ESC sequence and a BEL. Without colour both are stripped from the
  // logged path, leaving "red.zip"; with colour forced on, the path is logged exactly as given.
  std::string path = dir.file("\x1B[31mred\x07.zip");
  RunResult plain = run_scriven({path}, {.env = {{"RUST_LOG", "error"}, {"RUST_LOG_STYLE", "never"}}});
  std::vector<std::string> got = lines(plain.err);
  ASSERT_EQ(got.size(), 2u) << plain.err;
  EXPECT_EQ(got[0].find_first_of("\x1B\x07"), std::string::npos) << got[0];
  EXPECT_TRUE(got[0].ends_with("] Zip file not found: " + dir.path() + "/red.zip")) << got[0];

  RunResult styled = run_scriven({path}, {.env = {{"RUST_LOG", "error"}, {"RUST_LOG_STYLE", "always"}}});
  EXPECT_NE(styled.err.find("Zip file not found: " + path + "\n"), std::string::npos) << styled.err;
}

// Formats `t` as UTC after adding the zone's offset, which gives the wall-clock text expected in
// that zone. For example, an offset of 3 × 3600 turns 12:00:00 UTC into "15:00:00".
std::string stamp(std::time_t t, long offset_seconds) {
  t += offset_seconds;
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  return buf;
}

TEST(Logging, TimestampIsLocalTimeInTheZoneTZNames) {
  struct Case {
    const char* tz;
    long offset_seconds;
  };
  // POSIX zone strings count hours west of UTC.
  const Case cases[] = {{"UTC", 0}, {"XYZ-3", 3 * 3600}, {"ABC+5:30", -(5 * 3600 + 1800)}};
  for (const Case& c : cases) {
    std::time_t before = std::time(nullptr);
    RunResult r = run_scriven({}, {.env = {{"RUST_LOG", "error"}, {"TZ", c.tz}}});
    std::time_t after = std::time(nullptr);
    std::smatch m;
    ASSERT_TRUE(std::regex_search(r.err, m, std::regex(R"(^\[([0-9: -]{19}) ERROR )"))) << r.err;
    // The zero-padded, fixed-width format sorts as text in time order, so the logged stamp must
    // fall between the stamps for the clock readings taken before and after the run.
    EXPECT_GE(m[1].str(), stamp(before, c.offset_seconds)) << c.tz;
    EXPECT_LE(m[1].str(), stamp(after, c.offset_seconds)) << c.tz;
  }
}

}  // namespace
}  // namespace quorbit::test
