/*
 * Tests that opening a path picks between the split-set road and the single-file road, and which
 * file each road reads. They also check the messages and causes that failures carry, and the debug
 * records each road writes. Each test writes archives from the support helpers into a fresh
 * TempDir, then checks headers, comments, disks or errors. The logging test turns records on
 * through environment variables, captures stderr while the open runs, and turns the filter back to
 * "off" afterwards.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <optional>

#include "utils/log/setup.h"
#include "support/temp_dir.h"
#include "zip/archive.h"
#include "support/archive_bytes.h"
#include "support/archives.h"

namespace quorbit::zip {
namespace {

using namespace quorbit::test;
using quorbit::test::TempDir;
using quorbit::test::write_file;

// Built once on first call as a function-local static and shared by every road case: three entries
// and the comment "archive note", which each successful open must report.
const std::string& valid_archive() {
  static const std::string bytes = build_archive(three_entries(), {.comment = "archive note"}).bytes;
  return bytes;
}

// One row of the road table: an empty `error` means the open must succeed, and the remaining
// fields then describe the expected result.
struct RoadCase {
  const char* name;
  std::vector<std::string> files;  // each holds a valid archive
  std::vector<std::string> dirs;
  std::string path;
  // Expected on success: volumes listed (absent on the single-file road),
  // base name and the file opened.
  std::optional<std::vector<std::string>> volumes;
  std::string base;
  std::string opened;
  std::string error;  // expected failure: this text, then the path
};

TEST(OpenArchive, PathChoosesTheRoadAndTheFileRead) {
  // Worked cases: with a.z01, a.z02, a.z04 and a.zip, the listed volumes stop at a.z02, so a.z04
  // past the missing a.z03 is never listed. Without a.zip, the highest numbered volume, a.z02,
  // becomes the file opened. For ".zip" with ".z01", the base name is empty.
  const RoadCase cases[] = {
      {"lone zip", {"a.zip"}, {}, "a.zip", {{"a.zip"}}, "a", "a.zip"},
      {"numbered volume", {"a.z01", "a.z02", "a.zip"}, {}, "a.z01",
       {{"a.z01", "a.z02", "a.zip"}}, "a", "a.zip"},
      {"gap in the numbering", {"a.z01", "a.z02", "a.z04", "a.zip"}, {}, "a.zip",
       {{"a.z01", "a.z02", "a.zip"}}, "a", "a.zip"},
      {"no last volume", {"a.z01", "a.z02"}, {}, "a.z01", {{"a.z01", "a.z02"}}, "a", "a.z02"},
      {"other z extension beside a zip", {"a.zst", "a.zip"}, {}, "a.zst", std::nullopt, "",
       "a.zst"},
      {"base name finds a first volume", {"a.z01", "a.zip"}, {}, "a", {{"a.z01", "a.zip"}}, "a",
       "a.zip"},
      // A file is opened itself: what lies beside it never sends the run to
      // another file.
      {"file beside a first volume", {"a", "a.z01"}, {}, "a", std::nullopt, "", "a"},
      {"single file", {"a.jar"}, {}, "a.jar", std::nullopt, "", "a.jar"},
      {"upper-case volumes", {"A.Z01", "A.ZIP"}, {}, "A.ZIP", {{"A.Z01", "A.ZIP"}}, "A", "A.ZIP"},
      {"mixed-case last volume", {"a.Zip"}, {}, "a.Zip", {{"a.Zip"}}, "a", "a.Zip"},
      {"dot z in a directory name", {"dir.z/a.z01"}, {"dir.z"}, "dir.z/a", {{"dir.z/a.z01"}},
       "dir.z/a", "dir.z/a.z01"},
      {"name .zip alone", {".zip"}, {}, ".zip", std::nullopt, "", ".zip"},
      {"name .zip alone with a first volume", {".z01", ".zip"}, {}, ".zip", {{".z01", ".zip"}}, "",
       ".zip"},
      {"nothing of the set exists", {}, {}, "b.zip", {}, "", "",
       "No split files found for: "},
  };
  for (const RoadCase& c : cases) {
    TempDir dir;
    // Directories must exist before files are written under them, as "dir.z" for "dir.z/a.z01".
    for (const std::string& d : c.dirs) ASSERT_EQ(::mkdir(dir.file(d).c_str(), 0755), 0);
    for (const std::string& f : c.files) write_file(dir.file(f), valid_archive());
    auto archive = ZipArchive::open(dir.file(c.path));
    if (!c.error.empty()) {
      ASSERT_FALSE(archive.has_value()) << c.name;
      // The failure message is the fixed text followed by the full path, e.g. "No split files
      // found for: " plus the temp path of b.zip, with no causes attached.
      EXPECT_EQ(archive.error().message(), c.error + dir.file(c.path)) << c.name;
      EXPECT_TRUE(archive.error().causes().empty()) << c.name;
      continue;
    }
    // The streamed message is only evaluated when the assertion fails, so error() is read only on
    // failure.
    ASSERT_TRUE(archive.has_value()) << c.name << ": " << archive.error().message();
    EXPECT_EQ(archive->headers().size(), 3u) << c.name;
    EXPECT_EQ(archive->info().comment_bytes, "archive note") << c.name;
    // Every file written holds a whole archive whose end record names disk 0, so even on the split
    // road only the opened file is kept as a disk.
    EXPECT_EQ(archive->disks()->last_path(), dir.file(c.opened)) << c.name;
    // The archive's end record lies on disk 0: it is the file opened alone.
    EXPECT_FALSE(archive->disks()->is_set()) << c.name;
    EXPECT_EQ(archive->disks()->paths(), std::vector<std::string>{dir.file(c.opened)}) << c.name;
    // What the path named, and the volumes the search found beside it.
    auto found = ArchiveDisks::find(dir.file(c.path));
    ASSERT_TRUE(found.has_value()) << c.name;
    EXPECT_EQ(found->path, dir.file(c.opened)) << c.name;
    if (c.volumes) {
      std::vector<std::string> expected, listed;
      for (const std::string& v : *c.volumes) expected.push_back(dir.file(v));
      for (const FoundVolume& v : found->earlier) listed.push_back(v.path);
      // The opened path goes last, after the earlier volumes, matching the order of the case's
      // list.
      listed.push_back(found->path);
      EXPECT_TRUE(found->named_a_set()) << c.name;
      EXPECT_EQ(listed, expected) << c.name;
      ASSERT_TRUE(found->names.has_value()) << c.name;
      EXPECT_EQ(found->names->base, dir.file(c.base)) << c.name;
    } else {
      // Single-file road: no set, no earlier volumes and no derived names.
      EXPECT_FALSE(found->named_a_set()) << c.name;
      EXPECT_TRUE(found->earlier.empty()) << c.name;
      EXPECT_FALSE(found->names.has_value()) << c.name;
    }
  }
}

TEST(OpenArchive, OpenFailuresCarryContextAndCause) {
  TempDir dir;
  ASSERT_EQ(::mkdir(dir.file("d").c_str(), 0755), 0);
  // A directory named p.z01 makes the probe of "p" take the split road, and reading it then fails
  // with the OS error.
  ASSERT_EQ(::mkdir(dir.file("p.z01").c_str(), 0755), 0);
  struct Case {
    std::string path;
    std::string message;
    std::string cause;
  };
  // Each message names the file that failed to open, and the single cause is the OS error text.
  const Case cases[] = {
      {dir.file("d"), "Failed to open existing zip file: " + dir.file("d"),
       "Is a directory (os error 21)"},
      {dir.file("m.jar"), "Failed to open existing zip file: " + dir.file("m.jar"),
       "No such file or directory (os error 2)"},
      // The probe sees a directory as a first volume; it cannot be read.
      {dir.file("p"), "Failed to open last split file: " + dir.file("p.z01"),
       "Is a directory (os error 21)"},
  };
  for (const Case& c : cases) {
    auto archive = ZipArchive::open(c.path);
    ASSERT_FALSE(archive.has_value()) << c.path;
    EXPECT_EQ(archive.error().message(), c.message);
    EXPECT_EQ(archive.error().causes(), std::vector<std::string>{c.cause}) << c.path;
  }
}

TEST(OpenArchive, ReadOnlyArchivesOpenOnBothRoads) {
  TempDir dir;
  // Mode 0444 leaves no write permission; both the .zip road and the .jar road must still open the
  // file.
  for (const char* name : {"ro.zip", "ro.jar"}) {
    write_file(dir.file(name), valid_archive());
    ASSERT_EQ(::chmod(dir.file(name).c_str(), 0444), 0);
    auto archive = ZipArchive::open(dir.file(name));
    ASSERT_TRUE(archive.has_value()) << name << ": " << archive.error().message();
    EXPECT_EQ(archive->headers().size(), 3u) << name;
  }
}

TEST(OpenArchive, DamagedContentsPassTheReaderErrorUnchanged) {
  TempDir dir;
  // Twenty-one bytes, one short of the 22-byte minimal end record, so the reader's own error
  // passes through with no causes.
  write_file(dir.file("short.zip"), std::string(21, 'x'));
  auto archive = ZipArchive::open(dir.file("short.zip"));
  ASSERT_FALSE(archive.has_value());
  EXPECT_EQ(archive.error().message(), "File too small to be a valid ZIP file");
  EXPECT_TRUE(archive.error().causes().empty());

  // An end record counting zero entries yields the error that no directory headers were found.
  write_file(dir.file("empty.zip"), end_record(0, 0, 0));
  archive = ZipArchive::open(dir.file("empty.zip"));
  ASSERT_FALSE(archive.has_value());
  EXPECT_EQ(archive.error().message(), "No central directory headers found");
}

// The directory is read from the last volume alone: one that starts on an
// earlier disk, or of which the last volume holds fewer records than the
// end records count in all, is refused rather than read in part.
TEST(OpenArchive, DirectoryNotWhollyInTheLastVolumeIsRefused) {
  const std::string spans =
      "Central directory starts on disk 1, not on the last disk 2: a split archive whose "
      "directory spans volumes is not supported";
  struct Case {
    const char* name;
    SetEnd end;
    std::string error;
  };
  // Default SetEnd puts the directory's start on disk 1. With cd_disk = 2 the start is on the last
  // disk, but that volume holds fewer records than the total, so reading on hits bytes that are
  // not a directory record.
  const Case cases[] = {
      {"directory from the second volume", {}, spans},
      {"the same in ZIP64 end records", {.zip64 = true}, spans},
      {"last volume short of the total", {.cd_disk = 2}, "Invalid central directory signature"},
      {"the same in ZIP64 end records", {.cd_disk = 2, .zip64 = true},
       "Invalid central directory signature"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const std::vector<std::string> volumes = directory_across_volumes(c.end);
    write_file(dir.file("a.z01"), volumes[0]);
    write_file(dir.file("a.z02"), volumes[1]);
    write_file(dir.file("a.zip"), volumes[2]);
    // The refusal must be the same whether the path names the last volume or the first volume.
    for (const char* path : {"a.zip", "a.z01"}) {
      auto archive = ZipArchive::open(dir.file(path));
      if (archive) {
        ADD_FAILURE() << c.name << ", " << path << ": opened with " << archive->entry_count()
                      << " entries";
        continue;
      }
      EXPECT_EQ(archive.error().message(), c.error) << c.name;
    }
  }
}

// An archive made by an independent tool.
TEST(OpenArchive, ReadsAnArchiveMadeByPythonZipfile) {
  TempDir dir;
  const std::string path = dir.file("py.zip");
  quorbit::test::make_fixture_at(path, "stored-and-deflated");
  auto archive = ZipArchive::open(path);
  ASSERT_TRUE(archive.has_value()) << archive.error().message();
  EXPECT_EQ(archive->info().comment_bytes, "made by python");
  ASSERT_EQ(archive->headers().size(), 2u);
  auto stored = archive->by_index_raw(0);
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(stored->name(), "stored.txt");
  // The entry comment must come back as the UTF-8 text "café".
  EXPECT_EQ(stored->comments(), "caf\u00e9");
  auto start = stored->data_start();
  auto end = stored->data_end();
  ASSERT_TRUE(start && end);
  // data_start and data_end are offsets into the file; for a stored entry, the bytes between them
  // are the plain data.
  EXPECT_EQ(quorbit::test::read_file(path).substr(*start, *end - *start), "stored data");
  auto packed = archive->by_index_raw(1);
  ASSERT_TRUE(packed.has_value());
  // The second entry is checked only for its compression method.
  EXPECT_EQ(packed->header.method.value, CompressionMethod::Deflate);
}

// Debug records of the library while `body` runs, as written to stderr. The
// filter admits only the library's target, so a record under another target
// would be missing.
template <class F>
std::string debug_records(F body) {
  ::setenv("RUST_LOG", "quorbit::zip=debug", 1);
  ::setenv("RUST_LOG_STYLE", "never", 1);
  // The logger is set up again so that the new filter takes effect; this must happen before the
  // body runs.
  log::init_from_env();
  ::testing::internal::CaptureStderr();
  body();
  std::string out = ::testing::internal::GetCapturedStderr();
  ::setenv("RUST_LOG", "off", 1);
  log::init_from_env();
  return out;
}

// True when every text occurs in `log`, in the order given.
::testing::AssertionResult in_order(const std::string& log, const std::vector<std::string>& texts) {
  // Each search starts past the previous match, so texts must appear in the given order without
  // overlapping; for example {"a", "b"} fails against "b a".
  size_t pos = 0;
  for (const std::string& t : texts) {
    size_t at = log.find(t, pos);
    if (at == std::string::npos)
      return ::testing::AssertionFailure() << "missing \"" << t << "\" in:\n" << log;
    // The position moves past the whole match, not just one byte beyond its start.
    pos = at + t.size();
  }
  return ::testing::AssertionSuccess();
}

TEST(OpenArchive, LogsEachStepOfBothRoads) {
  TempDir dir;
  // A ZIP64 archive, so the .zip road must log "Detected ZIP64 format".
  const BuiltArchive a = build_archive(three_entries(), {.zip64 = true});
  write_file(dir.file("a.zip"), a.bytes);
  write_file(dir.file("a.jar"), a.bytes);
  // Size and end position are turned into text because the records print them as decimals.
  const std::string size = std::to_string(a.bytes.size());
  const std::string end = std::to_string(a.end_pos);
  // The .zip road first reports the split search, then reads the archive info from the file.
  std::string log = debug_records([&] { ASSERT_TRUE(ZipArchive::open(dir.file("a.zip"))); });
  EXPECT_TRUE(in_order(log, {"Found 1 split files", "Reading archive info from: " + dir.file("a.zip"),
                             "File size: " + size, "start find end record signature...",
                             "end find end record signature at " + end, "Detected ZIP64 format"}));
  // The same bytes under a .jar name take the single-file road, whose records run from archive
  // info through to the end of the directory headers.
  log = debug_records([&] { ASSERT_TRUE(ZipArchive::open(dir.file("a.jar"))); });
  EXPECT_TRUE(in_order(log, {"start read archive info...", "File size: " + size,
                             "end find end record signature at " + end, "archive info end",
                             "cd headers end"}));
}

}  // namespace
}  // namespace quorbit::zip
