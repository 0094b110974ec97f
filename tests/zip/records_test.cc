/*
 * Checks how a central directory header reads its ZIP64 extra record and reports true sizes and
 * offsets. Each parse case sets the three 32-bit fields and the 16-bit disk field, where
 * 0xFFFFFFFF or 0xFFFF marks a value to be taken from the record. It then runs
 * parse_zip64_extra_field and compares the optional result. The second test shows the true_
 * accessors choosing the ZIP64 value when one is held and the narrow field otherwise.
 */
#include <gtest/gtest.h>

#include "support/archive_bytes.h"
#include "zip/records.h"

namespace quorbit::zip {
namespace {

using test::le16;
using test::le32;
using test::le64;

// Builds one extra record as a 16-bit id, a 16-bit data length and the data, all little-endian;
// for example extra_record(1, le64(5)) gives 12 bytes.
std::string extra_record(uint16_t id, const std::string& data) {
  return le16(id) + le16(static_cast<uint16_t>(data.size())) + data;
}

struct ParseCase {
  const char* name;
  // Defaults of 10 are below saturation, so a case saturates only the fields it sets to S.
  uint32_t uncompressed = 10;
  uint32_t compressed = 10;
  uint32_t offset = 10;
  uint16_t disk = 0;
  std::string extra;
  // Left empty when parsing should find no usable ZIP64 record.
  std::optional<Zip64ExtendedInfo> expected;
};

TEST(Zip64ExtraField, ParsesOnlyTheSaturatedValues) {
  const uint32_t S = 0xFFFFFFFF;
  // The cases show that values are read in the order uncompressed, compressed, offset, disk, only
  // for saturated fields and only while data bytes remain. With both sizes saturated and 8 data
  // bytes, only the uncompressed size is filled. A ZIP64 record whose declared length runs past
  // the field yields nothing, and so does an earlier record that does.
  const ParseCase cases[] = {
      {.name = "extra shorter than a record header", .offset = S, .extra = "\x01\x00\x08"},
      {.name = "no zip64 record",
       .offset = S,
       .extra = extra_record(0x5455, "\x01\x02\x03\x04\x05")},
      {.name = "zip64 record running past the field",
       .offset = S,
       .extra = le16(1) + le16(16) + le64(7)},
      {.name = "only the offset saturated",
       .offset = S,
       .extra = extra_record(1, le64(5'000'000'000)),
       .expected = Zip64ExtendedInfo{.local_header_offset = 5'000'000'000}},
      {.name = "all three saturated",
       .uncompressed = S,
       .compressed = S,
       .offset = S,
       .extra = extra_record(1, le64(1) + le64(2) + le64(3)),
       .expected = Zip64ExtendedInfo{.uncompressed_size = 1,
                                     .compressed_size = 2,
                                     .local_header_offset = 3}},
      {.name = "both sizes saturated but room for one",
       .uncompressed = S,
       .compressed = S,
       .extra = extra_record(1, le64(9)),
       .expected = Zip64ExtendedInfo{.uncompressed_size = 9}},
      {.name = "disk start saturated",
       .compressed = S,
       .disk = 0xFFFF,
       .extra = extra_record(1, le64(4) + le32(77)),
       .expected = Zip64ExtendedInfo{.compressed_size = 4, .disk_start = 77}},
      {.name = "empty zip64 record behind another",
       .offset = S,
       .extra = extra_record(0x7875, "abc") + extra_record(1, ""),
       .expected = Zip64ExtendedInfo{}},
      {.name = "only the first zip64 record counts",
       .offset = S,
       .extra = extra_record(1, le64(11)) + extra_record(1, le64(22)),
       .expected = Zip64ExtendedInfo{.local_header_offset = 11}},
      {.name = "incomplete other record ends the walk",
       .offset = S,
       .extra = le16(0x7875) + le16(40) + extra_record(1, le64(11))},
  };
  // Besides the result, each case checks that parsing leaves the raw extra bytes and the narrow
  // offset as they were.
  for (const ParseCase& c : cases) {
    CentralDirectoryHeader h;
    h.uncompressed_size = c.uncompressed;
    h.compressed_size = c.compressed;
    h.local_header_offset = c.offset;
    h.disk_number_start = c.disk;
    h.extra_field = c.extra;
    h.parse_zip64_extra_field();
    EXPECT_EQ(h.zip64, c.expected) << c.name;
    EXPECT_EQ(h.extra_field, c.extra) << c.name;
    EXPECT_EQ(h.local_header_offset, c.offset) << c.name;
  }
}

TEST(CentralDirectoryHeader, TrueValuesPreferZip64) {
  CentralDirectoryHeader h;
  h.compressed_size = 0xFFFFFFFF;
  h.uncompressed_size = 0xFFFFFFFF;
  h.local_header_offset = 1234;
  // With no ZIP64 record held, the narrow fields are returned as they stand, even when saturated.
  EXPECT_EQ(h.true_local_header_offset(), 1234u);
  EXPECT_EQ(h.true_compressed_size(), 0xFFFFFFFFu);

  h.zip64 = Zip64ExtendedInfo{.uncompressed_size = 6'000'000'000, .compressed_size = 5'000'000'000};
  EXPECT_EQ(h.true_uncompressed_size(), 6'000'000'000u);
  EXPECT_EQ(h.true_compressed_size(), 5'000'000'000u);
  // A ZIP64 record without an offset leaves the narrow field in charge.
  EXPECT_EQ(h.true_local_header_offset(), 1234u);
}

}  // namespace
}  // namespace quorbit::zip
