#include <gtest/gtest.h>

#include "platform/file.h"
#include "support/archives.h"
#include "support/check_archive.h"
#include "support/temp_dir.h"
#include "zip/archive.h"
#include "zip/bytes.h"
#include "zip/copy_fixtures.h"
#include "zip/writer.h"

namespace quorbit::zip {
namespace {

using namespace copytest;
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
  if (prefix) QUORBIT_TRY(writer.copy_prefix(*archive.file(), prefix));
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
    std::vector<Entry> entries;
    bool python_reads = true;
  };
  const std::string other_extra = u16le(0x5455) + u16le(5) + std::string("\x01\x00\x00\x00\x00", 5);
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
        {.name = "d2", .data = "next", .descriptor = Descriptor::Unsigned}}},
      {"descriptor with 8-byte sizes",
       {{.name = "w1", .data = "wide sizes", .descriptor = Descriptor::SignedWide,
         .local_extra = u16le(1) + u16le(16) + u64le(10) + u64le(10)},
        {.name = "w2", .data = "wide, no signature", .descriptor = Descriptor::UnsignedWide},
        {.name = "w3", .data = "last"}}},
      {"large extra field after a large entry",
       {{.name = "big", .data = std::string(50000, 'b')},
        {.name = "after", .data = "x", .descriptor = Descriptor::Signed,
         .local_extra = u16le(0x7777) + u16le(30000) + std::string(30000, 'e')}}},
      {"names and comments that are not UTF-8",
       {{.name = std::string("caf\xe9.txt"), .data = "x", .comment = std::string("\xff\xfe")}}},
      {"unnamed method kept", {{.name = "m99", .data = "opaque", .method = 99}}, false},
      {"bzip2 method kept", {{.name = "m12", .data = "not really bzip2", .method = 12}}, false},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const Built b = build(c.entries, "archive comment");
    write_file(dir.file("src.zip"), b.volumes[0]);
    ASSERT_EQ(failure_of(copy_archive(dir.file("src.zip"), dir.file("out.zip"))), "success")
        << c.name;
    EXPECT_EQ(read_file(dir.file("out.zip")), b.volumes[0]) << c.name;
    if (c.python_reads) {
      auto checked = python_check(dir.file("out.zip"));
      EXPECT_EQ(checked.status, 0) << c.name << checked.err;
    }
  }
}

// Archives made by Python, with deflated data, and with data descriptors as
// it writes them to a stream it cannot seek (ZIP64 ones included).
TEST(RawCopy, ArchivesMadeByPythonStayValid) {
  TempDir dir;
  const char* script =
      "import sys, zipfile\n"
      "class Stream:\n"
      "    def __init__(self, f): self.f = f\n"
      "    def write(self, b): return self.f.write(b)\n"
      "    def flush(self): self.f.flush()\n"
      "z = zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED)\n"
      "z.writestr('one.txt', 'hello ' * 500)\n"
      "z.writestr(zipfile.ZipInfo('empty/'), '')\n"
      "z.writestr('two.txt', b'x' * 70000)\n"
      "z.getinfo('one.txt').comment = b'the first'\n"
      "z.comment = b'whole archive'\n"
      "z.close()\n"
      "with open(sys.argv[2], 'wb') as f:\n"
      "    z = zipfile.ZipFile(Stream(f), 'w', zipfile.ZIP_DEFLATED)\n"
      "    z.writestr('s1.txt', 'streamed ' * 100)\n"
      "    with z.open('s2.bin', 'w', force_zip64=True) as w: w.write(b'wide' * 1000)\n"
      "    z.writestr('s3.txt', 'last')\n"
      "    z.close()\n";
  auto made = test::run_program({test::find_program("python3"), "-c", script, dir.file("plain.zip"), dir.file("stream.zip")});
  ASSERT_EQ(made.status, 0) << made.err;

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

    auto original = python_check(src);
    auto checked = python_check(out);
    EXPECT_EQ(checked.status, 0) << name << checked.err;
    EXPECT_EQ(checked.out, original.out) << name;
    auto seven = seven_zip_check(out);
    EXPECT_EQ(seven.status, 0) << name << seven.out;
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
    const bool single = !archive->split_files() || archive->split_files()->size() <= 1;
    const std::string out = dir.file("copy.zip");
    ASSERT_EQ(failure_of(copy_archive(src, out, single ? first : 0)), "success") << name;

    // A stream reader cannot skip the bytes before the first entry.
    auto checked = test::check_archive(out, /*streaming=*/first == 0);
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

TEST(RawCopy, EntriesOutsideTheArchiveFailWithTheFixedMessage) {
  struct Case {
    const char* name;
    std::vector<Entry> entries;
  };
  const Case cases[] = {
      {"data runs past the end of the file",
       {{.name = "ok", .data = "fine"}, {.name = "cut", .data = "short", .central_size = 100000}}},
  };
  for (const Case& c : cases) {
    TempDir dir;
    write_file(dir.file("src.bin"), build(c.entries).volumes[0]);
    auto copied = copy_archive(dir.file("src.bin"), dir.file("out.zip"));
    EXPECT_EQ(failure_of(copied), kOutOfReach) << c.name;
  }
}

TEST(RawCopy, CopyPrefixKeepsAStubAndTheOffsets) {
  TempDir dir;
  const std::string stub = "#!/bin/sh\necho self-extracting\nexit 0\n";
  const Built b = build({{.name = "a", .data = "alpha"}, {.name = "b", .data = "bravo"}}, "", stub);
  write_file(dir.file("sfx.bin"), b.volumes[0]);
  ASSERT_EQ(failure_of(copy_archive(dir.file("sfx.bin"), dir.file("out.zip"), stub.size())),
            "success");
  EXPECT_EQ(read_file(dir.file("out.zip")), b.volumes[0]);

  // Once an entry is in, a prefix can no longer come first.
  auto archive = ZipArchive::open(dir.file("sfx.bin"));
  ASSERT_TRUE(archive);
  auto writer = ZipWriter::create(dir.file("late.zip"));
  ASSERT_TRUE(writer);
  auto file = archive->by_index_raw(0);
  ASSERT_TRUE(file);
  ASSERT_TRUE(writer->raw_copy_file(*file));
  EXPECT_FALSE(writer->copy_prefix(*archive->file(), stub.size()));
}

TEST(RawCopy, NewRecordCarriesTheStoredCommentAndItsNewOffset) {
  TempDir dir;
  const Built b = build({{.name = "a", .data = "alpha", .comment = "old"}});
  write_file(dir.file("src.zip"), b.volumes[0]);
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
  EXPECT_EQ(python_check(dir.file("out.zip")).status, 0);
}

// The output starts as a sparse file positioned just below 4 GiB, so the
// second entry's new offset needs ZIP64 information.
TEST(RawCopy, OffsetAbove32BitsGivesTheRecordZip64Information) {
  TempDir dir;
  const std::string extra = u16le(0x5455) + u16le(1) + "T";
  const Built b = build({{.name = "first", .data = std::string(40, 'f')},
                         {.name = "second", .data = "s", .central_extra = extra}});
  write_file(dir.file("src.zip"), b.volumes[0]);
  auto archive = ZipArchive::open(dir.file("src.zip"));
  ASSERT_TRUE(archive);
  const uint64_t start = 0xFFFFFFF0ull;
  auto out = platform::File::create(dir.file("far.zip"));
  ASSERT_TRUE(out);
  ASSERT_TRUE(out->seek(start));
  auto writer = ZipWriter::from_file(std::move(*out), dir.file("far.zip"));
  ASSERT_TRUE(writer);
  for (size_t i = 0; i < 2; ++i) {
    auto file = archive->by_index_raw(i);
    ASSERT_TRUE(file);
    ASSERT_TRUE(writer->raw_copy_file(*file));
  }
  ASSERT_TRUE(writer->finish());

  const CentralDirectoryHeader& near = writer->headers()[0];
  EXPECT_EQ(near.local_header_offset, start);
  EXPECT_FALSE(near.zip64);
  const CentralDirectoryHeader& far = writer->headers()[1];
  const uint64_t far_offset = start + b.records[0].size();
  EXPECT_EQ(far.local_header_offset, 0xFFFFFFFFu);
  EXPECT_EQ(far.version_made_by, 0x032D);
  EXPECT_EQ(far.version_needed, 45);
  EXPECT_EQ(far.extra_field, u16le(1) + u16le(8) + u64le(far_offset) + extra);
  EXPECT_EQ(far.true_local_header_offset(), far_offset);

  auto copy = platform::File::open_read(dir.file("far.zip"));
  ASSERT_TRUE(copy);
  std::string entries(b.entries.size(), '\0');
  ASSERT_TRUE(copy->read_exact_at(start, {reinterpret_cast<uint8_t*>(entries.data()), entries.size()}));
  EXPECT_EQ(entries, b.entries);
  EXPECT_TRUE(writer->info().is_zip64);
}

// A two-volume set made byte by byte: the second entry starts in the first
// volume and continues in the second.
struct VolumeSet : ::testing::Test {
  void SetUp() override {
    entries = {{.name = "one", .data = "first entry"},
               {.name = "spans", .data = std::string(200, 's'), .comment = "across"},
               {.name = "three", .data = "in the last volume", .descriptor = Descriptor::Signed}};
    const size_t second_start = local_record(entries[0]).size();
    built = build(entries, "set comment", "", second_start + 40);
    write_file(dir.file("set.z01"), built.volumes[0]);
    write_file(dir.file("set.zip"), built.volumes[1]);
  }

  TempDir dir;
  TempDir out_dir;
  std::vector<Entry> entries;
  Built built;
};

TEST_F(VolumeSet, IsCopiedIntoOneArchiveOnDiskZero) {
  const std::string out = out_dir.file("one.zip");
  ASSERT_EQ(failure_of(copy_archive(dir.file("set.zip"), out)), "success");
  // The same entries laid out as one file give exactly the expected archive.
  EXPECT_EQ(read_file(out), build(entries, "set comment").volumes[0]);
  auto checked = python_check(out);
  EXPECT_EQ(checked.status, 0) << checked.err;
  EXPECT_EQ(checked.out, "one|\nspans|across\nthree|\n# set comment\n");
  EXPECT_EQ(seven_zip_check(out).status, 0);
}

TEST_F(VolumeSet, MissingOrShortVolumeFailsWithTheFixedMessage) {
  struct Case {
    const char* name;
    std::optional<std::string> first_volume;  // nullopt: removed
  };
  const Case cases[] = {
      {"first volume missing", std::nullopt},
      {"first volume cut before the second entry", built.volumes[0].substr(0, 20)},
  };
  for (const Case& c : cases) {
    auto archive = ZipArchive::open(dir.file("set.zip"));
    ASSERT_TRUE(archive) << c.name;
    if (c.first_volume) {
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
    EXPECT_EQ(failure_of(copied), kOutOfReach) << c.name;
    write_file(dir.file("set.z01"), built.volumes[0]);
  }
}

}  // namespace
}  // namespace quorbit::zip
