// Split archives (a.z01, ..., a.zip) as a user meets them: the volumes the
// run reads are the volumes it copies, and a set it cannot read whole is
// refused in both modes with every volume left as it was.
#include <sys/stat.h>
#include <unistd.h>

#include <iostream>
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

// Three entries, one starting each volume of a.z01 a.z02 a.zip.
const std::vector<TestEntry>& three_volume_entries() {
  static const std::vector<TestEntry> entries = {
      {.name = "one.txt", .data = "first"},
      {.name = "two.txt", .data = "other", .comment = "second"},
      {.name = "three.txt", .data = "the last volume's"}};
  return entries;
}

// A second volume that is a link to the first gave its bytes twice: the
// rewrite wrote two.txt's record over one.txt's local header and data.
// Volumes that are one file are refused before any file is created (the
// directory for the temporary file does not even exist), as entries that
// share bytes are.
TEST(SplitSets, VolumesThatAreOneFileAreRefusedBeforeAnythingIsCreated) {
  const std::vector<std::string> volumes = entry_per_volume(three_volume_entries(), "three");
  struct Case {
    const char* name;
    int (*link)(const char*, const char*);  // makes a.z02 from a.z01; null: its own file
  };
  const Case cases[] = {
      {"three files", nullptr},
      {"second volume a symbolic link to the first", ::symlink},
      {"second volume a hard link to the first", ::link},
  };
  for (const Case& c : cases) {
    TempDir dir;
    write_file(dir.file("a.z01"), volumes[0]);
    if (c.link) {
      ASSERT_EQ(c.link(c.link == ::symlink ? "a.z01" : dir.file("a.z01").c_str(),
                       dir.file("a.z02").c_str()),
                0)
          << c.name;
    } else {
      write_file(dir.file("a.z02"), volumes[1]);
    }
    write_file(dir.file("a.zip"), volumes[2]);
    const std::string path = dir.file("a.zip");
    const std::string input = "@ two.txt\nchanged\n" + std::string(kBelow) + "three\n";
    if (!c.link) {
      ArchiveCheck seven = check_archive(path, {.volume_set = true});
      ASSERT_TRUE(seven.ok) << seven.message;
      RunResult r = run_scriven({"-w", path}, {.input = input});
      ASSERT_EQ(r.status, 0) << r.err;
      ArchiveCheck check = check_archive(path, {.with_data = true});
      ASSERT_TRUE(check.ok) << check.message;
      ASSERT_EQ(check.entries.size(), 3u);
      for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(check.entries[i].name, three_volume_entries()[i].name);
        EXPECT_EQ(check.entries[i].data, three_volume_entries()[i].data);
      }
      EXPECT_EQ(check.entries[1].comment, "changed");
      continue;
    }
    const auto before = snapshot(dir.path());
    RunResult r = run_scriven({"-w", "-b", dir.file("missing"), path}, {.input = input});
    EXPECT_EQ(r.status, 1) << c.name;
    EXPECT_EQ(r.err, "Error: Split archive volumes " + dir.file("a.z01") + " and " +
                         dir.file("a.z02") + " are the same file\n")
        << c.name;
    EXPECT_TRUE(snapshot(dir.path()) == before) << c.name << ": files changed";
  }
}

// A volume that cannot be read said only that the file spans volumes, which
// sent the user the wrong way: the volume and the platform's error follow
// as causes. An archive that is one file spans no volumes: there the entry
// whose bytes run past the end is named. Each is found before any file is
// created.
TEST(SplitSets, BytesThatCannotBeReadSayWhy) {
  const std::vector<std::string> volumes = entry_per_volume(three_volume_entries());
  // One file whose last entry's name length points past its end.
  BuiltArchive one_file = build_archive(three_volume_entries());
  one_file.bytes.replace(one_file.local_offsets[2] + 26, 2, le16(0xFFFF));
  const std::string fixed =
      "Error: Cannot copy from split archive: file spans multiple volumes. This is a limitation "
      "when copying from split archives. Please extract the file first or use a single ZIP "
      "file.\n\nCaused by:\n";
  enum class Run { Unprivileged, Traced, Plain };
  struct Case {
    const char* name;
    bool set;
    Run run;
    std::vector<std::string> inject;  // strace's options, "DIR/" standing for the directory
    std::string err;
  };
  const Case cases[] = {
      {"second volume the user may not read", true, Run::Unprivileged, {},
       fixed + "    0: Failed to open split file: DIR/a.z02\n"
               "    1: Permission denied (os error 13)\n"},
      {"second volume fails to open", true, Run::Traced,
       {"-P", "DIR/a.z02", "-e", "inject=openat:error=EIO"},
       fixed + "    0: Failed to open split file: DIR/a.z02\n"
               "    1: Input/output error (os error 5)\n"},
      {"second volume fails to read", true, Run::Traced,
       {"-P", "DIR/a.z02", "-e", "inject=pread64:error=EIO"},
       fixed + "    0: Failed to read split file: DIR/a.z02\n"
               "    1: Input/output error (os error 5)\n"},
      {"one file, a name running past its end", false, Run::Plain, {},
       "Error: entry \"three.txt\" runs past the end of the archive\n"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    auto in_dir = [&](std::string text) {
      for (size_t at; (at = text.find("DIR/")) != std::string::npos;)
        text.replace(at, 4, dir.file(""));
      return text;
    };
    if (c.set) {
      write_file(dir.file("a.z01"), volumes[0]);
      write_file(dir.file("a.z02"), volumes[1]);
      write_file(dir.file("a.zip"), volumes[2]);
      ASSERT_EQ(::chmod(dir.file("a.z02").c_str(), 0600), 0);
    } else {
      write_file(dir.file("a.zip"), one_file.bytes);
    }
    const std::string path = dir.file("a.zip");
    const std::vector<std::string> args = {"-w", "-b", dir.file("missing"), path};
    const RunOptions options = {.input = "@ two.txt\nchanged\n"};
    const auto before = snapshot(dir.path());
    std::optional<RunResult> r;
    if (c.run == Run::Unprivileged) {
      r = run_unprivileged(dir, args, options);
    } else if (c.run == Run::Traced) {
      std::vector<std::string> inject;
      for (const std::string& option : c.inject) inject.push_back(in_dir(option));
      r = run_scriven_traced(inject, args, options);
    } else {
      r = run_scriven(args, options);
    }
    if (!r) {
      std::cout << "skipped: " << c.name << ": cannot be arranged here\n";
      continue;
    }
    EXPECT_EQ(r->status, 1) << c.name;
    EXPECT_EQ(r->err, in_dir(c.err)) << c.name;
    EXPECT_TRUE(snapshot(dir.path()) == before) << c.name << ": files changed";
  }
}

}  // namespace
}  // namespace quorbit::test
