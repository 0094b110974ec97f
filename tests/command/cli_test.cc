// The command line as a user meets it: the help on standard output, usage
// errors on standard error, their exit statuses, colour from the environment
// and the program name taken from how the command was started.
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/process.h"
#include "support/temp_dir.h"

namespace quorbit::test {
namespace {

// Includes the trailing newline, so a match covers the whole line and not just a prefix.
const std::string kUsage = "Usage: quorbitscriven [OPTIONS] [ZIPFILE]\n";
// The help must end with this line, so the test checks that nothing is printed after the options
// list.
const std::string kLastOption = "  -h, --help              Print help\n";

// Any ESC byte counts as colour. The tests only need to know whether styling is present, not which
// styles.
bool has_escape(const std::string& text) { return text.find('\x1b') != std::string::npos; }

// With a path and -w already given, -h or --help still prints help and exits 0 with an empty
// stderr. Captured output gets no colour.
TEST(CommandLine, HelpGoesToStdoutWithStatusZero) {
  for (const char* flag : {"-h", "--help"}) {
    RunResult r = run_scriven({"a.zip", "-w", flag}, {.input = "@ unread\n"});
    EXPECT_EQ(r.status, 0) << flag;
    EXPECT_EQ(r.err, "") << flag;
    EXPECT_NE(r.out.find("\n\n" + kUsage + "\nArguments:\n"), std::string::npos) << r.out;
    ASSERT_GE(r.out.size(), kLastOption.size());
    EXPECT_EQ(r.out.substr(r.out.size() - kLastOption.size()), kLastOption);
    EXPECT_FALSE(has_escape(r.out));
  }
}

// In each case stdout stays empty. The cases show that a trailing -b is reported even after a path
// and -w, and that a repeated flag is reported before a later -h is reached.
TEST(CommandLine, UsageErrorGoesToStderrWithStatusTwo) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string err;
  };
  const Case cases[] = {
      {"suggestion", {"--vers", "missing.zip"},
       "error: unexpected argument '--vers' found\n\n"
       "  tip: a similar argument exists: '--version'\n\n"
       "Usage: quorbitscriven --version [ZIPFILE]\n\n"
       "For more information, try '--help'.\n"},
      {"missing value", {"-w", "missing.zip", "-b"},
       "error: a value is required for '--temp-path <PATH>' but none was supplied\n\n"
       "For more information, try '--help'.\n"},
      {"repeated", {"-w", "-w", "-h"},
       "error: the argument '--write' cannot be used multiple times\n\n" + kUsage +
           "\nFor more information, try '--help'.\n"},
  };
  for (const Case& c : cases) {
    RunResult r = run_scriven(c.args, {.input = "@ unread\n"});
    EXPECT_EQ(r.status, 2) << c.name;
    EXPECT_EQ(r.out, "") << c.name;
    EXPECT_EQ(r.err, c.err) << c.name;
  }
}

// The cases cover: CLICOLOR_FORCE=1 colours captured output and overrides CLICOLOR=0; a non-empty
// NO_COLOR beats the force, but an empty one is ignored; TERM and CLICOLOR=1 alone leave piped
// output plain. Help (stdout) and an error (stderr) must agree in every case.
TEST(CommandLine, ColourFollowsEnvironment) {
  struct Case {
    const char* name;
    std::map<std::string, std::optional<std::string>> env;
    bool coloured;
  };
  const Case cases[] = {
      {"forced", {{"CLICOLOR_FORCE", "1"}}, true},
      {"forced over CLICOLOR=0", {{"CLICOLOR_FORCE", "1"}, {"CLICOLOR", "0"}}, true},
      {"NO_COLOR wins", {{"CLICOLOR_FORCE", "1"}, {"NO_COLOR", "1"}}, false},
      {"empty NO_COLOR does not count", {{"CLICOLOR_FORCE", "1"}, {"NO_COLOR", ""}}, true},
      {"pipe without force", {{"TERM", "xterm"}, {"CLICOLOR", "1"}}, false},
  };
  for (const Case& c : cases) {
    RunResult help = run_scriven({"--help"}, {.env = c.env});
    EXPECT_EQ(help.status, 0) << c.name;
    EXPECT_EQ(has_escape(help.out), c.coloured) << c.name << "\n" << help.out;
    RunResult error = run_scriven({"-V"}, {.env = c.env});
    EXPECT_EQ(error.status, 2) << c.name;
    EXPECT_EQ(has_escape(error.err), c.coloured) << c.name << "\n" << error.err;
  }
  // Pins the exact bytes at the start of a forced-colour error, as a prefix match from position 0.
  RunResult forced = run_scriven({"-V"}, {.env = {{"CLICOLOR_FORCE", "1"}}});
  EXPECT_EQ(forced.err.rfind("\x1b[1m\x1b[31merror:\x1b[0m unexpected argument '\x1b[33m-V\x1b[0m' found\n", 0),
            0u)
      << forced.err;
}

// A symlink named "zn" makes argv[0] the link's path, so both help and an error usage line show
// "zn" and not the binary's own name.
TEST(CommandLine, ProgramNameComesFromTheLinkItWasStartedThrough) {
  TempDir dir;
  std::string link = dir.file("zn");
  ASSERT_EQ(::symlink(scriven_binary().c_str(), link.c_str()), 0);

  RunResult help = run_program({link, "-h"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("\nUsage: zn [OPTIONS] [ZIPFILE]\n"), std::string::npos) << help.out;

  RunResult error = run_program({link, "-w", "--bogus"});
  EXPECT_EQ(error.status, 2);
  EXPECT_NE(error.err.find("\nUsage: zn --write [ZIPFILE]\n"), std::string::npos) << error.err;
}

}  // namespace
}  // namespace quorbit::test
