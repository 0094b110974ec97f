// Split archives (a.z01, ..., a.zip) as a user meets them: the volumes the
// run reads are the volumes it copies, and a set it cannot read whole is
// refused in both modes with every volume left as it was.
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

// A stored entry of zeros starts in the first volume and runs on into the
// last, so the last volume begins with zeros. The copy once found the volumes
// anew from the opened file's own name and, finding none, read every entry
// from the last volume: a rewrite put in an archive of zeroed local headers.
// Now the volumes found when the set is opened are the ones copied, and a set
// short of a volume is refused before anything is created.
TEST(SplitSets, EntriesAreCopiedFromTheVolumesFoundAtOpening) {
  const std::string zeros(200, '\0');
  const std::vector<TestEntry> entries = {{.name = "zeros", .data = zeros}};
  const BuiltArchive set = build_archive(
      entries, {.comment = "set", .split_at = local_record(entries[0]).size() - 190});

  struct Case {
    const char* name;
    std::vector<std::string> dirs;
    std::vector<std::pair<std::string, std::string>> files;  // name, bytes
    std::vector<std::pair<std::string, std::string>> links;  // name, target
    std::string archive;
    std::string error;  // "DIR/" stands for the directory; empty: rewritten
  };
  const Case cases[] = {
      {"first volume moved away", {}, {{"a.zip", set.volumes[1]}}, {}, "a.zip",
       "Error: Split archive volume not found: DIR/a.z01\n"},
      // Names of a set follow the last volume's letter case, as 7-Zip's do.
      {"last volume spelled a.Zip beside a.z01", {},
       {{"a.z01", set.volumes[0]}, {"a.Zip", set.volumes[1]}}, {}, "a.Zip",
       "Error: Split archive volume not found: DIR/a.Z01\n"},
      {"each volume a link into a directory of its own", {"disk1", "disk2"},
       {{"disk1/a.z01", set.volumes[0]}, {"disk2/a.zip", set.volumes[1]}},
       {{"a.z01", "disk1/a.z01"}, {"a.zip", "disk2/a.zip"}}, "a.zip", ""},
  };
  for (const Case& c : cases) {
    TempDir dir;
    for (const std::string& d : c.dirs) ASSERT_EQ(::mkdir(dir.file(d).c_str(), 0755), 0);
    for (const auto& [name, bytes] : c.files) write_file(dir.file(name), bytes);
    for (const auto& [name, target] : c.links)
      ASSERT_EQ(::symlink(target.c_str(), dir.file(name).c_str()), 0);
    const std::string path = dir.file(c.archive);
    if (c.error.empty()) {
      ArchiveCheck seven = check_archive(path, {.volume_set = true});
      ASSERT_TRUE(seven.ok) << c.name << ": " << seven.message;
    }
    const auto before = snapshot(dir.path());
    const std::string input = "@ zeros\nnew\n" + std::string(kBelow) + "set\n";
    RunResult r = run_scriven({"-w", path}, {.input = input});

    if (!c.error.empty()) {
      std::string error = c.error;
      error.replace(error.find("DIR/"), 4, dir.file(""));
      EXPECT_EQ(r.status, 1) << c.name;
      EXPECT_EQ(r.err, error) << c.name;
      EXPECT_TRUE(snapshot(dir.path()) == before) << c.name << ": files changed";
      continue;
    }
    ASSERT_EQ(r.status, 0) << c.name << ": " << r.err;
    ArchiveCheck check = check_archive(path, {.with_data = true});
    EXPECT_TRUE(check.ok) << c.name << ": " << check.message;
    ASSERT_EQ(check.entries.size(), 1u) << c.name;
    EXPECT_EQ(check.entries[0].comment, "new") << c.name;
    EXPECT_TRUE(check.entries[0].data == zeros) << c.name;
    // The new archive took the link's place; the volumes are as they were.
    auto after = snapshot(dir.path());
    EXPECT_TRUE(after.at("a.zip") == read_file(path)) << c.name;
    after.erase("a.zip");
    auto kept = before;
    kept.erase("a.zip");
    EXPECT_TRUE(after == kept) << c.name << ": volumes changed";
  }
}

}  // namespace
}  // namespace quorbit::test
