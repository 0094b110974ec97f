// The command's frame as a user sees it: banner, licence, missing archives,
// archives that are no regular file, closed standard descriptors, the failure
// report and exit statuses.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/archives.h"
#include "support/check_archive.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace quorbit::test {
namespace {

const std::string kBannerStart = "QuorbitScriven 1.0.0 (";

TEST(Entry, VersionWinsOverEverythingElse) {
  for (auto args : std::vector<std::vector<std::string>>{
           {"-v"}, {"--version"}, {"-v", "-L"}, {"-v", "-w"}, {"-v", "/no/such/archive.zip"}}) {
    RunResult r = run_scriven(args, {.input = "@ unread\n"});
    EXPECT_EQ(r.status, 0) << args[0];
    EXPECT_EQ(r.out.rfind(kBannerStart, 0), 0u) << r.out;
    ASSERT_FALSE(r.out.empty());
    EXPECT_EQ(r.out.back(), '\n');
    EXPECT_EQ(r.out.find('\n'), r.out.size() - 1) << "banner is one line";
    EXPECT_EQ(r.err, "");
  }
}

TEST(Entry, LicenseWithMissingArchive) {
  RunResult r = run_scriven({"-L", "/no/such/archive.zip"});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("MIT License"), std::string::npos);
  EXPECT_NE(r.out.find("the Quorbit authors"), std::string::npos);
  EXPECT_EQ(r.err, "");
}

TEST(Entry, MissingArchivePath) {
  RunResult r = run_scriven({});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Error: quorbitscriven error: Invalid command arguments (need to specify zip file)\n");
}

TEST(Entry, UnreachableArchivePaths) {
  TempDir dir;
  std::string bad_utf8 = dir.file("caf\xE9.zip");
  struct Case {
    std::string path;
    std::string shown;
  };
  const Case cases[] = {
      {dir.file("missing.zip"), dir.file("missing.zip")},
      {dir.file("missing/below.zip"), dir.file("missing/below.zip")},
      {bad_utf8, dir.file("caf\xEF\xBF\xBD.zip")},
  };
  for (const Case& c : cases) {
    RunResult r = run_scriven({"-w", c.path}, {.input = "@ x\n"});
    EXPECT_EQ(r.status, 1) << c.path;
    EXPECT_EQ(r.err, "Error: quorbitscriven error: Not found (" + c.shown + ")\n");
  }
}

// A FIFO would block its open until a writer came along; a device cannot be
// an archive either. Both modes refuse them at the open, without waiting.
TEST(Entry, ArchiveThatIsNoRegularFileIsRefusedWithoutWaiting) {
  TempDir dir;
  for (const char* fifo : {"pipe.zip", "pipe", "probe.z01"})
    ASSERT_EQ(::mkfifo(dir.file(fifo).c_str(), 0644), 0) << fifo;
  ASSERT_EQ(::symlink("/dev/null", dir.file("null.zip").c_str()), 0);
  ASSERT_EQ(::mkdir(dir.file("probe").c_str(), 0755), 0);
  const std::string single = "Failed to open existing zip file: ";
  const std::string volume = "Failed to open last split file: ";
  struct Case {
    std::string path;
    std::string message;
  };
  const Case cases[] = {
      {dir.file("pipe.zip"), volume + dir.file("pipe.zip")},
      {dir.file("pipe"), single + dir.file("pipe")},
      // A base name that is no file (here a directory) names the set
      // beside it, whose first volume is a FIFO.
      {dir.file("probe"), volume + dir.file("probe.z01")},
      {"/dev/null", single + "/dev/null"},
      {dir.file("null.zip"), volume + dir.file("null.zip")},
  };
  // Only a guard against a hang failing the test slowly: a refusal is
  // immediate.
  const std::string timeout = find_program("timeout");
  for (const Case& c : cases) {
    for (const std::vector<std::string>& mode :
         std::vector<std::vector<std::string>>{{}, {"-w"}}) {
      std::vector<std::string> argv = {timeout, "-s", "KILL", "20", scriven_binary()};
      argv.insert(argv.end(), mode.begin(), mode.end());
      argv.push_back(c.path);
      RunResult r = run_program(argv, {.input = "@ a.txt\nx\n"});
      const std::string what = c.path + (mode.empty() ? " listed" : " written");
      EXPECT_EQ(r.status, 1) << what;
      EXPECT_EQ(r.out, "") << what;
      EXPECT_EQ(r.err, "Error: " + c.message + "\n\nCaused by:\n    not a regular file\n") << what;
      if (HasFailure()) return;
    }
  }
  EXPECT_EQ(list_dir(dir.path()),
            (std::vector<std::string>{"null.zip", "pipe", "pipe.zip", "probe", "probe.z01"}));
}

// A closed standard descriptor must not pass its number on to the archive or
// the temporary file: log records and the listing would go into them. Each
// run logs everything it can.
TEST(Entry, ClosedStandardDescriptorsReceiveNothingOfTheArchive) {
  struct Case {
    const char* name;
    bool write;
    bool close_in, close_out, close_err;
    int status;
    bool rewritten;  // else the archive is left as it was
  };
  const Case cases[] = {
      {"write, error closed", true, false, false, true, 0, true},
      {"write, output and error closed", true, false, true, true, 0, true},
      // No input is empty input, which is refused.
      {"write, all closed", true, true, true, true, 1, false},
      {"write, input closed", true, true, false, false, 1, false},
      {"list, output closed", false, false, true, false, 0, false},
      {"list, error closed", false, false, false, true, 0, false},
      {"list, all closed", false, true, true, true, 0, false},
  };
  // What the rewrite gives with every descriptor open.
  std::string rewritten;
  {
    TempDir dir;
    const std::string path = make_fixture(dir, "example");
    ASSERT_EQ(run_scriven({"-w", path}, {.input = "@ a.txt\nnew\n"}).status, 0);
    rewritten = read_file(path);
  }
  for (const Case& c : cases) {
    TempDir dir;
    const std::string path = make_fixture(dir, "example");
    const std::string before = read_file(path);
    std::vector<std::string> args = {path};
    if (c.write) args.insert(args.begin(), "-w");
    RunResult r = run_scriven(args, {.input = "@ a.txt\nnew\n",
                                     .close_stdin = c.close_in,
                                     .close_stdout = c.close_out,
                                     .close_stderr = c.close_err,
                                     .env = {{"RUST_LOG", "debug"}}});
    EXPECT_EQ(r.status, c.status) << c.name << ": " << r.err;
    EXPECT_EQ(list_dir(dir.path()), std::vector<std::string>{"example.zip"}) << c.name;
    if (c.rewritten) {
      EXPECT_TRUE(read_file(path) == rewritten) << c.name << ": other bytes than a rewrite gives";
      ArchiveCheck check = check_archive(path);
      EXPECT_TRUE(check.ok) << c.name << ": " << check.message;
      ASSERT_FALSE(check.entries.empty()) << c.name;
      EXPECT_EQ(check.entries[0].comment, "new") << c.name;
    } else {
      EXPECT_TRUE(read_file(path) == before) << c.name << ": the archive changed";
    }
    if (!c.close_out && !c.write) {
      EXPECT_TRUE(r.out == expected_listing(path)) << c.name;
    }
    if (c.write && !c.close_err && c.status == 1) {
      EXPECT_TRUE(r.err.ends_with(
          "Error: quorbitscriven error: Invalid comment format (unexpected input)\n"))
          << c.name << ": " << r.err;
    }
  }
}

}  // namespace
}  // namespace quorbit::test
