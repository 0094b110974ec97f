/*
 * Checks how ZIP64 data is written: the byte form of a ZIP64 record, how central and local headers
 * decide which values no longer fit 32 bits, and how the extra field is rebuilt when a header gets
 * a new local header offset. Expected bytes are built with the little-endian helpers below, so
 * each expectation spells out the record layout. A value needs ZIP64 when it is 0xFFFFFFFF or
 * more, since that narrow value itself sends readers to the record. The last tests check the
 * central header's serialised layout and size.
 */
#include <gtest/gtest.h>

#include "zip/bytes.h"
#include "zip/records.h"

namespace quorbit::zip {
namespace {

// Local little-endian encoders built on the put_ helpers from zip/bytes.h; each returns a fresh
// string holding just the encoded value.
std::string le16(uint16_t v) {
  std::string s;
  put_u16(s, v);
  return s;
}
std::string le32(uint32_t v) {
  std::string s;
  put_u32(s, v);
  return s;
}
std::string le64(uint64_t v) {
  std::string s;
  put_u64(s, v);
  return s;
}

TEST(Zip64ExtendedInfo, ToBytesAdmitsValuesByFlagAndAlwaysTheDisk) {
  const Zip64ExtendedInfo all{.uncompressed_size = 1,
                              .compressed_size = 2,
                              .local_header_offset = 3,
                              .disk_start = 4};
  // Each 64-bit value is written only when its flag is true, always in the order uncompressed,
  // compressed, offset, while a disk start that is set is appended regardless of the flags.
  EXPECT_EQ(all.to_bytes(true, true, true), le64(1) + le64(2) + le64(3) + le32(4));
  EXPECT_EQ(all.to_bytes(false, true, false), le64(2) + le32(4));
  EXPECT_EQ(all.to_bytes(false, false, false), le32(4));
  const Zip64ExtendedInfo sizes{.uncompressed_size = 1, .compressed_size = 2};
  // With no disk start and every flag false the record body is empty.
  EXPECT_EQ(sizes.to_bytes(false, false, false), "");
  EXPECT_EQ(sizes.to_bytes(true, true, true), le64(1) + le64(2));
}

TEST(CentralDirectoryHeader, SetZip64InfoSaturatesOnlyWhatDoesNotFit) {
  struct Case {
    const char* name;
    uint64_t u, c, o;
    uint32_t want_u, want_c, want_o;
    std::string want_extra;  // empty: the extra field is left alone
  };
  // In the second case the compressed size equals 0xFFFFFFFF, so both sizes go to the record,
  // giving 16 data bytes. In the last case every value is one below saturation, so nothing is
  // added.
  const Case cases[] = {
      {"offset above 32 bits", 100, 50, 0x100000000, 100, 50, 0xFFFFFFFF,
       le16(1) + le16(8) + le64(0x100000000)},
      {"both sizes, one of them exactly saturated", 5000000000, 0xFFFFFFFF, 7, 0xFFFFFFFF,
       0xFFFFFFFF, 7, le16(1) + le16(16) + le64(5000000000) + le64(0xFFFFFFFF)},
      // A saturated field sends readers to the ZIP64 record.
      {"offset exactly saturated", 1, 2, 0xFFFFFFFF, 1, 2, 0xFFFFFFFF,
       le16(1) + le16(8) + le64(0xFFFFFFFF)},
      {"everything just below saturation", 0xFFFFFFFE, 1, 0xFFFFFFFE, 0xFFFFFFFE, 1, 0xFFFFFFFE,
       ""},
  };
  for (const Case& c : cases) {
    CentralDirectoryHeader h;
    h.version_made_by = 20;
    h.version_needed = 20;
    const std::string foreign("\x55\x54\x01\x00\x07", 5);  // a one-byte foreign record
    h.extra_field = foreign;
    h.set_zip64_info(c.u, c.c, c.o);
    EXPECT_EQ(h.uncompressed_size, c.want_u) << c.name;
    EXPECT_EQ(h.compressed_size, c.want_c) << c.name;
    EXPECT_EQ(h.local_header_offset, c.want_o) << c.name;
    // When nothing needs ZIP64 the header is left as it was: no record, no held info and the old
    // version.
    if (c.want_extra.empty()) {
      EXPECT_EQ(h.extra_field, foreign) << c.name;
      EXPECT_FALSE(h.zip64) << c.name;
      EXPECT_EQ(h.version_made_by, 20) << c.name;
    } else {
      // The new record goes in front of the foreign one.
      EXPECT_EQ(h.extra_field, c.want_extra + foreign) << c.name;
      ASSERT_TRUE(h.zip64) << c.name;
      // The held info carries all three values given, even ones whose narrow field still fits,
      // while the bytes carry only the saturated ones.
      EXPECT_EQ(*h.zip64, (Zip64ExtendedInfo{c.u, c.c, c.o, std::nullopt})) << c.name;
      // Adding a record also raises both version fields to these values.
      EXPECT_EQ(h.version_made_by, 0x032D) << c.name;
      EXPECT_EQ(h.version_needed, 45) << c.name;
    }
  }
}

TEST(CentralDirectoryHeader, SetZip64InfoPutsItsRecordFirstAndDropsOldOnesAndLeftovers) {
  // a and b are complete foreign records of one and two data bytes; old_zip64 is a ZIP64 record
  // that must not survive.
  const std::string a = le16(0x5455) + le16(1) + "A";
  const std::string old_zip64 = le16(1) + le16(8) + le64(9);
  const std::string b = le16(0x7875) + le16(2) + "BB";
  // Only the offset 0x100000000 exceeds 32 bits, so the new record holds one 8-byte value.
  const std::string fresh = le16(1) + le16(8) + le64(0x100000000);
  struct Case {
    const char* name;
    std::string old_extra;
    std::string want;
  };
  // A trailing run too short to be a record header, or a record whose declared length passes the
  // end, is dropped rather than copied; in the last case 9 bytes are declared but only 2 follow.
  const Case cases[] = {
      {"records kept in order", a + old_zip64 + b, fresh + a + b},
      {"three stray bytes", "abc", fresh},
      {"incomplete last record", a + le16(0x7875) + le16(9) + "xy", fresh + a},
  };
  for (const Case& c : cases) {
    CentralDirectoryHeader h;
    h.extra_field = c.old_extra;
    h.set_zip64_info(1, 1, 0x100000000);
    EXPECT_EQ(h.extra_field, c.want) << c.name;
  }
}

TEST(LocalFileHeader, SetZip64InfoCarriesOnlySizes) {
  LocalFileHeader h;
  h.version_needed = 20;
  // Local headers have no offset field, so the record holds at most the two sizes; here only the
  // uncompressed size exceeds 32 bits, giving one 8-byte value.
  h.set_zip64_info(5000000000, 1000);
  EXPECT_EQ(h.uncompressed_size, 0xFFFFFFFFu);
  EXPECT_EQ(h.compressed_size, 1000u);
  EXPECT_EQ(h.version_needed, 45);
  EXPECT_EQ(h.extra_field, le16(1) + le16(8) + le64(5000000000));

  LocalFileHeader saturated;
  // A compressed size of exactly 0xFFFFFFFF also goes to the record.
  saturated.set_zip64_info(10, 0xFFFFFFFF);
  EXPECT_EQ(saturated.uncompressed_size, 10u);
  EXPECT_EQ(saturated.compressed_size, 0xFFFFFFFFu);
  EXPECT_EQ(saturated.extra_field, le16(1) + le16(8) + le64(0xFFFFFFFF));

  LocalFileHeader small;
  // 0xFFFFFFFE fits, so no record is added and nothing is held.
  small.set_zip64_info(10, 0xFFFFFFFE);
  EXPECT_EQ(small.compressed_size, 0xFFFFFFFEu);
  EXPECT_EQ(small.extra_field, "");
  EXPECT_FALSE(small.zip64);
}

// A record read from an archive, moved to a new local header offset on
// disk 0: its ZIP64 record keeps only what the narrow fields still send
// readers to.
TEST(CentralDirectoryHeader, RelocatingRebuildsTheZip64RecordFromSaturatedFields) {
  const std::string a = le16(0x5455) + le16(1) + "A";
  const std::string b = le16(0x7875) + le16(2) + "BB";
  struct Case {
    const char* name;
    uint32_t sizes;     // both narrow size fields
    uint32_t offset;    // narrow offset field
    uint16_t disk;      // narrow disk field
    std::string extra;  // as read
    uint64_t new_offset;
    std::string want_extra;
    uint32_t want_offset;
  };
  const uint32_t S = 0xFFFFFFFF;
  // When only the offset, and maybe the disk, came from the record, moving to an offset that fits
  // drops the whole record and keeps the other records in order. When sizes also came from it, the
  // record is rebuilt with just the sizes and moved to the front, shrinking from 24 to 16 data
  // bytes. With an unsaturated offset the record stays in place unchanged. A new offset of
  // 0xFFFFFFFF or more writes a fresh 8-byte offset record in front.
  const Case cases[] = {
      {"old offset dropped", 5, S, 0, a + le16(1) + le16(8) + le64(0x1234) + b, 40, a + b, 40},
      {"old offset and disk dropped", 5, S, 0xFFFF,
       le16(1) + le16(12) + le64(0x1234) + le32(3) + a, 0, a, 0},
      {"sizes stay, offset goes", S, S, 0, a + le16(1) + le16(24) + le64(6000000000) + le64(5000000000) +
       le64(0x1234), 7, le16(1) + le16(16) + le64(6000000000) + le64(5000000000) + a, 7},
      {"sizes only: extra field untouched", S, 9, 0, a + le16(1) + le16(16) + le64(6000000000) +
       le64(5000000000) + b, 12, a + le16(1) + le16(16) + le64(6000000000) + le64(5000000000) + b, 12},
      {"new offset exactly saturated", 5, S, 0xFFFF, le16(1) + le16(12) + le64(0x1234) + le32(3) + b,
       0xFFFFFFFF, le16(1) + le16(8) + le64(0xFFFFFFFF) + b, S},
      {"new offset above 32 bits", 5, 9, 0, b, 0x100000000, le16(1) + le16(8) + le64(0x100000000) + b, S},
  };
  for (const Case& c : cases) {
    CentralDirectoryHeader h;
    h.uncompressed_size = c.sizes;
    h.compressed_size = c.sizes;
    h.local_header_offset = c.offset;
    h.disk_number_start = c.disk;
    h.extra_field = c.extra;
    h.parse_zip64_extra_field();
    // True sizes are taken before relocating so they can be compared with what a fresh parse of
    // the written bytes gives.
    const uint64_t u = h.true_uncompressed_size(), comp = h.true_compressed_size();
    h.relocate_local_header(c.new_offset);
    EXPECT_EQ(h.extra_field, c.want_extra) << c.name;
    EXPECT_EQ(h.local_header_offset, c.want_offset) << c.name;
    // Every case ends on disk 0, even when the old disk field was saturated.
    EXPECT_EQ(h.disk_number_start, 0) << c.name;
    EXPECT_EQ(h.uncompressed_size, c.sizes) << c.name;
    // What a reader takes from the written record is the entry as it now is.
    CentralDirectoryHeader reread = h;
    // Clearing the held info makes the reread depend only on the extra bytes written.
    reread.zip64.reset();
    reread.parse_zip64_extra_field();
    EXPECT_EQ(reread.true_local_header_offset(), c.new_offset) << c.name;
    EXPECT_EQ(reread.true_uncompressed_size(), u) << c.name;
    EXPECT_EQ(reread.true_compressed_size(), comp) << c.name;
    EXPECT_EQ(reread.zip64.has_value(), h.zip64.has_value()) << c.name;
    if (reread.zip64) {
      // A rebuilt record carries no disk start.
      EXPECT_FALSE(reread.zip64->disk_start) << c.name;
    }
  }
}

TEST(CentralDirectoryHeader, SerialiseWritesEveryFieldInPlace) {
  CentralDirectoryHeader h;
  h.version_made_by = 0x031E;
  h.version_needed = 20;
  h.flags = 0x0808;
  h.method = CompressionMethod{CompressionMethod::Bzip2};
  h.last_mod_time = 0x1234;
  h.last_mod_date = 0x5678;
  h.crc32 = 0xDEADBEEF;
  h.compressed_size = 11;
  h.uncompressed_size = 22;
  h.disk_number_start = 3;
  h.internal_attrs = 1;
  h.external_attrs = 0x81A40000;
  h.local_header_offset = 0x01020304;
  h.file_name = std::string("n\xff", 2);
  h.extra_field = le16(0x5455) + le16(1) + "E";
  h.file_comment = "cmt";
  // The in-memory ZIP64 values are not written; only the extra bytes are.
  h.zip64 = Zip64ExtendedInfo{.local_header_offset = 99};

  // The prefix checks that serialise appends to the string instead of replacing it.
  std::string out = "prefix";
  h.serialise(out);
  // After the signature come version, flags, method, time, date, CRC and the two sizes, then the
  // lengths of name, extra field and comment (2, 5 and 3), the disk start, internal and external
  // attributes, the offset and finally the variable parts; the held ZIP64 offset of 99 appears
  // nowhere.
  const std::string want = std::string("prefix") + le32(0x02014b50) + le16(0x031E) + le16(20) +
                           le16(0x0808) + std::string("\x0c\x00", 2) + le16(0x1234) + le16(0x5678) +
                           le32(0xDEADBEEF) + le32(11) + le32(22) + le16(2) + le16(5) + le16(3) +
                           le16(3) + le16(1) + le32(0x81A40000) + le32(0x01020304) +
                           std::string("n\xff", 2) + le16(0x5455) + le16(1) + "E" + "cmt";
  EXPECT_EQ(out, want);
  // serialised_size counts exactly the appended bytes, without the six-byte prefix.
  EXPECT_EQ(out.size() - 6, h.serialised_size());
}

TEST(CentralDirectoryHeader, SerialiseKeepsAnUnnamedMethodValue) {
  CentralDirectoryHeader h;
  h.method = CompressionMethod{99};
  std::string out;
  h.serialise(out);
  // Bytes 10 and 11 are the method field, after the 4-byte signature and three 16-bit fields; the
  // unnamed value 99 is written unchanged.
  EXPECT_EQ(out.substr(10, 2), std::string("\x63\x00", 2));
}

}  // namespace
}  // namespace quorbit::zip
