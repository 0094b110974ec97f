// Builds ZIP archives byte by byte, so tests can damage single fields.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "zip/bytes.h"

namespace quorbit::zip::test {

// Little-endian encodings returned as strings, so header fields can be joined with +.
inline std::string le16(uint16_t v) {
  std::string s;
  put_u16(s, v);
  return s;
}
inline std::string le32(uint32_t v) {
  std::string s;
  put_u32(s, v);
  return s;
}
inline std::string le64(uint64_t v) {
  std::string s;
  put_u64(s, v);
  return s;
}

// A local file header with its name and extra field (no data).
inline std::string local_header(const std::string& name, const std::string& extra,
                                uint32_t compressed_size) {
  // With method 0, both size fields get the data length; the other fields are fixed.
  std::string s = le32(0x04034b50) + le16(20) + le16(0) + le16(0) + le16(0) + le16(0) +
                  le32(0) + le32(compressed_size) + le32(compressed_size);
  // Lengths are cast to 16 bits, so names and extras must stay under 65536 bytes.
  s += le16(static_cast<uint16_t>(name.size())) + le16(static_cast<uint16_t>(extra.size()));
  return s + name + extra;
}

// Every field is set by name, so a test can make one value wrong, such as disk_start or an offset,
// and leave the rest consistent.
struct CentralFields {
  std::string name;
  std::string extra;
  std::string comment;
  uint16_t method = 0;
  uint32_t compressed_size = 0;
  uint32_t uncompressed_size = 0;
  uint16_t disk_start = 0;
  uint32_t local_header_offset = 0;
};

inline std::string central_header(const CentralFields& f) {
  // The fields between the version and the sizes are fixed values, the same in every header built
  // here.
  std::string s = le32(0x02014b50) + le16(0x031E) + le16(20) + le16(0) + le16(f.method) +
                  le16(0x6000) + le16(0x5821) + le32(0x12345678) + le32(f.compressed_size) +
                  le32(f.uncompressed_size);
  s += le16(static_cast<uint16_t>(f.name.size())) + le16(static_cast<uint16_t>(f.extra.size())) +
       le16(static_cast<uint16_t>(f.comment.size()));
  // disk_start and the local offset come from f; the fields between them are fixed.
  s += le16(f.disk_start) + le16(1) + le32(0x81A40000) + le32(f.local_header_offset);
  return s + f.name + f.extra + f.comment;
}

// comment_len lets a test write a length that disagrees with the comment bytes actually appended.
inline std::string end_record(uint16_t entries, uint32_t cd_size, uint32_t cd_offset,
                              const std::string& comment = "",
                              std::optional<uint16_t> comment_len = std::nullopt) {
  // The entry count fills both the disk count and the total count, and both disk numbers are zero.
  return le32(0x06054b50) + le16(0) + le16(0) + le16(entries) + le16(entries) + le32(cd_size) +
         le32(cd_offset) + le16(comment_len.value_or(static_cast<uint16_t>(comment.size()))) +
         comment;
}

inline std::string zip64_end_record(uint64_t entries, uint64_t cd_size, uint64_t cd_offset) {
  // 44 is the record's size after its signature and size field: 2+2+4+4 bytes, then four 8-byte
  // fields.
  return le32(0x06064b50) + le64(44) + le16(0x032D) + le16(45) + le32(0) + le32(0) +
         le64(entries) + le64(entries) + le64(cd_size) + le64(cd_offset);
}

inline std::string zip64_locator(uint64_t record_offset) {
  // The locator holds the ZIP64 end record's absolute offset.
  return le32(0x07064b50) + le32(0) + le64(record_offset) + le32(1);
}

// The local and central extras are separate so the two copies can disagree.
struct TestEntry {
  std::string name;
  std::string data;
  std::string comment;
  std::string local_extra;
  std::string central_extra;
};

// An archive laid out as the format describes, with the positions tests need.
struct BuiltArchive {
  // local_offsets[i] is where entry i's local header begins. end_pos is where the plain end record
  // begins, after any ZIP64 records but before the comment and trailing bytes.
  std::string bytes;
  std::vector<uint64_t> local_offsets;
  uint64_t cd_offset = 0;
  uint64_t cd_size = 0;
  uint64_t end_pos = 0;
};

// Entries, central directory, then optionally ZIP64 end records, then the
// end record with `comment`, then `trailing` bytes.
inline BuiltArchive build_archive(const std::vector<TestEntry>& entries,
                                  const std::string& comment = "", bool zip64 = false,
                                  const std::string& trailing = "") {
  BuiltArchive a;
  for (const TestEntry& e : entries) {
    // The offset is taken before appending, so it points at the header's first byte.
    a.local_offsets.push_back(a.bytes.size());
    a.bytes += local_header(e.name, e.local_extra, static_cast<uint32_t>(e.data.size())) + e.data;
  }
  a.cd_offset = a.bytes.size();
  for (size_t i = 0; i < entries.size(); ++i) {
    const TestEntry& e = entries[i];
    // Sizes and offsets are narrowed to 32 bits, so test archives must stay below 4 GiB.
    a.bytes += central_header({.name = e.name,
                               .extra = e.central_extra,
                               .comment = e.comment,
                               .compressed_size = static_cast<uint32_t>(e.data.size()),
                               .uncompressed_size = static_cast<uint32_t>(e.data.size()),
                               .local_header_offset = static_cast<uint32_t>(a.local_offsets[i])});
  }
  // cd_size covers only the central headers, measured before any end record is added.
  a.cd_size = a.bytes.size() - a.cd_offset;
  // count keeps only the low 16 bits and is used only in the plain branch.
  const auto count = static_cast<uint16_t>(entries.size());
  if (zip64) {
    // The locator must point at the ZIP64 end record, so its start is noted before appending.
    const uint64_t record = a.bytes.size();
    a.bytes += zip64_end_record(entries.size(), a.cd_size, a.cd_offset) + zip64_locator(record);
    a.end_pos = a.bytes.size();
    // The all-ones count, size and offset make a reader take those values from the ZIP64 record.
    a.bytes += end_record(0xFFFF, 0xFFFFFFFF, 0xFFFFFFFF, comment);
  } else {
    a.end_pos = a.bytes.size();
    a.bytes += end_record(count, static_cast<uint32_t>(a.cd_size),
                          static_cast<uint32_t>(a.cd_offset), comment);
  }
  // Trailing bytes follow the end record's comment.
  a.bytes += trailing;
  return a;
}

inline std::vector<TestEntry> three_entries() {
  // Names with and without a directory, a 100-byte body, and comments on the first and third
  // entries only.
  return {{.name = "a.txt", .data = "alpha", .comment = "first"},
          {.name = "dir/b.txt", .data = "bravo bravo"},
          {.name = "c.bin", .data = std::string(100, 'c'), .comment = "third"}};
}

}  // namespace quorbit::zip::test
