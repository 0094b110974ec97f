/*
 * Tests how ZipWriter completes entries written through start_file and write. Each test reads back
 * the headers() records, raw bytes of local headers, log text captured by LogCapture, and the
 * result of external tools through check_archive. The cases cover the fallback to Store for data
 * that does not shrink, raw entries with caller-given sizes, ZIP64 records forced by size or by
 * offset, and patching local headers in earlier volumes of a split set. They also cover where a
 * data descriptor goes and how wide it is, and failures that leave no record behind. Writers that
 * start gigabytes into a sparse file come from writer_at.
 */
#include <gtest/gtest.h>

#include "platform/file.h"
#include "support/archive_bytes.h"
#include "support/archives.h"
#include "support/check_archive.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "zip/completion_support.h"
#include "zip/writer.h"

namespace quorbit::zip {
namespace {

using namespace completion_test;
using test::ArchiveCheck;
using test::check_archive;
using test::crc_of;
using test::read_file;
using test::TempDir;

// These method values are used as plain uint16_t: in options, in case tables, and in comparisons
// with bytes read from the file.
constexpr uint16_t kDeflate = CompressionMethod::Deflate;
constexpr uint16_t kStore = CompressionMethod::Store;
constexpr uint16_t kBzip2 = CompressionMethod::Bzip2;

// The ZIP64 room of a local header as the start leaves it: two filler
// records.
const std::string kRoom = std::string("FQ\x10\x00", 4) + std::string(8, '\0') +
                          std::string("FQ\x04\x00", 4) + std::string(4, '\0');

// One entry's name and data, written in order by the tests.
struct Entry {
  std::string name;
  std::string data;
};

// The local header of `name` as written: its offset from the central record.
size_t local_offset(const ZipWriter& writer, size_t index) {
  // true_local_header_offset gives the full offset even when the narrow field is saturated, so it
  // holds for entries placed past 4 GiB. at() throws on a bad index.
  return writer.headers().at(index).true_local_header_offset();
}

TEST(EntryCompletion, EveryVariantReadsBackWithIndependentTools) {
  // The sizes include empty, a single byte, compressible text, random data, and exactly 32,768
  // bytes. That last size matches the 32KB buffer limit named in the writer's own log message.
  const std::vector<Entry> entries = {
      {"empty", ""},
      {"one", "x"},
      {"text.txt", text_bytes(100'000)},
      {"noise-small", random_bytes(1'000, 1)},
      {"noise-large", random_bytes(50'000, 2)},
      {"dir/exact", random_bytes(32'768, 3)},
  };
  struct Case {
    const char* name;
    uint16_t method;
    std::optional<std::string> password;
  };
  const Case cases[] = {
      {"stored", kStore, std::nullopt},        {"deflate", kDeflate, std::nullopt},
      {"bzip2", kBzip2, std::nullopt},         {"stored encrypted", kStore, "s3cret"},
      {"deflate encrypted", kDeflate, "pw"},   {"bzip2 encrypted", kBzip2, "p\xC3\xA4ss"},
  };
  // A fresh directory and writer for each case, so no output of one case reaches the next.
  for (const Case& c : cases) {
    TempDir dir;
    const std::string path = dir.file("out.zip");
    auto writer = ZipWriter::create(path);
    ASSERT_TRUE(writer) << c.name;
    for (const Entry& e : entries) {
      ASSERT_TRUE(writer->start_file(e.name, {.method = {c.method}, .password = c.password})) << c.name;
      // Fed in uneven pieces, as a stream would deliver them.
      for (size_t at = 0; at < e.data.size(); at += 7'777)
        ASSERT_TRUE(writer->write(std::string_view(e.data).substr(at, 7'777))) << c.name;
    }
    writer->set_archive_comment("done");
    ASSERT_TRUE(writer->finish()) << c.name;

    // bsdtar cannot decrypt bzip2 data.
    const bool streamable = !(c.password && c.method == kBzip2);
    ArchiveCheck check = check_archive(path, {.streaming = streamable,
                                              .password = c.password,
                                              .with_data = true,
                                              .no_7z_warnings = true});
    EXPECT_TRUE(check.ok) << c.name << ": " << check.message;
    ASSERT_EQ(check.entries.size(), entries.size()) << c.name;
    for (size_t i = 0; i < entries.size(); ++i) {
      const test::CheckedEntry& got = check.entries[i];
      EXPECT_EQ(got.name, entries[i].name) << c.name;
      EXPECT_EQ(got.data, entries[i].data) << c.name << " " << got.name;
      EXPECT_EQ(got.crc, crc_of(entries[i].data)) << c.name << " " << got.name;
      // Bit 0 of the general-purpose flags marks encryption, and it must be set exactly when a
      // password was given.
      EXPECT_EQ((got.flags & 1) != 0, c.password.has_value()) << c.name << " " << got.name;
    }
    // The local header asks for the version the central record asks for.
    const std::string bytes = read_file(path);
    // Byte 4 of a local header is the version needed. It must equal the central record's value for
    // every entry and method.
    for (size_t i = 0; i < entries.size(); ++i)
      EXPECT_EQ(u16_at(bytes, local_offset(*writer, i) + 4), writer->headers()[i].version_needed)
          << c.name << " " << entries[i].name;
  }
}

// Data that does not shrink is written again stored, from the buffer.
TEST(EntryCompletion, IncompressibleDataFallsBackToStore) {
  struct Case {
    const char* name;
    uint16_t method;
    std::optional<std::string> password;
    std::string data;
    bool no_store_fallback;
    uint16_t final_method;
    uint64_t compressed;  // expected compressed size
  };
  const std::string noise = random_bytes(1'000, 7);
  // 1012 is the 1000 data bytes plus the 12-byte encryption header. When no fallback is expected,
  // compressed is 0 and never checked.
  const Case cases[] = {
      {"deflate noise", kDeflate, std::nullopt, noise, false, kStore, 1'000},
      {"bzip2 noise", kBzip2, std::nullopt, noise, false, kStore, 1'000},
      // Equal sizes fall back too: a stored entry is written again as it was.
      {"stored", kStore, std::nullopt, noise, false, kStore, 1'000},
      // A fresh encryption header: u + 12, also from a stored encrypted entry.
      {"deflate encrypted noise", kDeflate, "pw", noise, false, kStore, 1'012},
      {"stored encrypted", kStore, "pw", noise, false, kStore, 1'012},
      {"one byte deflate", kDeflate, std::nullopt, "x", false, kStore, 1},
      {"fallback switched off", kDeflate, std::nullopt, noise, true, kDeflate, 0},
      {"compressible", kDeflate, std::nullopt, std::string(1'000, 'a'), false, kDeflate, 0},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const std::string path = dir.file("out.zip");
    auto writer = ZipWriter::create(path);
    ASSERT_TRUE(writer);
    // Capture starts after create, so only log lines from this entry's start and completion are
    // tested.
    LogCapture logs;
    ASSERT_TRUE(writer->start_file("f", {.method = {c.method},
                                         .password = c.password,
                                         .no_store_fallback = c.no_store_fallback}));
    ASSERT_TRUE(writer->write(c.data));
    // finish_file returns the completed entry's method and compressed size, which are compared
    // with the central record below.
    auto done = writer->finish_file();
    ASSERT_TRUE(done) << c.name << ": " << done.error().message();
    ASSERT_TRUE(writer->finish());
    const std::string log = logs.text();

    // A stored entry counts as a fallback too, because it is written again as Store. Switching
    // fallback off, or compressible data, keeps the method as given.
    const bool fell_back = c.final_method != c.method || c.method == kStore;
    EXPECT_EQ(done->method.value, c.final_method) << c.name;
    EXPECT_EQ(log.find("Compression ineffective") != std::string::npos, fell_back) << c.name << log;
    const CentralDirectoryHeader& h = writer->headers().at(0);
    EXPECT_EQ(h.method.value, c.final_method) << c.name;
    if (fell_back) {
      EXPECT_EQ(done->compressed_size, c.compressed) << c.name;
      EXPECT_EQ(h.compressed_size, c.compressed) << c.name;
      EXPECT_NE(log.find("Switched to Store mode: wrote " + std::to_string(c.compressed) +
                         " bytes uncompressed"),
                std::string::npos)
          << c.name << log;
    }
    // Only the Deflate fallback logs the size comparison with the original size.
    if (fell_back && c.method == kDeflate) {
      EXPECT_NE(log.find("Compression ineffective: compressed size "), std::string::npos) << c.name;
      EXPECT_NE(log.find(" >= original size " + std::to_string(c.data.size()) +
                         ", switching to Store mode"),
                std::string::npos)
          << c.name << log;
    }
    // The local header agrees with the central record, and nothing of the
    // first attempt is left between the data and the central directory.
    const std::string bytes = read_file(path);
    // Local header layout: method at 8, CRC at 14, compressed size at 18, uncompressed size at 22.
    EXPECT_EQ(u16_at(bytes, 8), c.final_method) << c.name;
    EXPECT_EQ(u32_at(bytes, 14), crc_of(c.data)) << c.name;
    EXPECT_EQ(u32_at(bytes, 18), h.compressed_size) << c.name;
    EXPECT_EQ(u32_at(bytes, 22), c.data.size()) << c.name;
    // 30 fixed bytes, the 1-byte name "f", then the 20-byte ZIP64 room.
    const size_t data_start = 30 + 1 + 20;
    // The central directory must follow the compressed data at once, which shows that no bytes of
    // the first attempt were left behind.
    EXPECT_EQ(u32_at(bytes, data_start + h.compressed_size), kCentralHeaderSignature) << c.name;
    // Only unencrypted stored data can be compared with the input byte for byte.
    if (!c.password && fell_back) {
      EXPECT_EQ(bytes.substr(data_start, c.data.size()), c.data) << c.name;
    }

    ArchiveCheck check = check_archive(path, {.password = c.password, .with_data = true});
    EXPECT_TRUE(check.ok) << c.name << ": " << check.message;
    ASSERT_EQ(check.entries.size(), 1u) << c.name << ": " << check.message;
    EXPECT_EQ(check.entries[0].data, c.data) << c.name;
  }
}

TEST(EntryCompletion, LargeIncompressibleEntryWarnsInsteadOfFallingBack) {
  struct Case {
    const char* name;
    std::string data;
    bool warns;
  };
  // 40,000 bytes exceed the 32KB buffer, so neither case can switch to Store. Only random data
  // triggers the warning, and compressible text stays silent.
  const Case cases[] = {
      {"40,000 random bytes", random_bytes(40'000, 9), true},
      {"40,000 compressible bytes", text_bytes(40'000), false},
  };
  for (const Case& c : cases) {
    TempDir dir;
    auto writer = ZipWriter::create(dir.file("out.zip"));
    ASSERT_TRUE(writer);
    LogCapture logs;
    ASSERT_TRUE(writer->start_file("big", {.method = {kDeflate}}));
    ASSERT_TRUE(writer->write(c.data));
    auto done = writer->finish_file();
    ASSERT_TRUE(done);
    const std::string log = logs.text();
    EXPECT_EQ(done->method.value, kDeflate) << c.name;
    EXPECT_EQ(log.find("Compression ineffective"), std::string::npos) << c.name;
    EXPECT_EQ(log.find("File size 40000 bytes exceeds 32KB buffer limit, cannot auto-switch to Store "
                       "mode. Consider using --store option for large incompressible files.") !=
                  std::string::npos,
              c.warns)
        << c.name << log;
  }
}

// Raw DEFLATE data made here with zlib, handed over with its own sizes.
std::string raw_deflate(const std::string& data) {
  // Zero-initialised, so zlib uses its default allocators.
  z_stream zs{};
  // Level 9, with negative window bits so the stream is raw DEFLATE without a zlib header or
  // trailer, as a ZIP entry stores it.
  deflateInit2(&zs, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  // deflateBound gives an upper bound on the output, so one deflate call with Z_FINISH completes
  // the stream.
  std::string out(deflateBound(&zs, data.size()), '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  deflate(&zs, Z_FINISH);
  // The buffer is trimmed to the bytes actually produced.
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

TEST(EntryCompletion, RawEntryIsWrittenAsGivenAndNeverFallsBack) {
  const std::string plain = text_bytes(20'000);
  const std::string compressed = raw_deflate(plain);
  const std::string noise = random_bytes(500, 4);
  TempDir dir;
  const std::string path = dir.file("raw.zip");
  auto writer = ZipWriter::create(path);
  ASSERT_TRUE(writer);
  LogCapture logs;
  ASSERT_TRUE(writer->start_file(
      "raw.txt", {.method = {kDeflate}, .raw = EntryOptions::Raw{plain.size(), crc_of(plain)}}));
  ASSERT_TRUE(writer->write(compressed.substr(0, 100)));
  ASSERT_TRUE(writer->write(compressed.substr(100)));
  // Compressed larger than its data, yet kept as given.
  ASSERT_TRUE(writer->start_file("raw.bin", {.method = {kStore}, .raw = EntryOptions::Raw{400, crc_of(noise.substr(0, 400))}}));
  ASSERT_TRUE(writer->write(noise));
  ASSERT_TRUE(writer->finish());
  const std::string log = logs.text();

  const auto& h = writer->headers();
  ASSERT_EQ(h.size(), 2u);
  EXPECT_EQ(h[0].compressed_size, compressed.size());
  EXPECT_EQ(h[0].uncompressed_size, plain.size());
  EXPECT_EQ(h[0].crc32, crc_of(plain));
  EXPECT_EQ(h[1].method.value, kStore);
  EXPECT_EQ(h[1].compressed_size, 500u);
  EXPECT_EQ(log.find("Compression ineffective"), std::string::npos);
  EXPECT_EQ(log.find("exceeds 32KB"), std::string::npos);
  // The raw path logs the caller's size and CRC instead of computing them.
  EXPECT_NE(log.find("skip compression, use original size: " + std::to_string(plain.size()) +
                     " crc32: " + std::to_string(crc_of(plain))),
            std::string::npos)
      << log;

  // zipfile takes the caller's sizes as they stand: 400 of the 500 bytes.
  // 7z and bsdtar refuse the 100 bytes those sizes leave over.
  ArchiveCheck check = check_archive(path, {.with_data = true});
  // zipfile is absent from the message, so zipfile accepted the archive. 7z and bsdtar are named
  // as refusing it.
  EXPECT_EQ(check.message.find("zipfile"), std::string::npos) << check.message;
  EXPECT_NE(check.message.find("7z t refused"), std::string::npos) << check.message;
  EXPECT_NE(check.message.find("bsdtar -xOf - refused"), std::string::npos) << check.message;
  ASSERT_EQ(check.entries.size(), 2u) << check.message;
  EXPECT_EQ(check.entries[0].data, plain);
  EXPECT_EQ(check.entries[1].data, noise.substr(0, 400));
}

TEST(EntryCompletion, SizesAboveFourGibibytesGetZip64Records) {
  struct Case {
    const char* name;
    uint64_t uncompressed;
    bool zip64;
  };
  // 0xFFFFFFFF is the first value that needs ZIP64, because a saturated field already means "see
  // the ZIP64 record".
  const Case cases[] = {
      {"four GiB", 0x1'0000'0000ull, true},
      // A saturated size field sends readers to the ZIP64 record.
      {"exactly the saturation value", 0xFFFF'FFFFull, true},
      {"largest narrow size", 0xFFFF'FFFEull, false},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const std::string path = dir.file("big.zip");
    auto writer = ZipWriter::create(path);
    ASSERT_TRUE(writer);
    LogCapture logs;
    // Only 10 bytes are written, while the raw option claims the large uncompressed size and a
    // fixed CRC.
    ASSERT_TRUE(writer->start_file("big", {.method = {kDeflate}, .raw = EntryOptions::Raw{c.uncompressed, 0x12345678}}));
    ASSERT_TRUE(writer->write("0123456789"));
    ASSERT_TRUE(writer->finish());
    const std::string log = logs.text();

    const std::string bytes = read_file(path);
    EXPECT_EQ(u32_at(bytes, 18), 10u) << c.name;
    // For 0x1_0000_0000 the local field is saturated to 0xFFFFFFFF. The other two sizes fit and
    // are written as they are.
    EXPECT_EQ(u32_at(bytes, 22), static_cast<uint32_t>(std::min<uint64_t>(c.uncompressed, 0xFFFFFFFF)))
        << c.name;
    const CentralDirectoryHeader& h = writer->headers().at(0);
    // The ZIP64 cases expect different version values, both in the central record and in the local
    // header.
    EXPECT_EQ(h.version_made_by, c.zip64 ? 0x032D : 0x031E) << c.name;
    EXPECT_EQ(h.version_needed, c.zip64 ? 45 : 10) << c.name;
    EXPECT_EQ(h.uncompressed_size, std::min<uint64_t>(c.uncompressed, 0xFFFFFFFF)) << c.name;
    EXPECT_EQ(h.compressed_size, 10u) << c.name;
    EXPECT_EQ(u16_at(bytes, 4), h.version_needed) << c.name;
    EXPECT_EQ(h.true_uncompressed_size(), c.uncompressed) << c.name;
    // The local ZIP64 record, right after the name, carries the true size.
    const size_t extra = 30 + 3;
    // The local extra length is 20 in every case: the room is always reserved, whether it ends up
    // used or not.
    EXPECT_EQ(u16_at(bytes, 28), 20u) << c.name;
    // With ZIP64 the room holds a ZIP64 record with only the 8-byte uncompressed size. Without
    // ZIP64 it keeps its filler records, and the central extra stays empty.
    if (c.zip64) {
      EXPECT_EQ(u16_at(bytes, extra), kZip64ExtraId) << c.name;
      EXPECT_EQ(u16_at(bytes, extra + 2), 8u) << c.name;
      EXPECT_EQ(u64_at(bytes, extra + 4), c.uncompressed) << c.name;
      EXPECT_EQ(u16_at(h.extra_field, 0), kZip64ExtraId) << c.name;
      EXPECT_NE(log.find("Updated local header with ZIP64 sizes: compressed=10, uncompressed=" +
                         std::to_string(c.uncompressed)),
                std::string::npos)
          << log;
      EXPECT_NE(log.find("File 'big' requires ZIP64 format"), std::string::npos) << log;
    } else {
      EXPECT_TRUE(h.extra_field.empty()) << c.name;
      EXPECT_EQ(bytes.substr(extra, 20), kRoom) << c.name;
      EXPECT_EQ(log.find("requires ZIP64"), std::string::npos) << c.name << log;
      EXPECT_EQ(log.find("Updated local header"), std::string::npos) << c.name << log;
    }
  }
}

// The output is a sparse file whose first entry starts at or past the
// offset 0xFFFFFFFF, which a saturated offset field cannot hold.
TEST(EntryCompletion, LocalHeaderFromOffset0xFFFFFFFFOnGetsZip64Offset) {
  // Both starts need a ZIP64 offset: one lies past 4 GiB, and 0xFFFFFFFF itself equals the
  // saturation value.
  for (const uint64_t start : {0x1'0000'0010ull, 0xFFFF'FFFFull}) {
    TempDir dir;
    const std::string path = dir.file("far.zip");
    auto writer = writer_at(path, start);
    ASSERT_TRUE(writer);
    LogCapture logs;
    const std::string data = text_bytes(3'000);
    ASSERT_TRUE(writer->start_file("far.txt", {.method = {kDeflate}}));
    ASSERT_TRUE(writer->write(data));
    ASSERT_TRUE(writer->finish());
    const std::string log = logs.text();

    const CentralDirectoryHeader& h = writer->headers().at(0);
    // The narrow field is saturated and the real offset goes into the central extra field.
    EXPECT_EQ(h.local_header_offset, 0xFFFFFFFFu) << start;
    EXPECT_EQ(h.true_local_header_offset(), start) << start;
    // The central extra holds only the 64-bit offset, because both sizes fit in their narrow
    // fields.
    EXPECT_EQ(h.extra_field, std::string("\x01\x00\x08\x00", 4) + test::le64(start)) << start;
    EXPECT_EQ(h.version_made_by, 0x032D) << start;
    EXPECT_EQ(h.version_needed, 45) << start;
    EXPECT_EQ(h.uncompressed_size, 3'000u) << start;
    EXPECT_NE(log.find("Updated local header with ZIP64 sizes: compressed="), std::string::npos) << log;

    // Sizes stay unsaturated in the local header and its ZIP64 room
    // untouched; its version needed is the central record's.
    auto reader = platform::File::open_read(path);
    ASSERT_TRUE(reader);
    // 30 fixed bytes, the 7-byte name "far.txt", then the 20-byte room.
    std::string local(30 + 7 + 20, '\0');
    ASSERT_TRUE(reader->read_exact_at(start, {reinterpret_cast<uint8_t*>(local.data()), local.size()}));
    EXPECT_EQ(u16_at(local, 4), 45) << start;
    EXPECT_EQ(u32_at(local, 22), 3'000u) << start;
    EXPECT_EQ(u32_at(local, 18), h.compressed_size) << start;
    // Only the offset needed ZIP64, and the offset is absent from a local header, so its room is
    // left as it was.
    EXPECT_EQ(local.substr(37), kRoom) << start;

    // Four GiB of holes stand before the entry: neither a stream reader nor
    // 7z gets past them.
    ArchiveCheck check =
        check_archive(path, {.streaming = false, .seven_zip = false, .with_data = true});
    EXPECT_TRUE(check.ok) << check.message;
    ASSERT_EQ(check.entries.size(), 1u) << check.message;
    EXPECT_EQ(check.entries[0].data, data) << start;
  }
}

// Writes "pad" (stored, filling volumes 1 to 3 in part) then "late", whose
// local header lands in volume 3 and whose data runs on into later volumes.
struct SpanningSet {
  // Each SpanningSet owns its directory, so the volume files of different cases never meet.
  TempDir dir;
  std::string path = dir.file("set.zip");
  std::optional<ZipWriter> writer;
  // Small volumes, so a few kilobytes of data span several files.
  static constexpr uint64_t kVolume = 4'096;

  // pad is 2 × 4096 + 1000 = 9192 bytes of data plus its header, which ends inside the third
  // volume. late starts there and is left open: the caller completes it with finish_file or
  // finish.
  void start(EntryOptions late, const std::string& late_data) {
    auto w = ZipWriter::create(path);
    ASSERT_TRUE(w);
    writer.emplace(std::move(*w));
    writer->set_split_size(kVolume);
    writer->set_base_path(dir.file("set"));
    ASSERT_TRUE(writer->start_file("pad", {.method = {kStore}}));
    ASSERT_TRUE(writer->write(random_bytes(2 * kVolume + 1'000, 5)));
    ASSERT_TRUE(writer->finish_file());
    ASSERT_EQ(writer->split_number(), 3);
    ASSERT_TRUE(writer->start_file("late", std::move(late)));
    ASSERT_TRUE(writer->write(late_data));
  }
};

TEST(EntryCompletion, LocalHeaderInAnEarlierVolumeIsPatchedThere) {
  struct Case {
    const char* name;
    EntryOptions options;
    std::string data;
    bool zip64;
  };
  const std::string noise = random_bytes(40'000, 6);
  // The raw case claims 5 GiB while 40,000 bytes are written, which forces ZIP64 without writing
  // gigabytes.
  const Case cases[] = {
      {"stored", {.method = {kStore}}, noise, false},
      {"deflate", {.method = {kDeflate}}, noise, false},
      {"deflate encrypted", {.method = {kDeflate}, .password = "pw"}, noise, false},
      {"raw with a 5 GiB size", {.method = {kStore}, .raw = EntryOptions::Raw{5ull << 30, 0xABCD}},
       noise, true},
  };
  for (const Case& c : cases) {
    SpanningSet set;
    set.start(c.options, c.data);
    LogCapture logs;
    auto done = set.writer->finish_file();
    ASSERT_TRUE(done) << c.name << ": " << done.error().message();
    // The late data ran on past the third volume before finish_file patched its header back in
    // that volume.
    EXPECT_GT(set.writer->split_number(), 3) << c.name;
    ASSERT_TRUE(set.writer->finish());
    const std::string log = logs.text();

    const CentralDirectoryHeader& late = set.writer->headers().at(1);
    EXPECT_EQ(set.writer->headers().at(0).disk_number_start, 0) << c.name;
    // Disk numbers count from 0, so volume 3, the file set.z03, is disk 2.
    EXPECT_EQ(late.disk_number_start, 2) << c.name;
    const std::string volume = read_file(set.dir.file("set.z03"));
    // The third volume keeps its full size, because the patch rewrites bytes in place and does not
    // append.
    ASSERT_EQ(volume.size(), SpanningSet::kVolume) << c.name;
    // The local offset is counted from the start of the volume, so it indexes the volume file
    // directly.
    const size_t at = local_offset(*set.writer, 1);
    EXPECT_EQ(u32_at(volume, at), kLocalHeaderSignature) << c.name;
    EXPECT_EQ(u16_at(volume, at + 4), late.version_needed) << c.name;
    EXPECT_EQ(late.version_needed, c.zip64 ? 45 : 10) << c.name;
    EXPECT_EQ(u16_at(volume, at + 8), late.method.value) << c.name;
    EXPECT_EQ(u32_at(volume, at + 14), late.crc32) << c.name;
    EXPECT_EQ(u32_at(volume, at + 18), late.compressed_size) << c.name;
    EXPECT_EQ(u32_at(volume, at + 22), late.uncompressed_size) << c.name;
    EXPECT_EQ(late.true_compressed_size(), done->compressed_size) << c.name;
    EXPECT_EQ(log.find("Updated split file local header for ZIP64: compressed=") != std::string::npos,
              c.zip64)
        << c.name << log;
    // The claimed 5 GiB far exceeds the written data, so only the header bytes are checked here,
    // and no tool reads this case.
    if (c.zip64) {
      EXPECT_EQ(late.version_needed, 45) << c.name;
      EXPECT_EQ(late.true_uncompressed_size(), 5ull << 30) << c.name;
      // The earlier volume's header carries the true size in its ZIP64 room.
      EXPECT_EQ(u16_at(volume, at + 30 + 4), kZip64ExtraId) << c.name;
      EXPECT_EQ(u64_at(volume, at + 30 + 4 + 4), 5ull << 30) << c.name;
      continue;
    }
    ArchiveCheck check = check_archive(
        set.path, {.password = c.options.password, .volume_set = true, .no_7z_warnings = true});
    EXPECT_TRUE(check.ok) << c.name << ": " << check.message;
  }
}

TEST(EntryCompletion, MissingEarlierVolumeFailsWithoutARecord) {
  SpanningSet set;
  set.start({.method = {kStore}}, random_bytes(10'000, 8));
  ASSERT_GT(set.writer->split_number(), 3);
  // late's local header is in set.z03, so removing that file makes the header patch at finish
  // fail.
  ASSERT_EQ(::unlink(set.dir.file("set.z03").c_str()), 0);
  const std::string before = read_file(set.path);
  auto finished = set.writer->finish();
  ASSERT_FALSE(finished);
  EXPECT_NE(finished.error().message().find("No such file or directory"), std::string::npos);
  // The failure carries its own message and no chained causes. Only pad's record remains, and no
  // entry is left open.
  EXPECT_TRUE(finished.error().causes().empty());
  EXPECT_EQ(set.writer->headers().size(), 1u);
  EXPECT_FALSE(set.writer->has_current_file());
}

TEST(EntryCompletion, VolumeSetIsNumberedAndReadable) {
  TempDir dir;
  const std::string path = dir.file("set.zip");
  auto writer = ZipWriter::create(path);
  ASSERT_TRUE(writer);
  constexpr uint64_t kVolume = 10'000;
  writer->set_split_size(kVolume);
  writer->set_base_path(dir.file("set"));
  const std::vector<Entry> entries = {
      {"a.txt", text_bytes(30'000)},
      {"b.bin", random_bytes(25'000, 10)},
      {"c.bin", random_bytes(12'345, 11)},
      {"d.txt", "short"},
  };
  // A different method for each entry, so volume boundaries fall inside deflate, bzip2 and stored
  // data.
  const uint16_t methods[] = {kDeflate, kBzip2, kStore, kDeflate};
  for (size_t i = 0; i < entries.size(); ++i) {
    ASSERT_TRUE(writer->start_file(entries[i].name, {.method = {methods[i]}}));
    ASSERT_TRUE(writer->write(entries[i].data));
  }
  ASSERT_TRUE(writer->finish());

  const auto names = test::list_dir(dir.path());
  ASSERT_GE(names.size(), 4u);
  for (size_t i = 0; i + 1 < names.size(); ++i) {
    // Volume names are numbered from 1 and padded to two digits: the first is set.z01, the tenth
    // set.z10.
    std::string want = "set.z" + std::string(i + 1 < 10 ? "0" : "") + std::to_string(i + 1);
    EXPECT_EQ(names[i], want);
    EXPECT_LE(read_file(dir.file(names[i])).size(), kVolume) << names[i];
  }
  EXPECT_EQ(names.back(), "set.zip");
  // split_number counts every file of the set, the final set.zip included.
  EXPECT_EQ(writer->split_number(), names.size());
  const std::string last = read_file(path);
  // The last end record in set.zip is searched for from the end.
  const size_t end = last.rfind(std::string("PK\x05\x06", 4));
  ASSERT_NE(end, std::string::npos);
  // Bytes 4 and 6 of the end record hold this disk's number and the number of the disk where the
  // directory starts. Both must equal the count of .zNN files, which is set.zip's zero-based disk
  // number.
  EXPECT_EQ(u16_at(last, end + 4), names.size() - 1);
  EXPECT_EQ(u16_at(last, end + 6), names.size() - 1);

  ArchiveCheck check = check_archive(path, {.volume_set = true, .no_7z_warnings = true});
  EXPECT_TRUE(check.ok) << check.message;
}

// An encrypted entry that outgrows the buffer ends in a data descriptor.
// Its data ends a few bytes before the volume size, so the descriptor must
// go on in the next volume rather than push the volume past its size.
TEST(EntryCompletion, DataDescriptorKeepsToTheVolumeSize) {
  const std::string data = random_bytes(40'000, 12);
  // Local header (30 + name + ZIP64 room), encryption header, stored data.
  const uint64_t data_end = 30 + 1 + 20 + 12 + data.size();
  // Room 0 puts the whole descriptor in the next volume. Room 5 fits its 4-byte signature and one
  // more byte, and room 15 fits all but one byte.
  for (const uint64_t room : {0ull, 5ull, 15ull}) {
    TempDir dir;
    const std::string path = dir.file("set.zip");
    auto writer = ZipWriter::create(path);
    ASSERT_TRUE(writer);
    const uint64_t volume = data_end + room;
    writer->set_split_size(volume);
    writer->set_base_path(dir.file("set"));
    ASSERT_TRUE(writer->start_file("f", {.method = {kStore}, .password = "pw"}));
    ASSERT_TRUE(writer->write(data));
    ASSERT_TRUE(writer->finish_file());
    ASSERT_TRUE(writer->finish());
    // Flag bit 3 shows that the sizes follow in a data descriptor.
    ASSERT_EQ(writer->headers().at(0).flags & 8, 8) << room;

    const std::string first = read_file(dir.file("set.z01"));
    EXPECT_EQ(first.size(), volume) << room;
    // The descriptor's bytes that fit stand right after the data.
    EXPECT_EQ(first.substr(data_end, std::min<uint64_t>(room, 4)),
              std::string("PK\x07\x08", 4).substr(0, room))
        << room;
    ArchiveCheck set_check =
        check_archive(path, {.password = "pw", .volume_set = true, .no_7z_warnings = true});
    EXPECT_TRUE(set_check.ok) << room << ": " << set_check.message;

    // Joined into one archive, descriptor included, the entry reads back.
    auto archive = ZipArchive::open(path);
    ASSERT_TRUE(archive) << room;
    auto joined = ZipWriter::create(dir.file("joined.bin"));
    ASSERT_TRUE(joined);
    // raw_copy_file copies the entry's stored bytes, descriptor included, into a single-file
    // archive, which the check then decrypts.
    auto entry = archive->by_index_raw(0);
    ASSERT_TRUE(entry);
    ASSERT_TRUE(joined->raw_copy_file(*entry));
    ASSERT_TRUE(joined->finish());
    ArchiveCheck check = check_archive(dir.file("joined.bin"), {.password = "pw", .with_data = true});
    EXPECT_TRUE(check.ok) << room << ": " << check.message;
    ASSERT_EQ(check.entries.size(), 1u) << room;
    EXPECT_EQ(check.entries[0].data, data) << room;
  }
}

// An encrypted entry that outgrows the buffer ends in a data descriptor. A
// stream reader takes its sizes as 8 bytes wide exactly when the local
// header holds a ZIP64 record, which small sizes need not, wherever the
// entry starts. The output is sparse when the entry starts past 4 GiB, and
// the stream is read from its local header on.
TEST(EntryCompletion, DataDescriptorWidthAgreesWithTheLocalHeader) {
  const std::string data = random_bytes(40'000, 13);
  struct Case {
    uint64_t start;
    uint16_t method;
  };
  // Starts of 0, 0xFFFFFFFF and past 4 GiB with Store and Deflate. None of these sizes needs
  // ZIP64, whatever the start.
  const Case cases[] = {
      {0, kStore},
      {0, kDeflate},
      {0xFFFF'FFFFull, kDeflate},
      {0x1'0000'0000ull, kStore},
      {0x1'0000'0000ull, kDeflate},
  };
  // bash is looked up once for the whole test.
  static const std::string bash = test::find_program("bash");
  for (const Case& c : cases) {
    const std::string label = std::to_string(c.start) + " method " + std::to_string(c.method);
    TempDir dir;
    const std::string path = dir.file("far.zip");
    auto writer = writer_at(path, c.start);
    ASSERT_TRUE(writer);
    ASSERT_TRUE(writer->start_file("f", {.method = {c.method}, .password = "pw"}));
    ASSERT_TRUE(writer->write(data));
    ASSERT_TRUE(writer->finish());
    const CentralDirectoryHeader& h = writer->headers().at(0);
    ASSERT_EQ(h.flags & 8, 8) << label;

    // Local header with its room, then the data and the descriptor up to
    // the central directory.
    auto reader = platform::File::open_read(path);
    ASSERT_TRUE(reader);
    const uint64_t data_start = c.start + 30 + 1 + 20;
    std::string local(data_start - c.start, '\0');
    ASSERT_TRUE(reader->read_exact_at(c.start, {reinterpret_cast<uint8_t*>(local.data()), local.size()}));
    const uint64_t data_end = data_start + h.compressed_size;
    // The descriptor is whatever lies between the end of the data and the central directory.
    std::string descriptor(writer->info().true_cd_offset() - data_end, '\0');
    ASSERT_TRUE(reader->read_exact_at(
        data_end, {reinterpret_cast<uint8_t*>(descriptor.data()), descriptor.size()}));
    // The room keeps its filler records, so the local header holds no ZIP64 record even past 4
    // GiB.
    EXPECT_EQ(local.substr(31), kRoom) << label;
    // The descriptor must be exactly 16 bytes: signature, CRC, and two 4-byte sizes, matching a
    // local header without a ZIP64 record.
    EXPECT_EQ(descriptor, std::string("PK\x07\x08", 4) + test::le32(h.crc32) +
                              test::le32(h.compressed_size) + test::le32(data.size()))
        << label;

    // tail -c +N starts at byte N counted from 1, so start + 1 begins at the local header.
    // pipefail makes a failure of either command the exit status.
    const test::RunResult stream = test::run_program(
        {bash, "-c", "set -o pipefail; tail -c +" + std::to_string(c.start + 1) + " " + path +
                         " | bsdtar -xOf - --passphrase pw"});
    EXPECT_EQ(stream.status, 0) << label << ": " << stream.err;
    // EXPECT_TRUE on == keeps a failure from printing 40,000 bytes, and only the size is reported.
    EXPECT_TRUE(stream.out == data) << label << ": bsdtar gave " << stream.out.size() << " bytes";
    // 7z finds no archive behind gigabytes of holes.
    ArchiveCheck check = check_archive(
        path, {.streaming = false, .password = "pw", .seven_zip = c.start == 0, .with_data = true});
    EXPECT_TRUE(check.ok) << label << ": " << check.message;
    ASSERT_EQ(check.entries.size(), 1u) << label;
    EXPECT_EQ(check.entries[0].data, data) << label;
  }
}

TEST(EntryCompletion, NothingToFinishIsAnError) {
  TempDir dir;
  auto writer = ZipWriter::create(dir.file("out.zip"));
  ASSERT_TRUE(writer);
  auto none = writer->finish_file();
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(), "No current file to finish");
  // A failed finish_file adds no record.
  EXPECT_TRUE(writer->headers().empty());

  // An entry started with default options and no data completes once. A second call then has
  // nothing to finish and leaves the one record as it was.
  ASSERT_TRUE(writer->start_file("a", {}));
  ASSERT_TRUE(writer->finish_file());
  auto again = writer->finish_file();
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message(), "No current file to finish");
  EXPECT_EQ(writer->headers().size(), 1u);
}

// The writer's output descriptor is swapped for /dev/full after the data
// went out, so the header patch of the completion fails.
TEST(EntryCompletion, FailingOutputAbandonsTheEntry) {
  TempDir dir;
  const std::string path = dir.file("out.zip");
  auto file = platform::File::create(path);
  ASSERT_TRUE(file);
  // The descriptor number is taken before the File moves into the writer, so it can be replaced
  // underneath the writer.
  const int fd = file->fd();
  auto writer = ZipWriter::from_file(std::move(*file), path);
  ASSERT_TRUE(writer);
  // A raw stored entry, so its 3 bytes go straight to the file and only the completion's header
  // patch is left to write.
  ASSERT_TRUE(writer->start_file("r", {.method = {kStore}, .raw = EntryOptions::Raw{3, crc_of("abc")}}));
  ASSERT_TRUE(writer->write("abc"));
  const int full = ::open("/dev/full", O_WRONLY);
  ASSERT_GE(full, 0);
  // dup2 points the writer's descriptor at /dev/full, where every write fails with ENOSPC.
  ASSERT_GE(::dup2(full, fd), 0);
  ::close(full);

  auto finished = writer->finish();
  ASSERT_FALSE(finished);
  EXPECT_NE(finished.error().message().find("No space left on device"), std::string::npos)
      << finished.error().message();
  // After the failure there is no record and no open entry, so the entry is dropped completely.
  EXPECT_TRUE(writer->headers().empty());
  EXPECT_FALSE(writer->has_current_file());
}

}  // namespace
}  // namespace quorbit::zip
