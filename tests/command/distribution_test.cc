// What a user gets besides the built command: the install rule and the
// LICENSE file.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "support/process.h"
#include "support/temp_dir.h"

namespace quorbit::test {
namespace {

// Passes only when the LICENSE file in the source tree equals, byte for byte, what `-L` writes to
// standard output; the failure message gives the command that makes them equal again.
TEST(Distribution, LicenseFileIsWhatTheCommandPrints) {
  RunResult r = run_scriven({"-L"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(read_file(std::string(QUORBIT_SOURCE_DIR) + "/LICENSE") == r.out)
      << "regenerate it: quorbitscriven -L > LICENSE";
}

TEST(Distribution, InstallPutsTheCommandInThePrefixBin) {
  TempDir dir;
  // DESTDIR is removed from the child's environment, so an inherited value cannot make `cmake
  // --install` put the files below another root than the temporary prefix.
  RunResult install =
      run_program({QUORBIT_CMAKE, "--install", QUORBIT_BUILD_DIR, "--prefix", dir.path()},
                  {.env = {{"DESTDIR", std::nullopt}}});
  ASSERT_EQ(install.status, 0) << install.out << install.err;
  const std::string installed = dir.file("bin/quorbitscriven");
  struct stat st{};
  ASSERT_EQ(::stat(installed.c_str(), &st), 0) << install.out;
  // The installed file must be a regular file with the owner's execute bit set.
  EXPECT_TRUE(S_ISREG(st.st_mode) && (st.st_mode & S_IXUSR));
  RunResult version = run_program({installed, "-v"});
  EXPECT_EQ(version.status, 0);
  // The installed copy must print the same banner as the binary under test, which shows this build
  // was the one copied.
  EXPECT_EQ(version.out, run_scriven({"-v"}).out);
}

}  // namespace
}  // namespace quorbit::test
