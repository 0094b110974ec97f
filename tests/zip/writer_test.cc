/*
 * Checks the trailer that ZipWriter writes on finish: the end record, the ZIP64 end record and
 * locator when needed, comment handling, refusal of overlong fields, truncation on create and the
 * rename of a single full split volume. Records are pushed straight in through
 * ZipWriterTestAccess, so the directory is just their serialised bytes and its size is the sum of
 * serialised_size. Trailer bytes are read back from the file and decoded with ByteReader, either
 * whole through parse_end or at fixed offsets inside the 56-byte ZIP64 end record and the 20-byte
 * locator.
 */
#include "zip/writer.h"

#include <gtest/gtest.h>

#include "platform/file.h"
#include "support/temp_dir.h"
#include "zip/completion_support.h"
#include "zip/bytes.h"

namespace quorbit::zip {

// Puts records straight into a writer, so directory sizes and counts can be
// tried without writing entries.
struct ZipWriterTestAccess {
  // The header is taken by value, so callers may move into it.
  static void add_record(ZipWriter& writer, CentralDirectoryHeader header) {
    writer.add_record(header);
  }
};

namespace {

using test::read_file;
using test::TempDir;

// Reads only the last n bytes, so archives placed near 4 GiB need not be read whole; n must be at
// most the file length.
std::string tail_of(const std::string& path, size_t n) {
  auto file = platform::File::open_read(path);
  EXPECT_TRUE(file);
  auto length = file->length();
  std::string out(n, '\0');
  EXPECT_TRUE(file->read_exact_at(*length - n, {reinterpret_cast<uint8_t*>(out.data()), n}));
  return out;
}

uint64_t length_of(const std::string& path) { return *platform::File::open_read(path)->length(); }

// Name and offset differ per index and all other fields keep their defaults, so the record's size
// is the fixed header plus the name.
CentralDirectoryHeader small_record(uint32_t i) {
  CentralDirectoryHeader h;
  h.file_name = "f" + std::to_string(i);
  h.local_header_offset = i;
  return h;
}

// Fields of the end record in the order they follow the signature.
struct EndRecord {
  uint16_t disk, dir_disk, entries_here, entries;
  uint32_t dir_size, dir_offset;
  std::string comment;
};

EndRecord parse_end(std::string_view bytes) {
  ByteReader r(bytes);
  EXPECT_EQ(r.u32(), kEndRecordSignature);
  // Braced initialisation evaluates its elements left to right, so the reads follow the field
  // order.
  EndRecord e{r.u16(), r.u16(), r.u16(), r.u16(), r.u32(), r.u32(), {}};
  e.comment = std::string(r.bytes(r.u16()));
  // The bytes must hold exactly one end record and its comment, nothing more.
  EXPECT_TRUE(r.ok());
  EXPECT_EQ(r.remaining(), 0u);
  return e;
}

TEST(ZipWriter, EmptyWriterWritesOnlyTheEndRecord) {
  TempDir dir;
  const std::string path = dir.file("out.zip");
  auto writer = ZipWriter::create(path);
  ASSERT_TRUE(writer);
  ASSERT_TRUE(writer->finish());
  const std::string bytes = read_file(path);
  // 22 bytes: a 4-byte signature, four 16-bit counts, two 32-bit directory values and a 16-bit
  // comment length, with an empty comment.
  ASSERT_EQ(bytes.size(), 22u);
  EndRecord e = parse_end(bytes);
  EXPECT_EQ(e.disk, 0);
  EXPECT_EQ(e.dir_disk, 0);
  EXPECT_EQ(e.entries, 0);
  EXPECT_EQ(e.dir_size, 0u);
  EXPECT_EQ(e.dir_offset, 0u);
  EXPECT_FALSE(writer->info().is_zip64);
}

TEST(ZipWriter, LastArchiveCommentGivenIsWrittenAsBytes) {
  struct Case {
    const char* name;
    std::vector<std::string> given;
    std::string want;
  };
  // The last comment set wins, it is stored as raw bytes with no encoding check, and 65535 bytes
  // is the most the 16-bit length field can carry.
  const Case cases[] = {
      {"never given", {}, ""},
      {"three bytes", {"abc"}, "abc"},
      {"given twice", {"first one", "xy"}, "xy"},
      {"not UTF-8", {std::string("\xff\x80 z", 4)}, std::string("\xff\x80 z", 4)},
      {"longest that fits", {std::string(65535, 'c')}, std::string(65535, 'c')},
  };
  for (const Case& c : cases) {
    TempDir dir;
    auto writer = ZipWriter::create(dir.file("a.zip"));
    ASSERT_TRUE(writer) << c.name;
    for (const std::string& comment : c.given) writer->set_archive_comment(comment);
    ASSERT_TRUE(writer->finish()) << c.name;
    EXPECT_EQ(parse_end(read_file(dir.file("a.zip"))).comment, c.want) << c.name;
    EXPECT_EQ(writer->info().comment_bytes, c.want) << c.name;
  }
}

TEST(ZipWriter, OverlongFieldsAreRefusedBeforeTheDirectoryIsWritten) {
  struct Case {
    const char* name;
    std::string archive_comment;
    std::string entry_comment;
  };
  const Case cases[] = {
      {"archive comment", std::string(65536, 'a'), ""},
      {"entry comment", "", std::string(65536, 'e')},
  };
  for (const Case& c : cases) {
    TempDir dir;
    auto writer = ZipWriter::create(dir.file("a.zip"));
    ASSERT_TRUE(writer);
    CentralDirectoryHeader h = small_record(0);
    h.file_comment = c.entry_comment;
    ZipWriterTestAccess::add_record(*writer, h);
    // The archive comment is set after the record is added; both lengths are checked when finish
    // runs, and the file stays empty.
    writer->set_archive_comment(c.archive_comment);
    auto done = writer->finish();
    ASSERT_FALSE(done) << c.name;
    EXPECT_NE(done.error().message().find("longer than 65535"), std::string::npos) << c.name;
    EXPECT_EQ(read_file(dir.file("a.zip")), "") << c.name;
  }
}

// A count field of 0xFFFF sends readers to the ZIP64 end record, so 65,535
// records need one as much as more do.
TEST(ZipWriter, From65535RecordsOnTheCountTakesZip64EndRecords) {
  // 65534 stays on the narrow end record; 65535 and 65536 need ZIP64.
  for (uint32_t count : {65534u, 65535u, 65536u}) {
    TempDir dir;
    const std::string path = dir.file("many.zip");
    auto writer = ZipWriter::create(path);
    ASSERT_TRUE(writer);
    uint64_t dir_size = 0;
    for (uint32_t i = 0; i < count; ++i) {
      CentralDirectoryHeader h = small_record(i);
      dir_size += h.serialised_size();
      ZipWriterTestAccess::add_record(*writer, std::move(h));
    }
    ASSERT_TRUE(writer->finish());
    const std::string bytes = read_file(path);
    EndRecord e = parse_end(std::string_view(bytes).substr(bytes.size() - 22));
    // The narrow counts are capped at 0xFFFF.
    EXPECT_EQ(e.entries, std::min(count, 0xFFFFu)) << count;
    EXPECT_EQ(e.entries_here, std::min(count, 0xFFFFu)) << count;
    EXPECT_EQ(e.dir_size, dir_size) << count;
    EXPECT_EQ(e.dir_offset, 0u) << count;
    if (count == 65534) {
      EXPECT_EQ(bytes.size(), dir_size + 22);
      EXPECT_FALSE(writer->info().is_zip64);
      continue;
    }
    // The ZIP64 end record of 56 bytes and the locator of 20 sit between the directory and the end
    // record.
    ASSERT_EQ(bytes.size(), dir_size + 56 + 20 + 22);
    ByteReader record(std::string_view(bytes).substr(dir_size, 56));
    EXPECT_EQ(record.u32(), kZip64EndRecordSignature);
    // The record's own size field, 44, is its 56 bytes minus the 4-byte signature and this 8-byte
    // field.
    EXPECT_EQ(record.u64(), 44u);
    EXPECT_EQ(record.u16(), 0x032D);
    EXPECT_EQ(record.u16(), 45);
    EXPECT_EQ(record.u32(), 0u);
    EXPECT_EQ(record.u32(), 0u);
    // Entries on this disk and in total, then directory size and offset, each 64 bits.
    EXPECT_EQ(record.u64(), count);
    EXPECT_EQ(record.u64(), count);
    EXPECT_EQ(record.u64(), dir_size);
    EXPECT_EQ(record.u64(), 0u);
    ByteReader locator(std::string_view(bytes).substr(dir_size + 56, 20));
    EXPECT_EQ(locator.u32(), kZip64LocatorSignature);
    EXPECT_EQ(locator.u32(), 0u);
    // The locator points at the ZIP64 end record, which starts right after the directory, and
    // counts one disk in total.
    EXPECT_EQ(locator.u64(), dir_size);
    EXPECT_EQ(locator.u32(), 1u);
    EXPECT_TRUE(writer->info().is_zip64);
    EXPECT_EQ(writer->info().zip64_total_entries, count);
  }
}

// The output starts as a sparse file whose position is already near 4 GiB,
// so the directory lands there without writing gigabytes.
// An offset field of 0xFFFFFFFF sends readers to the ZIP64 end record.
TEST(ZipWriter, DirectoryFromOffset0xFFFFFFFFOnTakesZip64EndRecords) {
  struct Case {
    const char* name;
    uint64_t start;
    bool zip64;
  };
  const Case cases[] = {
      {"at 0xFFFFFFFE", 0xFFFFFFFEull, false},
      {"at 0xFFFFFFFF", 0xFFFFFFFFull, true},
      {"at 4 GiB", 0x100000000ull, true},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const std::string path = dir.file("far.zip");
    auto writer = completion_test::writer_at(path, c.start);
    ASSERT_TRUE(writer) << c.name;
    CentralDirectoryHeader h = small_record(7);
    const uint64_t dir_size = h.serialised_size();
    ZipWriterTestAccess::add_record(*writer, h);
    ASSERT_TRUE(writer->finish()) << c.name;

    const uint64_t length = length_of(path);
    EndRecord e = parse_end(tail_of(path, 22));
    // The narrow offset is capped at 0xFFFFFFFF; a directory at that offset already needs ZIP64,
    // while one at 0xFFFFFFFE does not.
    EXPECT_EQ(e.dir_offset, std::min<uint64_t>(c.start, 0xFFFFFFFF)) << c.name;
    EXPECT_EQ(e.entries, 1) << c.name;
    EXPECT_EQ(e.dir_size, dir_size) << c.name;
    EXPECT_EQ(writer->info().is_zip64, c.zip64) << c.name;
    if (!c.zip64) {
      EXPECT_EQ(length, c.start + dir_size + 22) << c.name;
      continue;
    }
    ASSERT_EQ(length, c.start + dir_size + 56 + 20 + 22) << c.name;
    const std::string records = tail_of(path, 56 + 20 + 22);
    EXPECT_EQ(get_u32(records.data()), kZip64EndRecordSignature) << c.name;
    // The directory offset sits at byte 48 of the ZIP64 end record: 4 + 8 + 2 + 2 + 4 + 4 + 8 + 8
    // + 8.
    ByteReader offset(std::string_view(records).substr(48, 8));
    EXPECT_EQ(offset.u64(), c.start) << c.name;
    // The locator's record offset follows its 4-byte signature and 4-byte disk number; the ZIP64
    // end record starts at start + dir_size.
    ByteReader locator(std::string_view(records).substr(56 + 8, 8));
    EXPECT_EQ(locator.u64(), c.start + dir_size) << c.name;
    EXPECT_EQ(writer->info().zip64_cd_offset, c.start) << c.name;
  }
}

// Directory bytes that read as a ZIP64 locator right before the end record
// would be taken for one: such a directory gets real ZIP64 end records after
// it, and the end record keeps the values, which fit.
TEST(ZipWriter, DirectoryEndingLikeALocatorTakesZip64EndRecords) {
  // A fake locator: the four signature bytes plus 16 filler bytes, 20 bytes in all, the length of
  // a real locator.
  const std::string locator = std::string("PK\x06\x07") + std::string(16, 'x');
  struct Case {
    const char* name;
    std::vector<std::string> comments;  // of the records, in order
    bool zip64;
  };
  // Only a directory whose very last 20 bytes are the fake locator gets ZIP64 records; one
  // trailing byte, or a further record after it, moves the fake out of place.
  const Case cases[] = {
      {"last comment ending in a locator", {"", "note " + locator}, true},
      {"last comment that is a locator", {locator}, true},
      {"locator one byte before the end", {"note " + locator + "."}, false},
      {"first comment ending in a locator", {"note " + locator, ""}, false},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const std::string path = dir.file("a.zip");
    auto writer = ZipWriter::create(path);
    ASSERT_TRUE(writer) << c.name;
    uint64_t dir_size = 0;
    for (uint32_t i = 0; i < c.comments.size(); ++i) {
      CentralDirectoryHeader h = small_record(i);
      h.file_comment = c.comments[i];
      dir_size += h.serialised_size();
      ZipWriterTestAccess::add_record(*writer, std::move(h));
    }
    ASSERT_TRUE(writer->finish()) << c.name;
    const std::string bytes = read_file(path);
    EndRecord e = parse_end(std::string_view(bytes).substr(bytes.size() - 22));
    EXPECT_EQ(e.entries, c.comments.size()) << c.name;
    EXPECT_EQ(e.dir_size, dir_size) << c.name;
    EXPECT_EQ(e.dir_offset, 0u) << c.name;
    EXPECT_EQ(writer->info().is_zip64, c.zip64) << c.name;
    if (!c.zip64) {
      EXPECT_EQ(bytes.size(), dir_size + 22) << c.name;
      continue;
    }
    ASSERT_EQ(bytes.size(), dir_size + 56 + 20 + 22) << c.name;
    EXPECT_EQ(get_u32(bytes.data() + dir_size), kZip64EndRecordSignature) << c.name;
    ByteReader real_locator(std::string_view(bytes).substr(dir_size + 56, 20));
    EXPECT_EQ(real_locator.u32(), kZip64LocatorSignature) << c.name;
    // Skips the disk number to reach the record offset.
    real_locator.u32();
    EXPECT_EQ(real_locator.u64(), dir_size) << c.name;
  }
}

TEST(ZipWriter, RecordWithZip64ValuesButNoExtraRecordWritesNone) {
  TempDir dir;
  auto writer = ZipWriter::create(dir.file("a.zip"));
  ASSERT_TRUE(writer);
  CentralDirectoryHeader h = small_record(1);
  h.zip64 = Zip64ExtendedInfo{.local_header_offset = 5};
  ZipWriterTestAccess::add_record(*writer, h);
  ASSERT_TRUE(writer->finish());
  const std::string bytes = read_file(dir.file("a.zip"));
  // Fixed header, the 2-byte name f1 and the 22-byte end record, with no extra bytes even though
  // ZIP64 values are held.
  EXPECT_EQ(bytes.size(), kCentralHeaderSize + 2 + 22);
  // Byte 30 follows the signature, six 16-bit fields, three 32-bit fields and the 16-bit name
  // length.
  EXPECT_EQ(get_u16(bytes.data() + 30), 0);  // extra field length
}

TEST(ZipWriter, CreateTruncatesAndReportsAFailedOpen) {
  TempDir dir;
  const std::string path = dir.file("old.zip");
  test::write_file(path, "previous contents");
  auto writer = ZipWriter::create(path);
  ASSERT_TRUE(writer);
  // Opening an existing path empties it at once, before finish.
  EXPECT_EQ(read_file(path), "");

  auto missing = ZipWriter::create(dir.file("no/such/dir.zip"));
  ASSERT_FALSE(missing);
  // The failed open reports the system's message with no chained causes.
  EXPECT_NE(missing.error().message().find("No such file or directory"), std::string::npos);
  EXPECT_TRUE(missing.error().causes().empty());
}

TEST(ZipWriter, FullSingleVolumeIsRenamedToTheFirstVolumeName) {
  struct Case {
    const char* name;
    uint64_t size_over_length;  // volume size minus the finished length
    bool renamed;
  };
  // The archive is 32 bytes, the 22-byte end record plus a 10-byte comment. A split size equal to
  // that length renames the file to set.zip.z01, while one byte more leaves set.zip.
  const Case cases[] = {{"exactly full", 0, true}, {"one byte short", 1, false}};
  for (const Case& c : cases) {
    TempDir dir;
    const std::string path = dir.file("set.zip");
    auto writer = ZipWriter::create(path);
    ASSERT_TRUE(writer);
    writer->set_archive_comment("0123456789");
    writer->set_split_size(32 + c.size_over_length);
    ASSERT_TRUE(writer->finish()) << c.name;
    const auto names = test::list_dir(dir.path());
    EXPECT_EQ(names, std::vector<std::string>{c.renamed ? "set.zip.z01" : "set.zip"}) << c.name;
    const std::string bytes = read_file(dir.file(names.at(0)));
    EXPECT_EQ(bytes.size(), 32u) << c.name;
    // Either way the end record names disk 0.
    EXPECT_EQ(parse_end(bytes).disk, 0) << c.name;
  }
}

}  // namespace
}  // namespace quorbit::zip
