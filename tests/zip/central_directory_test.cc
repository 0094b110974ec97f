/*
 * Tests the reading of a ZIP central directory through ZipArchive::read_central_directory_headers,
 * and the StoredRecord view of an opened archive. The fixture writes archive bytes to a temporary
 * file, reopens it for reading and passes the file with an ArchiveInfo to the reader. info_for
 * fills only the narrow count and offset, so each test adds ZIP64 values, a directory end or a
 * stored size as it needs. The cases cover field decoding, counts that disagree with the records,
 * ZIP64 overrides, damaged input with exact error messages, and directories large enough to cross
 * the reader's buffer refills.
 */
#include <gtest/gtest.h>

#include "platform/file.h"
#include "support/temp_dir.h"
#include "zip/archive.h"
#include "support/archive_bytes.h"
#include "support/archives.h"

namespace quorbit::zip {
namespace {

using namespace quorbit::test;

// The temporary directory lives for one test, so every read() call in a test overwrites the same
// a.bin.
class CentralDirectory : public ::testing::Test {
 protected:
  // EXPECT rather than ASSERT, because gtest's fatal assertions can only be used in functions that
  // return void.
  error::Result<std::vector<CentralDirectoryHeader>> read(const std::string& bytes,
                                                          const ArchiveInfo& info) {
    quorbit::test::write_file(dir_.file("a.bin"), bytes);
    auto file = platform::File::open_read(dir_.file("a.bin"));
    EXPECT_TRUE(file.has_value());
    return ZipArchive::read_central_directory_headers(*file, info);
  }

  // Both casts truncate. A count of 70000 would arrive as 4464 (70000 - 65536), and any offset is
  // kept modulo 2^32. Every other ArchiveInfo field keeps its default.
  static ArchiveInfo info_for(uint64_t count, uint64_t offset) {
    ArchiveInfo info;
    info.total_entries = static_cast<uint16_t>(count);
    info.cd_offset = static_cast<uint32_t>(offset);
    return info;
  }

  quorbit::test::TempDir dir_;
};

TEST_F(CentralDirectory, ReadsEveryFieldInStoredOrder) {
  std::vector<TestEntry> entries = three_entries();
  // A 5-byte central extra field (two-byte id, two-byte length 1, one data byte) that must come
  // back byte for byte on the second record only.
  entries[1].central_extra = le16(0x5455) + le16(1) + "\x03";
  BuiltArchive a = build_archive(entries);
  // An unknown method value is kept as read.
  a.bytes[a.cd_offset + 10] = 99;
  // Offset 10 of a central record is its method field, after the 4-byte signature, the two version
  // fields and the flags. Only the first record is altered, so headers[0] reports 99 while the
  // second still reports Store.
  auto headers = read(a.bytes, info_for(3, a.cd_offset));
  ASSERT_TRUE(headers.has_value()) << headers.error().message();
  ASSERT_EQ(headers->size(), 3u);
  // Every built record must yield the builder's name, comment, extra, offset, size and CRC, plus
  // the fixed attribute and version values checked below, and no ZIP64 data.
  for (size_t i = 0; i < 3; ++i) {
    const CentralDirectoryHeader& h = (*headers)[i];
    EXPECT_EQ(h.file_name, entries[i].name);
    EXPECT_EQ(h.file_comment, entries[i].comment);
    EXPECT_EQ(h.extra_field, entries[i].central_extra);
    EXPECT_EQ(h.local_header_offset, a.local_offsets[i]);
    EXPECT_EQ(h.compressed_size, entries[i].data.size());
    EXPECT_EQ(h.crc32, crc_of(entries[i].data));
    EXPECT_EQ(h.external_attrs, 0x81A40000u);
    EXPECT_EQ(h.version_made_by, 0x031E);
    EXPECT_FALSE(h.zip64.has_value());
  }
  EXPECT_EQ((*headers)[0].method.value, 99);
  EXPECT_EQ((*headers)[1].method.value, CompressionMethod::Store);
}

// The records run from the directory's start up to the records after it;
// a count that wrapped or disagrees drops none of them.
TEST_F(CentralDirectory, CountBelowTheRecordsDropsNone) {
  const BuiltArchive plain = build_archive(three_entries());
  const BuiltArchive zip64 = build_archive(three_entries(), {.zip64 = true});
  // Bytes between the directory and the end record (here a digital
  // signature record) end the records.
  BuiltArchive signed_directory = plain;
  // 9 bytes in all: a 4-byte signature, a 2-byte length of 3, then "sig". They are inserted at the
  // old end_pos, so cd_offset is unchanged and only end_pos moves by 9.
  const std::string signature_record = le32(0x05054b50) + le16(3) + "sig";
  signed_directory.bytes.insert(plain.end_pos, signature_record);
  signed_directory.end_pos += signature_record.size();
  struct Case {
    const char* name;
    // A reference is enough, because the three archives are locals that outlive the loop.
    const BuiltArchive& archive;
    uint64_t count;
    bool zip64;
  };
  // Every count here is below 3, yet each case must still return all three records.
  const Case cases[] = {
      {"count of zero", plain, 0, false},
      {"count of one", plain, 1, false},
      {"count one short", plain, 2, false},
      {"zip64 count of one", zip64, 1, true},
      {"signature record after the directory", signed_directory, 1, false},
  };
  for (const Case& c : cases) {
    ArchiveInfo info = info_for(c.count, c.archive.cd_offset);
    // directory_end tells the reader where the records stop, whatever the count says.
    info.directory_end = c.archive.end_pos;
    if (c.zip64) {
      info.zip64_total_entries = c.count;
      info.zip64_cd_offset = c.archive.cd_offset;
      // For ZIP64 the records stop where the ZIP64 end record begins, which is right after the
      // directory's cd_size bytes.
      info.directory_end = c.archive.cd_offset + c.archive.cd_size;  // the ZIP64 end record
    }
    auto headers = read(c.archive.bytes, info);
    ASSERT_TRUE(headers.has_value()) << c.name << ": " << headers.error().message();
    ASSERT_EQ(headers->size(), 3u) << c.name;
    // Checking the third name proves the last record was read rather than only counted.
    EXPECT_EQ((*headers)[2].file_name, "c.bin") << c.name;
  }
}

TEST_F(CentralDirectory, Zip64ValuesOverrideTheNarrowOnes) {
  BuiltArchive a = build_archive(three_entries(), {.zip64 = true});
  // Count 1 and offset 0 would point the reader at the first local header. The ZIP64 values set
  // next must replace both of them.
  ArchiveInfo info = info_for(1, 0);  // narrow values that would fail
  info.zip64_total_entries = 3;
  info.zip64_cd_offset = a.cd_offset;
  auto headers = read(a.bytes, info);
  ASSERT_TRUE(headers.has_value()) << headers.error().message();
  EXPECT_EQ(headers->size(), 3u);
}

TEST_F(CentralDirectory, DamagedDirectoriesAreRejected) {
  const BuiltArchive a = build_archive(three_entries());
  // The file is cut right before the end record, so any read past the three records reaches end of
  // file rather than other bytes.
  const std::string cd_only = a.bytes.substr(0, a.end_pos);
  struct Case {
    const char* name;
    std::string bytes;
    ArchiveInfo info;
    const char* message;
  };
  // The last record's name reaching 4 bytes into the end record.
  std::string longer_last_name = a.bytes;
  // The sizes of the first two records, added to cd_offset, give the start of the third and last
  // record.
  const size_t last = a.cd_offset + central_record(three_entries()[0], 0).size() +
                      central_record(three_entries()[1], 0).size();
  // Offset 28 of a central record is its name length: signature 4, four two-byte fields, time and
  // date 4, CRC 4, two sizes 8. Adding 4 makes the name take the first 4 bytes of the end record.
  put_u16(longer_last_name, last + 28, static_cast<uint16_t>(get_u16(a.bytes, last + 28) + 4));
  // Builds an ArchiveInfo with a directory end, and with a count of 3 unless one is given.
  auto ending_at = [&](uint64_t end, uint64_t count = 3) {
    ArchiveInfo info = info_for(count, a.cd_offset);
    info.directory_end = end;
    return info;
  };
  // A saturated narrow count sends the reader to the ZIP64 count of 2^62. The reader must fail on
  // the fourth record's signature, not on the count.
  ArchiveInfo huge = info_for(0xFFFF, a.cd_offset);
  huge.zip64_total_entries = uint64_t{1} << 62;
  huge.zip64_cd_offset = a.cd_offset;
  // The messages separate two failures. Bytes that are there but hold no record give a signature
  // error, while a file that ends gives "failed to fill whole buffer". A count of 0 with no record
  // at the offset is an error, unlike the earlier test where records follow. 46 is the fixed
  // length of a central record, so "ends inside a name" cuts 2 bytes into the name.
  const Case cases[] = {
      {"no record at the offset", a.bytes, info_for(0, a.end_pos),
       "No central directory headers found"},
      {"last record runs into the end record", longer_last_name, ending_at(a.end_pos),
       "Central directory record runs past the end of the central directory"},
      {"count beyond the records meets the end of the directory", a.bytes, ending_at(a.end_pos, 4),
       "Invalid central directory signature"},
      {"count beyond the records meets the end record", a.bytes, info_for(4, a.cd_offset),
       "Invalid central directory signature"},
      {"count beyond the records meets the end of file", cd_only, info_for(4, a.cd_offset),
       "failed to fill whole buffer"},
      {"offset into entry data", a.bytes, info_for(3, a.cd_offset - 3),
       "Invalid central directory signature"},
      {"offset past the end of the file", a.bytes, info_for(3, a.bytes.size() + 100),
       "failed to fill whole buffer"},
      {"file ends inside a name", a.bytes.substr(0, a.cd_offset + 46 + 2),
       info_for(3, a.cd_offset), "failed to fill whole buffer"},
      {"file ends inside a signature", a.bytes.substr(0, a.cd_offset + 2),
       info_for(3, a.cd_offset), "failed to fill whole buffer"},
      {"huge zip64 count", a.bytes, std::move(huge), "Invalid central directory signature"},
  };
  for (const Case& c : cases) {
    auto headers = read(c.bytes, c.info);
    // ASSERT stops at a case that wrongly succeeds, before error() is read from a successful
    // result.
    ASSERT_FALSE(headers.has_value()) << c.name;
    EXPECT_EQ(headers.error().message(), c.message) << c.name;
  }
}

// A damaged count in a huge sparse file: the file could hold billions of
// records, but nothing is reserved for them before they are found.
TEST_F(CentralDirectory, HugeCountInHugeSparseFileIsRejectedWithoutReserving) {
  const BuiltArchive a = build_archive(three_entries());
  quorbit::test::write_file(dir_.file("sparse.bin"), a.bytes);
  {
    // The read-write handle is closed at the end of this block, before the file is reopened for
    // reading.
    auto rw = platform::File::open_read_write(dir_.file("sparse.bin"));
    ASSERT_TRUE(rw.has_value());
    // Extending the length adds no data, so on file systems with sparse files the 300 GiB costs no
    // disk space. Where that fails, the test is skipped.
    if (!rw->set_len(uint64_t{300} << 30)) GTEST_SKIP() << "no sparse 300 GiB file here";
  }
  ArchiveInfo info = info_for(0xFFFF, a.cd_offset);
  // Reserving room for 2^60 headers up front would exhaust memory. The test expects the mismatch
  // at the fourth position, the end record, to end the read first.
  info.zip64_total_entries = uint64_t{1} << 60;
  info.zip64_cd_offset = a.cd_offset;
  auto file = platform::File::open_read(dir_.file("sparse.bin"));
  ASSERT_TRUE(file.has_value());
  auto headers = ZipArchive::read_central_directory_headers(*file, info);
  ASSERT_FALSE(headers.has_value());
  EXPECT_EQ(headers.error().message(), "Invalid central directory signature");
}

TEST_F(CentralDirectory, LargeDirectoryIsReadWhole) {
  // About 5 MiB of records, so records straddle the reader's refills.
  std::string bytes;
  // 5000 records, each with a comment of 1000 to 1006 bytes, make about 5 MiB. The i % 7 term
  // shifts where the record boundaries fall against any fixed buffer size.
  const size_t count = 5000;
  for (size_t i = 0; i < count; ++i) {
    bytes += central_header({.name = "entry-" + std::to_string(i),
                             .comment = std::string(1000 + i % 7, static_cast<char>('a' + i % 26)),
                             .local_header_offset = static_cast<uint32_t>(i)});
  }
  // The directory starts at offset 0 and is closed by an empty end record. Only the count and the
  // offset come from info.
  bytes += end_record(0, 0, 0);
  auto headers = read(bytes, info_for(count, 0));
  ASSERT_TRUE(headers.has_value()) << headers.error().message();
  ASSERT_EQ(headers->size(), count);
  for (size_t i = 0; i < count; ++i) {
    ASSERT_EQ((*headers)[i].file_name, "entry-" + std::to_string(i));
    ASSERT_EQ((*headers)[i].file_comment.size(), 1000 + i % 7);
    ASSERT_EQ((*headers)[i].local_header_offset, i);
  }
}

TEST_F(CentralDirectory, Zip64ExtraFieldIsParsedForEachRecord) {
  // A ZIP64 extra block holds a 64-bit offset of 5,000,000,000, behind a saturated narrow offset
  // of 0xFFFFFFFF. true_local_header_offset must take the value from the extra block.
  std::string bytes = central_header({.name = "big",
                                      .extra = le16(1) + le16(8) + le64(5'000'000'000),
                                      .local_header_offset = 0xFFFFFFFF});
  bytes += end_record(1, 0, 0);
  auto headers = read(bytes, info_for(1, 0));
  ASSERT_TRUE(headers.has_value());
  EXPECT_EQ((*headers)[0].true_local_header_offset(), 5'000'000'000u);
}

}  // namespace
}  // namespace quorbit::zip

namespace quorbit::zip {
namespace {

using namespace quorbit::test;

TEST_F(CentralDirectory, StoredDirectorySizeOnlyGuidesTheRead) {
  // About 5 MiB of records behind a stored size that may be wrong either way.
  std::string bytes;
  const size_t count = 5000;
  for (size_t i = 0; i < count; ++i)
    bytes += central_header({.name = "entry-" + std::to_string(i),
                             .comment = std::string(1000, static_cast<char>('a' + i % 26))});
  // The exact size is measured before the end record is added, so it covers the records alone.
  const auto exact = static_cast<uint32_t>(bytes.size());
  bytes += end_record(0, 0, 0);
  struct Case {
    const char* name;
    uint32_t cd_size;
  };
  // The stored sizes range from absent, through too small, exact and one byte short, to past the
  // end of the file. Each case must still read all 5000 records.
  const Case cases[] = {{"absent", 0},
                        {"far too small", 100},
                        {"exact", exact},
                        {"one byte short", exact - 1},
                        {"beyond the file", 0xFFFFFFFE}};
  for (const Case& c : cases) {
    ArchiveInfo info = info_for(count, 0);
    info.cd_size = c.cd_size;
    auto headers = read(bytes, info);
    ASSERT_TRUE(headers.has_value()) << c.name << ": " << headers.error().message();
    ASSERT_EQ(headers->size(), count) << c.name;
    EXPECT_EQ(headers->back().file_name, "entry-" + std::to_string(count - 1)) << c.name;
    // A full 1000-byte comment on the last record shows that no stored size cut the read short.
    EXPECT_EQ(headers->back().file_comment, std::string(1000, 'a' + (count - 1) % 26)) << c.name;
  }
}

TEST(StoredRecords, ViewTheFieldsThatHeadersDecodeAndOutliveTheOriginal) {
  std::vector<TestEntry> entries = three_entries();
  entries[1].central_extra = le16(0x5455) + le16(1) + "\x03";
  quorbit::test::TempDir dir;
  quorbit::test::write_file(dir.file("a.bin"), build_archive(entries).bytes);

  std::optional<ZipArchive> original;
  {
    auto opened = ZipArchive::open(dir.file("a.bin"));
    ASSERT_TRUE(opened.has_value()) << opened.error().message();
    original = std::move(*opened);
  }
  // The original is reset before anything is read, so every check below goes through the copy's
  // own data.
  ZipArchive copy = *original;
  original.reset();

  ASSERT_EQ(copy.entry_count(), entries.size());
  ASSERT_EQ(copy.headers().size(), entries.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    // stored_record gives the name, extra field and comment as stored. They must match both the
    // builder's input and what headers() decoded.
    const StoredRecord record = copy.stored_record(i);
    EXPECT_EQ(record.file_name, entries[i].name) << i;
    EXPECT_EQ(record.extra_field, entries[i].central_extra) << i;
    EXPECT_EQ(record.file_comment, entries[i].comment) << i;
    EXPECT_EQ(copy.headers()[i].file_name, entries[i].name) << i;
    auto entry = copy.by_index_raw(i);
    ASSERT_TRUE(entry.has_value()) << i;
    EXPECT_EQ(entry->header.file_comment, entries[i].comment) << i;
  }
}

}  // namespace
}  // namespace quorbit::zip
