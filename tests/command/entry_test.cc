// The command's frame as a user sees it: banner, licence, missing archives,
// the failure report and exit statuses.
#include <gtest/gtest.h>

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

}  // namespace
}  // namespace quorbit::test
