/*
 * Tests that the entries of an opened archive give the right local header position, data range,
 * name and comment. A fixture writes the bytes to a temporary file, opens them with
 * ZipArchive::open and keeps the result, so the archive a test gets back stays alive for the whole
 * test. Another fixture helper builds an archive from a lone central record and its end record,
 * with no local headers at all. The tests fetch entries by index or by header and check their
 * positions against the offsets the archive builder reports.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>

#include "support/temp_dir.h"
#include "zip/archive.h"
#include "support/archive_bytes.h"

namespace quorbit::zip {
namespace {

using namespace quorbit::test;

class Entries : public ::testing::Test {
 protected:
  // Opens `bytes` as an archive; the archive stays with the fixture.
  const ZipArchive& open(const std::string& bytes) {
    quorbit::test::write_file(dir_.file("a.bin"), bytes);
    // emplace destroys the archive from any earlier open call in the same test, so a reference
    // taken from that call must not be used afterwards.
    archive_.emplace(ZipArchive::open(dir_.file("a.bin")));
    if (!archive_->has_value()) {
      ADD_FAILURE() << archive_->error().message();
      // On failure the failure is recorded and a shared, default-constructed archive is returned,
      // so the caller still gets a reference it can use.
      static const ZipArchive empty;
      return empty;
    }
    return **archive_;
  }

  // An archive of one central record (and no local header at all) followed
  // by its end record.
  const ZipArchive& open_single_record(const CentralFields& fields) {
    std::string cd = central_header(fields);
    // The end record counts one entry, gives the header's length as the directory size, and gives
    // offset 0 because the central record starts the file.
    return open(cd + end_record(1, static_cast<uint32_t>(cd.size()), 0));
  }

  quorbit::test::TempDir dir_;
  std::optional<error::Result<ZipArchive>> archive_;
};

TEST_F(Entries, IndexMustBeBelowTheCount) {
  const ZipArchive& archive = open(build_archive(three_entries()).bytes);
  auto last = archive.by_index_raw(2);
  ASSERT_TRUE(last.has_value());
  EXPECT_EQ(last->name(), "c.bin");
  auto past = archive.by_index_raw(3);
  ASSERT_FALSE(past.has_value());
  EXPECT_EQ(past.error().message(), "索引超出范围");
  EXPECT_TRUE(past.error().causes().empty());
}

TEST_F(Entries, DataRangeFollowsTheLocalHeaderLengths) {
  const std::string local_extra = le16(0x5455) + le16(11) + std::string(11, 'e');
  BuiltArchive a = build_archive({{.name = "first", .data = "12345"},
                                  {.name = "second", .data = "payload", .local_extra = local_extra}});
  const ZipArchive& archive = open(a.bytes);
  auto entry = archive.by_index_raw(1);
  ASSERT_TRUE(entry.has_value());
  const uint64_t local = a.local_offsets[1];
  EXPECT_EQ(entry->local_header_offset(), local);
  // The data starts 51 bytes after the local header: 30 fixed header bytes, 6 for the name
  // "second" and 15 for the extra field (a 4-byte tag and length, then 11 bytes).
  EXPECT_EQ(entry->data_start(), local + 30 + 6 + 15);
  EXPECT_EQ(entry->data_end(), local + 30 + 6 + 15 + 7);
  EXPECT_EQ(a.bytes.substr(*entry->data_start(), 7), "payload");
  // The entry reads through the archive's own disks.
  EXPECT_EQ(entry->disks().get(), archive.disks().get());
}

// In a volume set the data range counts positions in the volumes laid end
// to end, and each local header is read from the volume its record names:
// reading them all from the last volume gave the first entry the lengths of
// the second's local header, and the second a position in the last volume.
TEST_F(Entries, DataRangeOfAVolumeSetCountsTheVolumesLaidEndToEnd) {
  const std::vector<TestEntry> entries = {
      {.name = "first-entry", .data = "in the first volume",
       .local_extra = le16(0x5455) + le16(5) + std::string(5, 't')},
      {.name = "2nd", .data = "in the last one"}};
  const BuiltArchive set =
      build_archive(entries, {.split_at = local_record(entries[0]).size()});
  quorbit::test::write_file(dir_.file("set.z01"), set.volumes[0]);
  quorbit::test::write_file(dir_.file("set.zip"), set.volumes[1]);
  auto archive = ZipArchive::open(dir_.file("set.zip"));
  ASSERT_TRUE(archive.has_value()) << archive.error().message();
  ASSERT_TRUE(archive->disks()->is_set());
  for (size_t i = 0; i < entries.size(); ++i) {
    auto entry = archive->by_index_raw(i);
    ASSERT_TRUE(entry.has_value()) << i;
    auto start = entry->data_start();
    auto end = entry->data_end();
    ASSERT_TRUE(start && end) << i;
    // The expected start counts positions in set.bytes, which holds the volumes laid end to end.
    EXPECT_EQ(*start, set.local_offsets[i] + 30 + entries[i].name.size() +
                          entries[i].local_extra.size())
        << i;
    EXPECT_EQ(set.bytes.substr(*start, *end - *start), entries[i].data) << i;
  }
}

TEST_F(Entries, LocalHeaderOutsideTheFileUsesCentralLengths) {
  // A ZIP64 extra field with tag 1, length 8 and one 64-bit value. Only the offset is saturated,
  // so that value is taken as the local header offset.
  const std::string extra = le16(1) + le16(8) + le64(5'000'000'000);
  const ZipArchive& archive = open_single_record(
      {.name = "big", .extra = extra, .compressed_size = 10, .local_header_offset = 0xFFFFFFFF});
  auto entry = archive.by_index_raw(0);
  ASSERT_TRUE(entry.has_value());
  EXPECT_EQ(entry->local_header_offset(), 5'000'000'000u);
  // The file holds no local header at 5,000,000,000, so the lengths come from the central record:
  // 30 + 3 (the name "big") + 12 (the extra field), which is 45 bytes.
  EXPECT_EQ(entry->data_start(), 5'000'000'000u + 30 + 3 + 12);
  EXPECT_EQ(entry->data_end(), 5'000'000'000u + 30 + 3 + 12 + 10);
}

TEST_F(Entries, DataRangeBeyondSixtyFourBitsIsAnError) {
  struct Case {
    const char* name;
    CentralFields fields;
  };
  // In the first case the offset plus the header lengths passes 2^64. In the second, the offset
  // 1,000,000 plus a compressed size of UINT64_MAX - 5 passes 2^64.
  const Case cases[] = {
      {"offset near the top",
       {.name = "x",
        .extra = le16(1) + le16(8) + le64(UINT64_MAX - 20),
        .local_header_offset = 0xFFFFFFFF}},
      {"compressed size near the top",
       {.name = "x",
        .extra = le16(1) + le16(8) + le64(UINT64_MAX - 5),
        .compressed_size = 0xFFFFFFFF,
        .local_header_offset = 1'000'000}},
  };
  for (const Case& c : cases) {
    const ZipArchive& archive = open_single_record(c.fields);
    auto entry = archive.by_index_raw(0);
    ASSERT_TRUE(entry.has_value()) << c.name;
    auto end = entry->data_end();
    ASSERT_FALSE(end.has_value()) << c.name;
    EXPECT_EQ(end.error().message(), "Entry data range lies beyond the 64-bit offset range")
        << c.name;
  }
}

TEST_F(Entries, CommentChangesStayWithTheEntry) {
  const ZipArchive& archive = open(build_archive(three_entries()).bytes);
  auto entry = archive.get_zip_file(archive.headers()[0]);
  ASSERT_TRUE(entry.has_value());
  // Only this entry object's comment changes: the header kept in the archive, and an entry fetched
  // again, still give the stored "first".
  entry->set_comments("new");
  EXPECT_EQ(entry->comments(), "new");
  EXPECT_EQ(archive.headers()[0].file_comment, "first");
  EXPECT_EQ(archive.by_index_raw(0)->comments(), "first");
}

TEST_F(Entries, NamesAndCommentsAreShownAsText) {
  BuiltArchive a = build_archive({{.name = "a\xFF" "b", .data = "", .comment = ""}});
  const ZipArchive& archive = open(a.bytes);
  auto entry = archive.by_index_raw(0);
  ASSERT_TRUE(entry.has_value());
  // name() shows the invalid byte 0xFF as U+FFFD, while header.file_name keeps the stored bytes.
  EXPECT_EQ(entry->name(), "a\uFFFDb");
  EXPECT_EQ(entry->comments(), "");
  EXPECT_EQ(entry->header.file_name, "a\xFF" "b");
}

}  // namespace
}  // namespace quorbit::zip
