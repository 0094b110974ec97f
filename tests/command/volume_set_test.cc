// Split archives (a.z01, ..., a.zip) as a user meets them: a set it cannot
// read whole is refused in both modes with every volume left as it was.
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/archive_bytes.h"
#include "support/check_archive.h"
#include "support/listing.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace quorbit::test {
namespace {

// Every file below `dir` (links as their targets' names), with its bytes.
std::map<std::string, std::string> snapshot(const std::string& dir) {
  std::map<std::string, std::string> files;
  for (const std::string& name : list_dir(dir)) {
    const std::string path = dir + "/" + name;
    struct stat st{};
    if (::lstat(path.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      for (auto& [inner, bytes] : snapshot(path)) files[name + "/" + inner] = std::move(bytes);
    } else if (S_ISLNK(st.st_mode)) {
      char target[4096];
      const ssize_t n = ::readlink(path.c_str(), target, sizeof target);
      files[name] = "-> " + std::string(target, n > 0 ? static_cast<size_t>(n) : 0);
    } else {
      files[name] = read_file(path);
    }
  }
  return files;
}

// The central directory starts in a.z02, whose two records 7-Zip reads with
// the four in a.zip. Reading a.zip alone found four entries, and a rewrite
// replaced the set with a four-entry archive.
TEST(SplitSets, DirectoryStartingInAnEarlierVolumeIsRefusedInBothModes) {
  TempDir dir;
  const std::vector<std::string> volumes = directory_across_volumes();
  write_file(dir.file("a.z01"), volumes[0]);
  write_file(dir.file("a.z02"), volumes[1]);
  write_file(dir.file("a.zip"), volumes[2]);
  ArchiveCheck seven = check_archive(dir.file("a.zip"), {.volume_set = true});
  ASSERT_TRUE(seven.ok) << seven.message;

  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string input;
  };
  const Case cases[] = {
      {"listing", {dir.file("a.zip")}, ""},
      {"listing from the first volume's name", {dir.file("a.z01")}, ""},
      {"rewrite", {"-w", dir.file("a.zip")}, std::string(kBelow) + "a set of six\n"},
  };
  const auto before = snapshot(dir.path());
  for (const Case& c : cases) {
    RunResult r = run_scriven(c.args, {.input = c.input});
    EXPECT_EQ(r.status, 1) << c.name;
    EXPECT_EQ(r.out, "") << c.name;
    EXPECT_EQ(r.err,
              "Error: Central directory starts on disk 1, not on the last disk 2: a split archive "
              "whose directory spans volumes is not supported\n")
        << c.name;
    EXPECT_TRUE(snapshot(dir.path()) == before) << c.name << ": files changed";
  }
}

}  // namespace
}  // namespace quorbit::test
