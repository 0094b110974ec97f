// The command's frame as a user sees it: banner, licence, missing archives,
// archives that are no regular file, the failure report and exit statuses.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/archives.h"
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
  write_file(dir.file("probe"), "");
  const std::string single = "Failed to open existing zip file: ";
  const std::string volume = "Failed to open last split file: ";
  struct Case {
    std::string path;
    std::string message;
  };
  const Case cases[] = {
      {dir.file("pipe.zip"), volume + dir.file("pipe.zip")},
      {dir.file("pipe"), single + dir.file("pipe")},
      // The probe finds a FIFO as the first volume beside the file.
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

}  // namespace
}  // namespace quorbit::test
