/*
 * Checks two parts of the archive rewrite: collect_entry_names on a built archive, and
 * rewrite_archive failing without changing the original. Archives come from build_archive or
 * make_fixture inside a TempDir. The rewrite tests keep the original bytes first so they can
 * compare them afterwards and check that no stray file is left in the directory.
 */
#include "scriven/rewrite.h"
#include "scriven/plan.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "support/archives.h"
#include "support/archive_bytes.h"
#include "support/temp_dir.h"

namespace quorbit::scriven {
namespace {

using test::list_dir;
using test::OtherFileSystemDir;
using test::read_file;
using test::TempDir;

// Names come back in stored order with duplicates kept and invalid bytes replaced by fffd as the
// table shows: two for the bad row, one for the cut row, three for the sur row.
TEST(CollectEntryNames, NamesAsListedInStoredOrder) {
  const std::string fffd = "\xEF\xBF\xBD";
  struct Case {
    std::string stored;
    std::string listed;
  };
  const Case cases[] = {
      {"b.txt", "b.txt"},
      {"a.txt", "a.txt"},
      {"b.txt", "b.txt"},  // duplicates stay
      {"caf\xC3\xA9/", "caf\xC3\xA9/"},
      {"bad\xFF\xFE" "end", "bad" + fffd + fffd + "end"},
      {"cut\xE2\x82", "cut" + fffd},
      {"sur\xED\xA0\x80", "sur" + fffd + fffd + fffd},
      {"", ""},
  };
  std::vector<test::TestEntry> entries;
  for (const Case& c : cases) entries.push_back({.name = c.stored, .data = "x"});
  TempDir dir;
  test::write_file(dir.file("names.zip"), test::build_archive(entries).bytes);
  auto archive = zip::ZipArchive::open(dir.file("names.zip"));
  ASSERT_TRUE(archive) << archive.error().message();
  std::vector<std::string> names = collect_entry_names(*archive);
  ASSERT_EQ(names.size(), std::size(cases));
  for (size_t i = 0; i < names.size(); ++i) EXPECT_EQ(names[i], cases[i].listed) << i;
}

// Pointing rewrite_archive at a temporary directory on another file system makes the final rename
// fail with a cross-device error, after the new archive is fully written.
TEST(RewriteArchive, FailedRenameKeepsTheTemporaryFileUntilTheErrorIsReleased) {
  TempDir dir;
  OtherFileSystemDir other(dir.path());
  if (other.path.empty()) GTEST_SKIP() << "no second file system at /dev/shm";
  std::string path = test::make_fixture(dir, "example");
  std::string before = read_file(path);

  CommentMap map;
  map.set_entry("a.txt", "new");
  {
    auto result = rewrite_archive(path, other.path, map);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(),
              "failed to persist temporary file: Invalid cross-device link (os error 18)");
    ASSERT_EQ(result.error().causes().size(), 1u);
    // The complete new archive waits in the temporary directory while the
    // failure is reported.
    std::vector<std::string> waiting = list_dir(other.path);
    ASSERT_EQ(waiting.size(), 1u);
    // rfind at position 0 only matches at the start, so this checks that the waiting file's name
    // begins with .tmp.
    EXPECT_EQ(waiting[0].rfind(".tmp", 0), 0u);
    std::string bytes = read_file(other.path + "/" + waiting[0]);
    EXPECT_NE(bytes.find("new"), std::string::npos);
  }
  // Once the result leaves its scope, the error no longer keeps the temporary file, which is then
  // gone.
  EXPECT_EQ(list_dir(other.path), std::vector<std::string>{});
  EXPECT_EQ(read_file(path), before);
  EXPECT_EQ(list_dir(dir.path()), std::vector<std::string>{"example.zip"});
}

// Every map name missing from the archive is reported in the map's order before any writing
// starts. a.txt exists, so it stays out of the message, and neither the archive nor its directory
// changes.
TEST(RewriteArchive, UnknownNamesAreAllNamedBeforeAnythingIsCopied) {
  TempDir dir;
  std::string path = test::make_fixture(dir, "example");
  std::string before = read_file(path);
  CommentMap map;
  map.set_entry("zeta", "");
  map.set_entry("a.txt", "kept out");
  map.set_entry("alpha", "");
  map.set_archive_comment("x");
  auto result = rewrite_archive(path, std::nullopt, map);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(),
            "quorbitscriven error: Invalid comment format (following entries not found in zip "
            "file: zeta, alpha)");
  EXPECT_EQ(read_file(path), before);
  EXPECT_EQ(list_dir(dir.path()), std::vector<std::string>{"example.zip"});
}

}  // namespace
}  // namespace quorbit::scriven
