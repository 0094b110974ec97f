#include <gtest/gtest.h>

#include "platform/file.h"
#include "support/archive_bytes.h"
#include "support/archives.h"
#include "support/check_archive.h"
#include "support/temp_dir.h"
#include "zip/archive.h"
#include "zip/bytes.h"
#include "zip/entry_extents.h"
#include "zip/writer.h"

namespace quorbit::zip {
namespace {

using test::BuiltArchive;
using test::check_archive;
using test::Descriptor;
using test::le16;
using test::le64;
using test::TestEntry;
using test::read_file;
using test::TempDir;
using test::write_file;

const char kOutOfReach[] =
    "Cannot copy from split archive: file spans multiple volumes. This is a limitation when "
    "copying from split archives. Please extract the file first or use a single ZIP file.";

// Copies every entry of the archive at `source` into `out`, with the
// archive's own comment; the first failure is returned.
error::Result<void> copy_archive(const std::string& source, const std::string& out,
                                 uint64_t prefix = 0) {
  QUORBIT_TRY_ASSIGN(ZipArchive archive, ZipArchive::open(source));
  QUORBIT_TRY_ASSIGN(ZipWriter writer, ZipWriter::create(out));
  if (prefix) QUORBIT_TRY(writer.copy_prefix(archive.disks()->last_file(), prefix));
  for (size_t i = 0; i < archive.headers().size(); ++i) {
    QUORBIT_TRY_ASSIGN(ZipFile file, archive.by_index_raw(i));
    QUORBIT_TRY(writer.raw_copy_file(file));
  }
  writer.set_archive_comment(archive.info().comment_bytes);
  return writer.finish();
}

std::string failure_of(const error::Result<void>& r) { return r ? "success" : r.error().message(); }

// A single archive copied whole comes out byte for byte the same: every
// local record, descriptor included, every directory record and the end
// record.
TEST(RawCopy, CopyingEveryEntryReproducesTheArchive) {
  struct Case {
    const char* name;
    std::vector<TestEntry> entries;
    bool independent_readers = true;
    bool streamable = true;  // by bsdtar: it needs signed descriptors with narrow sizes
  };
  const std::string other_extra = le16(0x5455) + le16(5) + std::string("\x01\x00\x00\x00\x00", 5);
  const Case cases[] = {
      {"stored entries with comments",
       {{.name = "a.txt", .data = "alpha", .comment = "first"},
        {.name = "dir/", .data = ""},
        {.name = "c.bin", .data = std::string(3000, 'c'), .comment = "third",
         .local_extra = other_extra, .central_extra = other_extra}}},
      {"descriptor with signature",
       {{.name = "d1", .data = "with descriptor", .descriptor = Descriptor::Signed},
        {.name = "d2", .data = "after it"}}},
      {"descriptor without signature",
       {{.name = "d1", .data = "no signature here", .descriptor = Descriptor::Unsigned},
        {.name = "d2", .data = "next", .descriptor = Descriptor::Unsigned}},
       true, false},
      {"descriptor with 8-byte sizes",
       {{.name = "w1", .data = "wide sizes", .descriptor = Descriptor::SignedWide,
         .local_extra = le16(1) + le16(16) + le64(10) + le64(10)},
        {.name = "w2", .data = "wide, no signature", .descriptor = Descriptor::UnsignedWide},
        {.name = "w3", .data = "last"}},
       true, false},
      {"large extra field after a large entry",
       {{.name = "big", .data = std::string(50000, 'b')},
        {.name = "after", .data = "x", .descriptor = Descriptor::Signed,
         .local_extra = le16(0x7777) + le16(30000) + std::string(30000, 'e')}}},
      {"names and comments that are not UTF-8",
       {{.name = std::string("caf\xe9.txt"), .data = "x", .comment = std::string("\xff\xfe")}}},
      {"unnamed method kept", {{.name = "m99", .data = "opaque", .method = 99}}, false},
      {"bzip2 method kept", {{.name = "m12", .data = "not really bzip2", .method = 12}}, false},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const BuiltArchive b = test::build_archive(c.entries, {.comment = "archive comment"});
    write_file(dir.file("src.zip"), b.bytes);
    ASSERT_EQ(failure_of(copy_archive(dir.file("src.zip"), dir.file("out.zip"))), "success")
        << c.name;
    EXPECT_EQ(read_file(dir.file("out.zip")), b.bytes) << c.name;
    if (c.independent_readers) {
      auto checked = check_archive(dir.file("out.zip"), {.streaming = c.streamable});
      EXPECT_TRUE(checked.ok) << c.name << ": " << checked.message;
    }
  }
}

// Archives made by Python, with deflated data, and with data descriptors as
// it writes them to a stream it cannot seek (ZIP64 ones included).
TEST(RawCopy, ArchivesMadeByPythonStayValid) {
  TempDir dir;
  test::make_fixture_at(dir.file("plain.zip"), "commented-after-writing");
  test::make_fixture_at(dir.file("stream.zip"), "streamed");

  for (const char* name : {"plain.zip", "stream.zip"}) {
    const std::string src = dir.file(name);
    const std::string out = dir.file(std::string("copy-") + name);
    ASSERT_EQ(failure_of(copy_archive(src, out)), "success") << name;
    auto archive = ZipArchive::open(src);
    ASSERT_TRUE(archive);
    const uint64_t entries_end = archive->info().true_cd_offset();
    const std::string source_bytes = read_file(src);
    const std::string copied = read_file(out);
    EXPECT_EQ(copied.substr(0, entries_end), source_bytes.substr(0, entries_end)) << name;

    auto original = check_archive(src);
    auto checked = check_archive(out);
    EXPECT_TRUE(checked.ok) << name << ": " << checked.message;
    ASSERT_EQ(checked.entries.size(), original.entries.size()) << name;
    for (size_t i = 0; i < checked.entries.size(); ++i) {
      EXPECT_EQ(checked.entries[i].name, original.entries[i].name) << name;
      EXPECT_EQ(checked.entries[i].comment, original.entries[i].comment) << name;
      EXPECT_EQ(checked.entries[i].crc, original.entries[i].crc) << name;
    }
    EXPECT_EQ(checked.archive_comment, original.archive_comment) << name;
  }
}

// Every archive the independent tools make, copied entry by entry (with
// the bytes before the first entry when there are some), reads the same in
// those tools and keeps every local record as it was.
TEST(RawCopy, FixturesFromIndependentToolsCopyUnchanged) {
  for (const std::string& name : test::listable_fixtures()) {
    if (name == "zip64-count") continue;  // its 65,600 entries make the checks slow
    TempDir dir;
    const std::string src = test::make_fixture(dir, name);
    auto archive = ZipArchive::open(src);
    ASSERT_TRUE(archive) << name;
    uint64_t first = archive->headers().empty() ? 0 : UINT64_MAX;
    for (const CentralDirectoryHeader& h : archive->headers())
      first = std::min(first, h.true_local_header_offset());
    const bool single = !archive->disks()->is_set();
    const std::string out = dir.file("copy.zip");
    ASSERT_EQ(failure_of(copy_archive(src, out, single ? first : 0)), "success") << name;

    // A stream reader cannot skip the bytes before the first entry.
    auto checked = check_archive(out, {.streaming = first == 0});
    EXPECT_TRUE(checked.ok) << name << ": " << checked.message;
    ASSERT_EQ(checked.entries.size(), archive->headers().size()) << name;
    for (size_t i = 0; i < checked.entries.size(); ++i) {
      EXPECT_EQ(checked.entries[i].name, archive->headers()[i].file_name) << name;
      EXPECT_EQ(checked.entries[i].comment, archive->headers()[i].file_comment) << name;
    }
    EXPECT_EQ(checked.archive_comment, archive->info().comment_bytes) << name;
    if (name == "volume-set") continue;  // the checkers cannot read its source
    const auto before = test::local_records(src);
    const auto after = test::local_records(out);
    ASSERT_EQ(before.size(), after.size()) << name;
    for (size_t i = 0; i < before.size(); ++i)
      EXPECT_EQ(after[i].whole(), before[i].whole()) << name << " entry " << i;
  }
}

// Copies every entry of `source` into `out` as a rewrite does, after the
// bytes before the first entry: with the ranges read up front and each
// record taken as stored where it allows, or decoded and written anew.
// With `new_comments`, entry i gets the comment "new comment i".
error::Result<void> copy_archive_by(bool as_rewrite, bool new_comments, const std::string& source,
                                    const std::string& out) {
  QUORBIT_TRY_ASSIGN(ZipArchive archive, ZipArchive::open(source));
  QUORBIT_TRY_ASSIGN(EntryExtents extents, EntryExtents::read(archive));
  QUORBIT_TRY_ASSIGN(ZipWriter writer, ZipWriter::create(out));
  uint64_t first = archive.entry_count() == 0 ? 0 : UINT64_MAX;
  for (size_t i = 0; i < archive.entry_count(); ++i)
    first = std::min(first, archive.stored_record(i).local_header_offset);
  if (first > 0 && !archive.disks()->is_set())
    QUORBIT_TRY(writer.copy_prefix(archive.disks()->last_file(), first));
  for (size_t i = 0; i < archive.entry_count(); ++i) {
    const std::string comment = "new comment " + std::to_string(i);
    if (as_rewrite) {
      QUORBIT_TRY(writer.raw_copy_file(archive, extents, i,
                                       new_comments ? std::optional<std::string_view>(comment)
                                                    : std::nullopt));
    } else {
      QUORBIT_TRY_ASSIGN(ZipFile file, archive.by_index_raw(i));
      if (new_comments) file.set_comments(Bytes(comment));
      QUORBIT_TRY(writer.raw_copy_file(std::move(file)));
    }
  }
  writer.set_archive_comment(archive.info().comment_bytes);
  return writer.finish();
}

// A rewrite copies most directory records as stored, patching their offset,
// disk and comment, and decodes the rest: either way the new archive is the
// one that decoding every record writes, byte for byte.
TEST(RawCopy, RecordsTakenAsStoredMatchRecordsWrittenAnew) {
  for (const std::string& name : test::listable_fixtures()) {
    TempDir dir;
    const std::string src = test::make_fixture(dir, name);
    for (const bool new_comments : {false, true}) {
      const std::string what = name + (new_comments ? ", new comments" : ", comments kept");
      ASSERT_EQ(failure_of(copy_archive_by(false, new_comments, src, dir.file("out-decoded.zip"))),
                "success")
          << what;
      ASSERT_EQ(failure_of(copy_archive_by(true, new_comments, src, dir.file("out-as-stored.zip"))),
                "success")
          << what;
      EXPECT_TRUE(read_file(dir.file("out-as-stored.zip")) == read_file(dir.file("out-decoded.zip"))) << what;
    }
  }
}

// An archive that is one file spans no volumes: an entry whose bytes run
// past its end is named, whichever of its parts runs past.
TEST(RawCopy, EntryRunningPastTheEndOfOneFileIsNamed) {
  const std::vector<TestEntry> entries = {{.name = "ok", .data = "fine"},
                                          {.name = "cut", .data = "short"}};
  const BuiltArchive built = test::build_archive(entries);
  std::string long_name = built.bytes;  // the local header's name length
  long_name.replace(built.local_offsets[1] + 26, 2, le16(0xFFFF));
  std::string far_header = built.bytes;  // the central record's offset
  far_header.replace(built.cd_offset + test::central_record(entries[0], 0).size() + 42, 4,
                     test::le32(static_cast<uint32_t>(built.bytes.size() - 10)));
  struct Case {
    const char* name;
    std::string bytes;
  };
  const Case cases[] = {
      {"data runs past the end of the file",
       test::build_archive({entries[0], {.name = "cut", .data = "short", .central_size = 100000}})
           .bytes},
      {"name length runs past the end of the file", long_name},
      {"local header runs past the end of the file", far_header},
  };
  for (const Case& c : cases) {
    TempDir dir;
    write_file(dir.file("src.bin"), c.bytes);
    for (const bool as_rewrite : {false, true}) {
      auto copied = as_rewrite ? copy_archive_by(true, false, dir.file("src.bin"), dir.file("out.zip"))
                               : copy_archive(dir.file("src.bin"), dir.file("out.zip"));
      ASSERT_FALSE(copied) << c.name;
      EXPECT_EQ(copied.error().message(), "entry \"cut\" runs past the end of the archive")
          << c.name;
      EXPECT_TRUE(copied.error().causes().empty()) << c.name;
    }
  }
}

TEST(RawCopy, CopyPrefixKeepsAStubAndTheOffsets) {
  TempDir dir;
  const std::string stub = "#!/bin/sh\necho self-extracting\nexit 0\n";
  const BuiltArchive b =
      test::build_archive({{.name = "a", .data = "alpha"}, {.name = "b", .data = "bravo"}}, {.prefix = stub});
  write_file(dir.file("sfx.bin"), b.bytes);
  ASSERT_EQ(failure_of(copy_archive(dir.file("sfx.bin"), dir.file("out.zip"), stub.size())),
            "success");
  EXPECT_EQ(read_file(dir.file("out.zip")), b.bytes);

  // Once an entry is in, a prefix can no longer come first.
  auto archive = ZipArchive::open(dir.file("sfx.bin"));
  ASSERT_TRUE(archive);
  auto writer = ZipWriter::create(dir.file("late.zip"));
  ASSERT_TRUE(writer);
  auto file = archive->by_index_raw(0);
  ASSERT_TRUE(file);
  ASSERT_TRUE(writer->raw_copy_file(*file));
  EXPECT_FALSE(writer->copy_prefix(archive->disks()->last_file(), stub.size()));
}

TEST(RawCopy, NewRecordCarriesTheStoredCommentAndItsNewOffset) {
  TempDir dir;
  const BuiltArchive b = test::build_archive({{.name = "a", .data = "alpha", .comment = "old"}});
  write_file(dir.file("src.zip"), b.bytes);
  auto archive = ZipArchive::open(dir.file("src.zip"));
  ASSERT_TRUE(archive);
  auto writer = ZipWriter::create(dir.file("out.zip"));
  ASSERT_TRUE(writer);
  auto file = archive->by_index_raw(0);
  ASSERT_TRUE(file);
  file->set_comments("new comment");
  ASSERT_TRUE(writer->raw_copy_file(*file));
  ASSERT_TRUE(writer->raw_copy_file(*file));  // the same entry again, further on
  ASSERT_TRUE(writer->finish());
  ASSERT_EQ(writer->headers().size(), 2u);
  EXPECT_EQ(writer->headers()[0].file_comment, "new comment");
  EXPECT_EQ(writer->headers()[0].local_header_offset, 0u);
  EXPECT_EQ(writer->headers()[1].local_header_offset, b.records[0].size());
  const std::string out = read_file(dir.file("out.zip"));
  EXPECT_EQ(out.substr(0, 2 * b.records[0].size()), b.records[0] + b.records[0]);
  auto checked = check_archive(dir.file("out.zip"));
  EXPECT_TRUE(checked.ok) << checked.message;
}

// The output starts as a sparse file positioned near 4 GiB. An offset from
// 0xFFFFFFFF on needs ZIP64 information: a saturated offset field sends
// readers to the ZIP64 record.
TEST(RawCopy, OffsetFrom0xFFFFFFFFOnGivesTheRecordZip64Information) {
  const std::string extra = le16(0x5455) + le16(1) + "T";
  const BuiltArchive b = test::build_archive({{.name = "first", .data = std::string(40, 'f')},
                                              {.name = "second", .data = "s", .central_extra = extra}});
  struct Case {
    const char* name;
    uint64_t start;  // where the first entry lands; the second is past 4 GiB
    bool first_zip64;
  };
  const Case cases[] = {
      {"well below", 0xFFFFFFF0ull, false},
      {"just below", 0xFFFFFFFEull, false},
      {"exactly saturated", 0xFFFFFFFFull, true},
  };
  for (const Case& c : cases) {
    TempDir dir;
    write_file(dir.file("src.zip"), b.bytes);
    auto archive = ZipArchive::open(dir.file("src.zip"));
    ASSERT_TRUE(archive);
    auto out = platform::File::create(dir.file("far.zip"));
    ASSERT_TRUE(out);
    ASSERT_TRUE(out->seek(c.start));
    auto writer = ZipWriter::from_file(std::move(*out), dir.file("far.zip"));
    ASSERT_TRUE(writer);
    for (size_t i = 0; i < 2; ++i) {
      auto file = archive->by_index_raw(i);
      ASSERT_TRUE(file);
      ASSERT_TRUE(writer->raw_copy_file(*file));
    }
    ASSERT_TRUE(writer->finish());

    const CentralDirectoryHeader& near = writer->headers()[0];
    EXPECT_EQ(near.local_header_offset, std::min<uint64_t>(c.start, 0xFFFFFFFF)) << c.name;
    EXPECT_EQ(near.true_local_header_offset(), c.start) << c.name;
    EXPECT_EQ(near.zip64.has_value(), c.first_zip64) << c.name;
    EXPECT_EQ(near.extra_field, c.first_zip64 ? le16(1) + le16(8) + le64(c.start) : "") << c.name;
    const CentralDirectoryHeader& far = writer->headers()[1];
    const uint64_t far_offset = c.start + b.records[0].size();
    EXPECT_EQ(far.local_header_offset, 0xFFFFFFFFu) << c.name;
    EXPECT_EQ(far.version_made_by, 0x032D) << c.name;
    EXPECT_EQ(far.version_needed, 45) << c.name;
    EXPECT_EQ(far.extra_field, le16(1) + le16(8) + le64(far_offset) + extra) << c.name;
    EXPECT_EQ(far.true_local_header_offset(), far_offset) << c.name;

    auto copy = platform::File::open_read(dir.file("far.zip"));
    ASSERT_TRUE(copy);
    std::string entries(b.entries.size(), '\0');
    ASSERT_TRUE(copy->read_exact_at(c.start, {reinterpret_cast<uint8_t*>(entries.data()), entries.size()}));
    EXPECT_EQ(entries, b.entries) << c.name;
    EXPECT_TRUE(writer->info().is_zip64) << c.name;
    // Four GiB of holes stand before the entries: only zipfile reads on.
    auto checked = check_archive(dir.file("far.zip"), {.streaming = false, .seven_zip = false});
    EXPECT_TRUE(checked.ok) << c.name << ": " << checked.message;
  }
}

// A source record that kept its offset (and disk) in its ZIP64 record: the
// copy, whose offset fits, must not carry those old values along, or
// readers that find them take a saturated field for a plain one.
TEST(RawCopy, OldOffsetAndDiskInTheZip64RecordDoNotOutliveTheCopy) {
  const std::string a = le16(0x5455) + le16(1) + "A";
  const std::string b = le16(0x7875) + le16(2) + "BB";
  struct Case {
    const char* name;
    bool disk_too;
  };
  const Case cases[] = {{"offset", false}, {"offset and disk", true}};
  for (const Case& c : cases) {
    std::vector<TestEntry> entries = {{.name = "first", .data = std::string(300, 'f')},
                                      {.name = "second", .data = "wide place", .comment = "c"}};
    const uint64_t second_at = test::local_record(entries[0]).size();
    entries[1].central_extra = a + le16(1) + le16(c.disk_too ? 12 : 8) + le64(second_at) +
                               (c.disk_too ? test::le32(0) : "") + b;
    BuiltArchive built = test::build_archive(entries);
    // Saturate the second record's narrow offset (and disk) field.
    const size_t record = built.cd_offset + test::central_record(entries[0], 0).size();
    built.bytes.replace(record + 42, 4, test::le32(0xFFFFFFFF));
    if (c.disk_too) built.bytes.replace(record + 34, 2, le16(0xFFFF));

    TempDir dir;
    write_file(dir.file("src.zip"), built.bytes);
    ASSERT_TRUE(check_archive(dir.file("src.zip")).ok) << c.name;
    auto archive = ZipArchive::open(dir.file("src.zip"));
    ASSERT_TRUE(archive) << c.name;
    ASSERT_EQ(archive->headers()[1].true_local_header_offset(), second_at) << c.name;
    // The second entry first, so both change place.
    auto writer = ZipWriter::create(dir.file("out.zip"));
    ASSERT_TRUE(writer);
    for (size_t i : {1, 0}) {
      auto file = archive->by_index_raw(i);
      ASSERT_TRUE(file);
      ASSERT_TRUE(writer->raw_copy_file(*file)) << c.name;
    }
    ASSERT_TRUE(writer->finish());

    const CentralDirectoryHeader& moved = writer->headers()[0];
    EXPECT_EQ(moved.local_header_offset, 0u) << c.name;
    EXPECT_EQ(moved.disk_number_start, 0) << c.name;
    EXPECT_EQ(moved.extra_field, a + b) << c.name;
    EXPECT_FALSE(moved.zip64) << c.name;
    auto checked = check_archive(dir.file("out.zip"), {.with_data = true, .no_7z_warnings = true});
    EXPECT_TRUE(checked.ok) << c.name << ": " << checked.message;
    ASSERT_EQ(checked.entries.size(), 2u) << c.name;
    EXPECT_EQ(checked.entries[0].data, "wide place") << c.name;
    EXPECT_EQ(checked.entries[1].data, entries[0].data) << c.name;
  }
}

// Every entry is read from the volume its record names, at the place it
// names: an end record on a later disk with no volumes found before it, an
// entry on a disk the archive does not have, or a record that points at no
// local header is refused, never read from another file or place.
TEST(RawCopy, EntriesAreReadOnlyWhereTheirRecordsPlaceThem) {
  const BuiltArchive single = test::build_archive(test::three_entries(), {.comment = "one file"});
  std::string later_disk = single.bytes;  // end record: disk 1, directory on disk 1
  later_disk.replace(single.end_pos + 4, 4, le16(1) + le16(1));
  // The same in a ZIP64 end record, on the last disk a 32-bit number holds.
  const BuiltArchive wide = test::build_archive(test::three_entries(), {.zip64 = true});
  std::string last_possible_disk = wide.bytes;
  const size_t zip64_end = wide.bytes.rfind(std::string("PK\x06\x06", 4));
  last_possible_disk.replace(zip64_end + 16, 8, test::le32(0xFFFFFFFF) + test::le32(0xFFFFFFFF));
  last_possible_disk.replace(wide.end_pos + 4, 4, le16(0xFFFF) + le16(0xFFFF));
  std::string second_on_disk_1 = single.bytes;
  const uint64_t second_record = single.cd_offset + test::central_record(test::three_entries()[0], 0).size();
  second_on_disk_1.replace(second_record + 34, 2, le16(1));

  const std::vector<TestEntry> set_entries = {{.name = "one", .data = "first entry"},
                                              {.name = "two", .data = "in the last volume"}};
  const BuiltArchive set =
      test::build_archive(set_entries, {.split_at = test::local_record(set_entries[0]).size()});
  std::string set_last = set.volumes[1];  // its second record on disk 5
  const uint64_t set_second = set.cd_offset - set.volumes[0].size() +
                              test::central_record(set_entries[0], 0).size();
  set_last.replace(set_second + 34, 2, le16(5));

  // Zeros before the entry, where its record places it.
  const BuiltArchive behind_zeros = test::build_archive(
      {{.name = "a", .data = "alpha"}}, {.prefix = std::string(100, '\0')});
  std::string at_zeros = behind_zeros.bytes;
  at_zeros.replace(behind_zeros.cd_offset + 42, 4, test::le32(0));

  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;  // the archive last
    std::string error;  // "DIR/" stands for the directory
  };
  const Case cases[] = {
      {"later disk, a file of another name", {{"src.bin", later_disk}},
       "Split archive volume not found: volume 1 of 2"},
      {"later disk, no first volume beside", {{"src.zip", later_disk}},
       "Split archive volume not found: DIR/src.z01"},
      {"ZIP64 end record on disk 0xFFFFFFFF", {{"src.bin", last_possible_disk}},
       "Split archive volume not found: volume 1 of 4294967296"},
      {"entry on a disk of no volume", {{"src.z01", set.volumes[0]}, {"src.zip", set_last}},
       "entry \"two\" lies on disk 5, which is no volume of the archive"},
      {"entry of a single archive on disk 1", {{"src.zip", second_on_disk_1}},
       "entry \"dir/b.txt\" lies on disk 1, which is no volume of the archive"},
      {"record pointing at no local header", {{"src.zip", at_zeros}},
       "entry \"a\" has no local header where the central directory places it"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    for (const auto& [name, bytes] : c.files) write_file(dir.file(name), bytes);
    std::string error = c.error;
    if (auto at = error.find("DIR/"); at != std::string::npos) error.replace(at, 4, dir.file(""));
    auto copied = copy_archive(dir.file(c.files.back().first), dir.file("out.zip"));
    EXPECT_EQ(failure_of(copied), error) << c.name;
  }
}

// A two-volume set made byte by byte: the second entry starts in the first
// volume and continues in the second.
struct VolumeSet : ::testing::Test {
  void SetUp() override {
    entries = {{.name = "one", .data = "first entry"},
               {.name = "spans", .data = std::string(200, 's'), .comment = "across"},
               {.name = "three", .data = "in the last volume", .descriptor = Descriptor::Signed}};
    const size_t second_start = test::local_record(entries[0]).size();
    built = test::build_archive(entries, {.comment = "set comment", .split_at = second_start + 40});
    write_file(dir.file("set.z01"), built.volumes[0]);
    write_file(dir.file("set.zip"), built.volumes[1]);
  }

  // Copies the set into one archive and checks that archive.
  void copies_into_one_archive();

  TempDir dir;
  TempDir out_dir;
  std::vector<TestEntry> entries;
  BuiltArchive built;
};

// Trailing bytes after the last volume's end record, more than 64 KiB of
// them included, are passed over as the reader passes over them.
TEST_F(VolumeSet, IsCopiedIntoOneArchiveOnDiskZero) {
  for (const size_t trailing : {size_t{0}, size_t{70'000}}) {
    SCOPED_TRACE(trailing);
    const size_t second_start = test::local_record(entries[0]).size();
    built = test::build_archive(entries, {.comment = "set comment",
                                          .trailing = std::string(trailing, 't'),
                                          .split_at = second_start + 40});
    write_file(dir.file("set.zip"), built.volumes[1]);
    copies_into_one_archive();
  }
}

void VolumeSet::copies_into_one_archive() {
  const std::string out = out_dir.file("one.zip");
  ASSERT_EQ(failure_of(copy_archive(dir.file("set.zip"), out)), "success");
  // The same entries laid out as one file give exactly the expected archive.
  EXPECT_EQ(read_file(out), test::build_archive(entries, {.comment = "set comment"}).bytes);
  auto checked = check_archive(out);
  EXPECT_TRUE(checked.ok) << checked.message;
  ASSERT_EQ(checked.entries.size(), 3u);
  EXPECT_EQ(checked.entries[0].name, "one");
  EXPECT_EQ(checked.entries[1].name, "spans");
  EXPECT_EQ(checked.entries[1].comment, "across");
  EXPECT_EQ(checked.entries[2].name, "three");
  EXPECT_EQ(checked.entries[2].comment, "");
  EXPECT_EQ(checked.archive_comment, "set comment");
}

// The entry that starts in the last volume names disk 1, which the copy's
// record turns into disk 0 whichever way the record is written.
TEST_F(VolumeSet, RecordsTakenAsStoredMatchRecordsWrittenAnew) {
  for (const bool new_comments : {false, true}) {
    ASSERT_EQ(failure_of(copy_archive_by(false, new_comments, dir.file("set.zip"),
                                         out_dir.file("decoded.zip"))),
              "success");
    ASSERT_EQ(failure_of(copy_archive_by(true, new_comments, dir.file("set.zip"),
                                         out_dir.file("as-stored.zip"))),
              "success");
    EXPECT_TRUE(read_file(out_dir.file("as-stored.zip")) == read_file(out_dir.file("decoded.zip")))
        << (new_comments ? "new comments" : "comments kept");
  }
}

// A volume gone, cut or replaced after the set was opened fails with the
// fixed message, the volume and what became of it: the positions count the
// volumes found, and no two disks may be one file.
TEST_F(VolumeSet, MissingOrShortVolumeFailsWithTheFixedMessage) {
  const std::string changed = "the file changed since the archive was opened";
  struct Case {
    const char* name;
    std::optional<std::string> first_volume;  // nullopt: removed
    bool replaced = false;                    // another file of the same length takes its name
    std::string cause;
  };
  const Case cases[] = {
      {"first volume missing", std::nullopt, false, "No such file or directory (os error 2)"},
      {"first volume cut before the second entry", built.volumes[0].substr(0, 20), false, changed},
      {"first volume replaced", built.volumes[0], true, changed},
  };
  for (const Case& c : cases) {
    auto archive = ZipArchive::open(dir.file("set.zip"));
    ASSERT_TRUE(archive) << c.name;
    if (c.replaced) {
      write_file(dir.file("other"), *c.first_volume);
      ASSERT_TRUE(platform::rename_path(dir.file("other"), dir.file("set.z01")));
    } else if (c.first_volume) {
      write_file(dir.file("set.z01"), *c.first_volume);
    } else {
      ASSERT_TRUE(platform::remove_path(dir.file("set.z01")));
    }
    auto writer = ZipWriter::create(out_dir.file("out.zip"));
    ASSERT_TRUE(writer);
    error::Result<void> copied;
    for (size_t i = 0; i < archive->headers().size() && copied; ++i) {
      auto file = archive->by_index_raw(i);
      ASSERT_TRUE(file);
      copied = writer->raw_copy_file(*file);
    }
    ASSERT_FALSE(copied) << c.name;
    EXPECT_EQ(copied.error().message(), kOutOfReach) << c.name;
    EXPECT_EQ(copied.error().causes(),
              (std::vector<std::string>{"Failed to open split file: " + dir.file("set.z01"), c.cause}))
        << c.name;
    write_file(dir.file("set.z01"), built.volumes[0]);
  }
}

}  // namespace
}  // namespace quorbit::zip
