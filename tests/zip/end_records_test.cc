#include <gtest/gtest.h>

#include <fstream>
#include <optional>

#include "platform/file.h"
#include "support/temp_dir.h"
#include "zip/archive.h"
#include "support/archive_bytes.h"
#include "support/archives.h"

namespace quorbit::zip {
namespace {

using namespace quorbit::test;

error::Result<ArchiveInfo> read_info(const std::string& bytes) {
  quorbit::test::TempDir dir;
  quorbit::test::write_file(dir.file("a.bin"), bytes);
  auto file = platform::File::open_read(dir.file("a.bin"));
  EXPECT_TRUE(file.has_value());
  return ZipArchive::read_archive_info(*file);
}

struct InfoCase {
  const char* name;
  std::string bytes;
  uint16_t total_entries;
  uint32_t cd_offset;
  std::string comment;
  bool zip64 = false;
  uint64_t zip64_entries = 0;
  uint64_t zip64_offset = 0;
  uint64_t zip64_size = 500;
};

TEST(EndRecord, FindsAndReadsTheRealEndRecord) {
  const BuiltArchive plain = build_archive(three_entries(), {.comment = "hello"});
  const BuiltArchive nested_outer = [] {
    BuiltArchive inner = build_archive({{.name = "i", .data = "in"}}, {.comment = "inner comment"});
    return build_archive({{.name = "x", .data = "x"}, {.name = "inner.zip", .data = inner.bytes}},
                         {.comment = "outer"});
  }();
  // bsdtar's zip64 option: ZIP64 end records before an end record that
  // holds the values too.
  const BuiltArchive nested_zip64 = [] {
    BuiltArchive inner = build_archive({{.name = "i", .data = "in"}}, {.comment = "inner comment"});
    return build_archive({{.name = "x", .data = "x"}, {.name = "inner.zip", .data = inner.bytes}},
                         {.comment = "outer", .zip64 = true, .end_holds_values = true});
  }();
  const std::string junk = "trailing junk PK\x05\x06!";
  const std::string zip64_prefix = std::string(64, 'd');
  const InfoCase cases[] = {
      {"end record alone", end_record(0, 0, 0), 0, 0, ""},
      {"plain archive", plain.bytes, 3, static_cast<uint32_t>(plain.cd_offset), "hello"},
      {"stored archive as last entry", nested_outer.bytes, 2,
       static_cast<uint32_t>(nested_outer.cd_offset), "outer"},
      {"trailing bytes after the end record", plain.bytes + junk, 3,
       static_cast<uint32_t>(plain.cd_offset), "hello"},
      {"invalid UTF-8 in the comment", end_record(0, 0, 0, "a\xFF" "b"), 0, 0, "a\xFF" "b"},
      {"zip64 end records", zip64_prefix + zip64_end_record(70000, 500, 9) + zip64_locator(64) +
                                end_record(0xFFFF, 0xFFFFFFFF, 0xFFFFFFFF),
       0xFFFF, 0xFFFFFFFF, "", true, 70000, 9},
      // The ZIP64 end record's values stand for the end record's, saturated
      // or not, as other readers take them.
      {"zip64 end records before an end record that is not saturated",
       zip64_prefix + zip64_end_record(70000, 500, 9) + zip64_locator(64) + end_record(5, 77, 88),
       5, 88, "", true, 70000, 9},
      {"stored archive as last entry, zip64 end records before a plain one", nested_zip64.bytes,
       2, static_cast<uint32_t>(nested_zip64.cd_offset), "outer", true, 2, nested_zip64.cd_offset,
       nested_zip64.cd_size},
      {"saturated count without zip64 records", std::string(30, 'd') + end_record(0xFFFF, 1, 2),
       0xFFFF, 2, ""},
      {"locator pointing at other bytes",
       zip64_prefix + zip64_locator(3) + end_record(5, 0xFFFFFFFF, 7), 5, 7, ""},
      {"locator pointing past the end",
       zip64_prefix + zip64_locator(1'000'000) + end_record(5, 1, 0xFFFFFFFF), 5, 0xFFFFFFFF, ""},
      {"end record too early for a locator", std::string(10, 'd') + end_record(5, 0xFFFFFFFF, 7),
       5, 7, ""},
  };
  for (const InfoCase& c : cases) {
    auto info = read_info(c.bytes);
    ASSERT_TRUE(info.has_value()) << c.name << ": " << info.error().message();
    EXPECT_EQ(info->total_entries, c.total_entries) << c.name;
    EXPECT_EQ(info->cd_offset, c.cd_offset) << c.name;
    EXPECT_EQ(info->comment_bytes, c.comment) << c.name;
    EXPECT_EQ(info->is_zip64, c.zip64) << c.name;
    if (c.zip64) {
      EXPECT_EQ(info->zip64_total_entries, c.zip64_entries) << c.name;
      EXPECT_EQ(info->zip64_cd_offset, c.zip64_offset) << c.name;
      EXPECT_EQ(info->zip64_cd_size, c.zip64_size) << c.name;
    } else {
      EXPECT_FALSE(info->zip64_total_entries.has_value()) << c.name;
      EXPECT_FALSE(info->zip64_cd_offset.has_value()) << c.name;
    }
  }
}

TEST(EndRecord, CommentBytesAreKeptAsStored) {
  auto info = read_info(end_record(0, 0, 0, "\xC3\x28ok"));
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(info->comment_bytes, "\xC3\x28ok");
}

// About 1 MiB of central records, then end records, each naming a
// directory from the start of the file up to itself: checking them all
// would read the records once per end record.
std::string crowded_end_records() {
  std::string bytes;
  while (bytes.size() < (1 << 20))
    bytes += central_header({.name = "n", .comment = std::string(60000, 'c')});
  for (int i = 0; i < 40; ++i)
    bytes += end_record(0, static_cast<uint32_t>(bytes.size()), 0);
  return bytes;
}

TEST(EndRecord, FailuresNameTheirCause) {
  const size_t window = 1 << 20;
  struct Case {
    const char* name;
    std::string bytes;
    const char* message;
  };
  const Case cases[] = {
      {"21-byte file", std::string(21, '\0'), "File too small to be a valid ZIP file"},
      {"no signature", std::string(5000, 'x'), "not found end record signature"},
      {"end record before the last MiB", end_record(0, 0, 0) + std::string(window - 21, 'x'),
       "not found end record signature"},
      {"signature in the last 21 bytes", std::string(40, 'x') + "PK\x05\x06" + std::string(10, 'x'),
       "failed to fill whole buffer"},
      {"comment longer than the rest of the file",
       end_record(0, 0, 0, "short", /*comment_len=*/200), "failed to fill whole buffer"},
      // The archive at the end, cut short inside its comment: the archive
      // joined before it is not read in its place.
      {"archive after another, its comment cut short",
       [] {
         const std::string old_one = build_archive(three_entries(), {.comment = "old"}).bytes;
         const std::string cut = build_archive(three_entries(), {.comment = "new"}).bytes;
         return old_one + cut.substr(0, cut.size() - 1);
       }(),
       "failed to fill whole buffer"},
      {"end records by the dozen naming one long directory", crowded_end_records(),
       "Too many end records name a central directory to tell which is the archive's"},
  };
  for (const Case& c : cases) {
    auto info = read_info(c.bytes);
    ASSERT_FALSE(info.has_value()) << c.name;
    EXPECT_EQ(info.error().message(), c.message) << c.name;
  }
}

// The position the signature search gives is that of the end record the
// reading takes, wherever else signature bytes stand.
TEST(EndRecord, SignatureSearchGivesTheEndRecordTheReadingTakes) {
  const BuiltArchive plain = build_archive(three_entries(), {.comment = "real"});
  const BuiltArchive beside =
      build_archive(three_entries(), {.comment = "real", .zip64 = true, .end_holds_values = true});
  const std::string look_alike = end_record(7, 100, 3);
  const BuiltArchive in_comment = build_archive(three_entries(), {.comment = "note " + look_alike});
  const std::string old_one = build_archive({{.name = "o", .data = "old"}}, {.comment = "o"}).bytes;
  const std::string cut = plain.bytes.substr(0, plain.bytes.size() - 1);
  struct Case {
    const char* name;
    std::string bytes;
    uint64_t position;
  };
  const Case cases[] = {
      {"plain archive", plain.bytes, plain.end_pos},
      {"zip64 end records before a plain end record", beside.bytes, beside.end_pos},
      {"look-alike at the end of the archive comment", in_comment.bytes, in_comment.end_pos},
      {"look-alike after the archive", plain.bytes + "junk" + look_alike, plain.end_pos},
      {"archive joined after another", old_one + plain.bytes, old_one.size() + plain.end_pos},
      {"comment cut short", cut, plain.end_pos},
      {"signature without room for the record", "xx" + le32(0x06054b50) + "x", 2},
  };
  for (const Case& c : cases) {
    TempDir dir;
    write_file(dir.file("a.zip"), c.bytes);
    auto file = platform::File::open_read(dir.file("a.zip"));
    ASSERT_TRUE(file.has_value()) << c.name;
    auto at = ZipArchive::find_end_record_signature(*file, c.bytes.size());
    ASSERT_TRUE(at.has_value()) << c.name << ": " << at.error().message();
    EXPECT_EQ(*at, c.position) << c.name;
  }
  TempDir dir;
  write_file(dir.file("a.zip"), std::string(100, 'x'));
  auto file = platform::File::open_read(dir.file("a.zip"));
  ASSERT_TRUE(file.has_value());
  auto none = ZipArchive::find_end_record_signature(*file, 100);
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().message(), "not found end record signature");
}

TEST(EndRecord, SearchWindowIsTheLastMebibyte) {
  const size_t window = 1 << 20;
  // The record starts exactly at the first byte of the window.
  auto inside = read_info(end_record(4, 0, 0) + std::string(window - 22, 'x'));
  ASSERT_TRUE(inside.has_value()) << inside.error().message();
  EXPECT_EQ(inside->total_entries, 4);
  // One byte earlier, and it is out of reach.
  auto outside = read_info(end_record(4, 0, 0) + std::string(window - 21, 'x'));
  ASSERT_FALSE(outside.has_value());
  EXPECT_EQ(outside.error().message(), "not found end record signature");
}

TEST(EndRecord, PrefersTheRecordEndingTheFileOverEarlierOnes) {
  // Stored data holding a complete end record before the real one.
  const std::string decoy = end_record(9, 0, 0, "decoy");
  BuiltArchive a = build_archive({{.name = "d", .data = decoy}}, {.comment = "real"});
  auto info = read_info(a.bytes);
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(info->comment_bytes, "real");
  EXPECT_EQ(info->total_entries, 1);
  // With trailing bytes, the highest record that fits still wins.
  auto trailing = read_info(a.bytes + "junk");
  ASSERT_TRUE(trailing.has_value());
  EXPECT_EQ(trailing->comment_bytes, "real");
}

// Signature bytes that form a whole end record elsewhere than at the
// archive's end: the end record taken is the one whose directory is there.
TEST(EndRecord, LookAlikesDoNotHideTheArchive) {
  const BuiltArchive plain = build_archive(three_entries());
  const std::string inner =
      build_archive({{.name = "inner.txt", .data = "in"}}, {.comment = "inner"}).bytes;
  const std::string points_nowhere = end_record(7, 100, 3);
  // A look-alike naming the real directory: it is still part of the comment.
  const std::string names_the_directory =
      end_record(3, static_cast<uint32_t>(plain.cd_size), static_cast<uint32_t>(plain.cd_offset));
  struct Case {
    const char* name;
    Layout layout;
    std::string comment;  // expected
  };
  const Case cases[] = {
      {"comment ending in a look-alike", {.comment = "note " + points_nowhere},
       "note " + points_nowhere},
      {"comment ending in a look-alike naming the directory",
       {.comment = "note " + names_the_directory}, "note " + names_the_directory},
      {"archive in the archive comment", {.comment = inner}, inner},
      {"look-alike after the archive", {.comment = "real", .trailing = "junk" + points_nowhere},
       "real"},
  };
  for (const Case& c : cases) {
    const BuiltArchive a = build_archive(three_entries(), c.layout);
    TempDir dir;
    write_file(dir.file("a.zip"), a.bytes);
    auto archive = ZipArchive::open(dir.file("a.zip"));
    ASSERT_TRUE(archive.has_value()) << c.name << ": " << archive.error().message();
    EXPECT_TRUE(archive->info().comment_bytes == c.comment) << c.name;
    ASSERT_EQ(archive->entry_count(), 3u) << c.name;
    EXPECT_EQ(archive->stored_record(2).file_name, "c.bin") << c.name;
    EXPECT_EQ(archive->stored_record(2).local_header_offset, a.local_offsets[2]) << c.name;
  }
}

// The directory must hold the end record's total count, not only its count
// for this disk: an end record that counts three or one here and five in
// all over a directory of three records is no reading of it, with its
// offsets as stored or behind bytes that they do not count.
TEST(EndRecord, TotalBeyondTheRecordsIsRefused) {
  for (const std::string prefix : {"", "#!/bin/sh\nexit 0\n"}) {
    for (const uint16_t on_disk : {3, 1}) {
      BuiltArchive a = build_archive(three_entries());
      put_u16(a.bytes, a.end_pos + 8, on_disk);
      put_u16(a.bytes, a.end_pos + 10, 5);  // entries in all
      TempDir dir;
      write_file(dir.file("a.zip"), prefix + a.bytes);
      auto archive = ZipArchive::open(dir.file("a.zip"));
      const std::string c =
          std::to_string(prefix.size()) + " bytes in front, " + std::to_string(on_disk) + " here";
      ASSERT_FALSE(archive.has_value()) << c << ": " << archive->entry_count() << " entries read";
      EXPECT_EQ(archive.error().message(), "Invalid central directory signature") << c;
    }
  }
}

// An entry's data may hold an end record naming a directory, with a comment
// that reaches over the real end record: it is data, and the real end record
// after it, whose directory lies after it, stays the archive's.
TEST(EndRecord, LookAlikeInEntryDataLeavesTheEndRecordAfterIt) {
  const std::string placeholder(22, '\xEE');
  auto with_data = [](const std::string& data) {
    std::vector<TestEntry> entries = three_entries();
    entries[1].data = data;
    return build_archive(entries, {.comment = "real"});
  };
  const BuiltArchive sized = with_data(placeholder);
  const size_t at = sized.bytes.find(placeholder);
  ASSERT_NE(at, std::string::npos);
  const size_t reach = sized.bytes.size() - at - kEndRecordSize;  // to the end of the file
  for (const size_t comment_len : {reach, reach - 3}) {
    const BuiltArchive a = with_data(end_record(1, 46, static_cast<uint32_t>(sized.cd_offset), "",
                                                static_cast<uint16_t>(comment_len)));
    TempDir dir;
    write_file(dir.file("a.zip"), a.bytes);
    auto archive = ZipArchive::open(dir.file("a.zip"));
    ASSERT_TRUE(archive.has_value()) << comment_len << ": " << archive.error().message();
    EXPECT_EQ(archive->info().comment_bytes, "real") << comment_len;
    EXPECT_EQ(archive->entry_count(), 3u) << comment_len;
  }
}

// The last record's comment may end in the bytes of a ZIP64 locator, which
// then stand right before the end record, naming the signature of a ZIP64
// end record anywhere (in entry data, say), or a whole ZIP64 end record
// before it in the comment, whose directory is not there. Neither is part
// of the archive's reading, so the archive reads as itself, as other
// readers read the first, and as it was written.
TEST(EndRecord, Zip64LookAlikesAtTheEndOfTheDirectoryArePartOfAComment) {
  const std::string record_look_alike = le32(0x06064b50) + std::string(52, '\0');
  // The comment that ends the directory, given where the archive starts in
  // the file and where its end record lies in the archive.
  struct Case {
    const char* name;
    std::string (*comment)(uint64_t start, uint64_t end_pos);
  };
  const Case cases[] = {
      {"locator naming a record signature in entry data",
       // The first entry's data, right after its header and one-byte name.
       [](uint64_t start, uint64_t) { return "note" + zip64_locator(start + 31); }},
      {"record and the locator naming it",
       [](uint64_t start, uint64_t end_pos) {
         return "note" + zip64_end_record(1, 0, 0) +
                zip64_locator(start + end_pos - kZip64LocatorSize - kZip64EndRecordSize);
       }},
  };
  for (const Case& c : cases) {
    for (const std::string prefix : {"", "#!/bin/sh\nexit 0\n"}) {
      const std::string name = c.name + std::string(prefix.empty() ? "" : ", behind a stub");
      auto built = [&](uint64_t end_pos) {
        return build_archive({{.name = "z", .data = record_look_alike},
                              {.name = "b.txt", .data = "bravo",
                               .comment = c.comment(prefix.size(), end_pos)}},
                             {.comment = "real"});
      };
      const BuiltArchive a = built(built(0).end_pos);
      const std::string comment = c.comment(prefix.size(), a.end_pos);
      TempDir dir;
      write_file(dir.file("a.zip"), prefix + a.bytes);
      auto archive = ZipArchive::open(dir.file("a.zip"));
      ASSERT_TRUE(archive.has_value()) << name << ": " << archive.error().message();
      EXPECT_FALSE(archive->info().is_zip64) << name;
      EXPECT_EQ(archive->info().comment_bytes, "real") << name;
      ASSERT_EQ(archive->entry_count(), 2u) << name;
      EXPECT_TRUE(archive->stored_record(1).file_comment == comment) << name;
      EXPECT_EQ(archive->stored_record(1).local_header_offset, prefix.size() + a.local_offsets[1])
          << name;
    }
  }
}

// When no reading holds, the end record speaks for itself: locator bytes
// ending its directory name no ZIP64 end record that it needs, so the
// report is about its own values.
TEST(EndRecord, Zip64LookAlikesDoNotSpeakForADamagedArchive) {
  BuiltArchive a = build_archive(
      {{.name = "z", .data = le32(0x06064b50) + std::string(52, '\0')},
       {.name = "b.txt", .data = "bravo", .comment = "note" + zip64_locator(31)}});
  put_u16(a.bytes, a.end_pos + 8, 5);  // records on this disk
  put_u16(a.bytes, a.end_pos + 10, 5);  // in all, of two
  TempDir dir;
  write_file(dir.file("a.zip"), a.bytes);
  auto archive = ZipArchive::open(dir.file("a.zip"));
  ASSERT_FALSE(archive.has_value());
  EXPECT_EQ(archive.error().message(), "Invalid central directory signature");
}

// A directory may close with a digital signature record, which its size
// counts: the directory still runs up to the end records, so the archive
// reads as itself, also behind an archive of the same layout, whose
// directory lies where its offsets point.
TEST(EndRecord, DirectoryClosedByADigitalSignatureHolds) {
  auto signed_archive = [](const std::string& prefix, bool zip64) {
    const BuiltArchive a = build_archive(three_entries());
    const std::string signature = le32(0x05054b50) + le16(9) + "signature";
    const uint64_t size = a.cd_size + signature.size();
    std::string bytes = prefix + a.bytes.substr(0, a.cd_offset + a.cd_size) + signature;
    if (zip64) {
      bytes += zip64_end_record(3, size, a.cd_offset) +
               zip64_locator(a.cd_offset + size) + end_record(0xFFFF, 0xFFFFFFFF, 0xFFFFFFFF, "c");
    } else {
      bytes += end_record(3, static_cast<uint32_t>(size), static_cast<uint32_t>(a.cd_offset), "c");
    }
    return bytes;
  };
  std::vector<TestEntry> old_entries = three_entries();
  for (TestEntry& e : old_entries) e.data = std::string(e.data.size(), 'o');
  const std::string old_one = build_archive(old_entries, {.comment = "old"}).bytes;
  const std::string old_zip64 = build_archive(old_entries, {.comment = "old", .zip64 = true}).bytes;
  struct Case {
    const char* name;
    std::string prefix;
    bool zip64;
  };
  const Case cases[] = {
      {"alone", "", false},
      {"behind an archive of the same layout", old_one, false},
      {"zip64, behind one of the same layout", old_zip64, true},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const std::string bytes = signed_archive(c.prefix, c.zip64);
    write_file(dir.file("a.zip"), bytes);
    auto archive = ZipArchive::open(dir.file("a.zip"));
    ASSERT_TRUE(archive.has_value()) << c.name << ": " << archive.error().message();
    EXPECT_EQ(archive->info().comment_bytes, "c") << c.name;
    EXPECT_EQ(archive->info().offset_shift, c.prefix.size()) << c.name;
    ASSERT_EQ(archive->entry_count(), 3u) << c.name;
    for (size_t i = 0; i < 3; ++i) {
      auto entry = archive->by_index_raw(i);
      ASSERT_TRUE(entry.has_value()) << c.name << i;
      auto start = entry->data_start();
      auto end = entry->data_end();
      ASSERT_TRUE(start && end) << c.name << i;
      EXPECT_EQ(bytes.substr(*start, *end - *start), three_entries()[i].data) << c.name << i;
    }
  }
}

// The bytes this process has read so far, as the kernel counts them; nullopt
// where it does not tell.
std::optional<uint64_t> bytes_read_so_far() {
  std::ifstream io("/proc/self/io");
  std::string key;
  uint64_t value = 0;
  while (io >> key >> value)
    if (key == "rchar:") return value;
  return std::nullopt;
}

// End records that each name a long directory beginning with a central
// record signature and holding nothing after it, in a large sparse file
// that costs next to nothing to make: the search looks at each without
// reading the directories they claim.
TEST(EndRecord, ClaimedDirectoriesAreNotReadBeyondTheirRecords) {
  constexpr uint64_t kLength = 1ull << 30;
  constexpr uint32_t kClaimed = 64 << 20;
  constexpr uint64_t kRecords = 64;
  TempDir dir;
  const std::string path = dir.file("a.zip");
  {
    auto file = platform::File::create(path);
    ASSERT_TRUE(file.has_value());
    auto put = [&](uint64_t at, const std::string& bytes) {
      return file->write_all_at(at, {reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()})
          .has_value();
    };
    const uint64_t first = kLength - kRecords * kEndRecordSize;
    for (uint64_t i = 0; i < kRecords; ++i) {
      const uint64_t pos = first + i * kEndRecordSize;
      ASSERT_TRUE(put(pos - kClaimed, le32(0x02014b50)));
      ASSERT_TRUE(put(pos, end_record(1, kClaimed, static_cast<uint32_t>(pos - kClaimed))));
    }
  }
  const std::optional<uint64_t> before = bytes_read_so_far();
  if (!before) GTEST_SKIP() << "/proc/self/io is not there";
  auto archive = ZipArchive::open(path);
  EXPECT_FALSE(archive.has_value());
  EXPECT_LT(*bytes_read_so_far() - *before, uint64_t{16} << 20);
}

// Bytes put in front of an archive after it was made: its offsets count from
// its own start, and every position handed out is one in the file. An
// archive whose offsets already count the bytes before it takes no shift.
TEST(EndRecord, ArchiveBehindAPrefixIsReadWithItsOffsetsShifted) {
  const std::string stub = "#!/bin/sh\necho stub\nexit 0\n";
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<uint64_t> local_offsets;  // in the file
    bool zip64;
    uint64_t shift;
  };
  // How the end records are written: an end record alone, ZIP64 end
  // records before a saturated one, or before one that holds the values too.
  const Layout plain, zip64{.zip64 = true}, beside{.zip64 = true, .end_holds_values = true};
  auto commented = [](Layout ends, const char* comment) {
    ends.comment = comment;
    return ends;
  };
  auto prefixed = [&](const char* name, const std::string& prefix, const Layout& ends) {
    const BuiltArchive a = build_archive(three_entries(), commented(ends, "c"));
    std::vector<uint64_t> offsets;
    for (uint64_t at : a.local_offsets) offsets.push_back(prefix.size() + at);
    return Case{name, prefix + a.bytes, offsets, ends.zip64, prefix.size()};
  };
  const BuiltArchive adjusted = build_archive(three_entries(), {.comment = "c", .prefix = stub});
  // Two archives joined: the one at the end is read, as other readers do.
  auto other = [&](const Layout& ends) {
    return build_archive({{.name = "inner.txt", .data = "in"}}, commented(ends, "inner")).bytes;
  };
  // An earlier archive of the same layout: where the later one's offsets
  // point, taken as stored, stand the earlier one's directory and ZIP64 end
  // record, which run up to end records of their own.
  auto same_layout = [&](const Layout& ends) {
    std::vector<TestEntry> entries = three_entries();
    for (TestEntry& e : entries) e.data = std::string(e.data.size(), 'o');
    return build_archive(entries, commented(ends, "old")).bytes;
  };
  // An earlier archive with a central record where the later directory's
  // offset lands: its entries and its record of p take that many bytes.
  const uint64_t lands_at = build_archive(three_entries()).cd_offset;
  const size_t p_record = central_record({.name = "p"}, 0).size();
  const BuiltArchive landing = build_archive(
      {{.name = "p", .data = std::string(lands_at - p_record - 2 * 31 - 1, 'p')},
       {.name = "q", .data = "q"}});
  ASSERT_EQ(landing.cd_offset + p_record, lands_at);
  const Case cases[] = {
      prefixed("stub before an archive", stub, plain),
      prefixed("stub before a zip64 archive", stub, zip64),
      prefixed("stub before one with zip64 records and a plain end record", stub, beside),
      prefixed("archive before an archive", other(plain), plain),
      prefixed("archive before one with zip64 records and a plain end record", other(plain),
               beside),
      prefixed("archives of two layouts with zip64 records and plain end records", other(beside),
               beside),
      prefixed("archive of the same layout before an archive", same_layout(plain), plain),
      prefixed("zip64 archive of the same layout before one", same_layout(zip64), zip64),
      prefixed("archives of one layout with zip64 records and plain end records",
               same_layout(beside), beside),
      prefixed("archive with a record where the offset lands", landing.bytes, plain),
      {"offsets that count the stub", adjusted.bytes, adjusted.local_offsets, false, 0},
  };
  for (const Case& c : cases) {
    TempDir dir;
    write_file(dir.file("app"), c.bytes);
    auto archive = ZipArchive::open(dir.file("app"));
    ASSERT_TRUE(archive.has_value()) << c.name << ": " << archive.error().message();
    EXPECT_EQ(archive->info().offset_shift, c.shift) << c.name;
    EXPECT_EQ(archive->info().comment_bytes, "c") << c.name;
    EXPECT_EQ(archive->info().is_zip64, c.zip64) << c.name;
    ASSERT_EQ(archive->entry_count(), 3u) << c.name;
    for (size_t i = 0; i < 3; ++i) {
      const uint64_t at = c.local_offsets[i];
      EXPECT_EQ(archive->stored_record(i).local_header_offset, at) << c.name << i;
      EXPECT_EQ(archive->headers()[i].true_local_header_offset(), at) << c.name << i;
      auto entry = archive->by_index_raw(i);
      ASSERT_TRUE(entry.has_value()) << c.name << i;
      EXPECT_EQ(entry->local_header_offset(), at) << c.name << i;
      auto start = entry->data_start();
      auto end = entry->data_end();
      ASSERT_TRUE(start && end) << c.name << i;
      EXPECT_EQ(c.bytes.substr(*start, *end - *start), three_entries()[i].data) << c.name << i;
    }
  }
}

}  // namespace
}  // namespace quorbit::zip
