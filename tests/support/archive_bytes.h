// Builds ZIP archives byte by byte: records with real CRC-32 values, so
// independent tools accept them, and the positions of every part, so tests
// can damage single fields.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quorbit::test {

inline std::string le16(uint16_t v) {
  return {static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)};
}
inline std::string le32(uint32_t v) {
  return le16(static_cast<uint16_t>(v)) + le16(static_cast<uint16_t>(v >> 16));
}
inline std::string le64(uint64_t v) {
  return le32(static_cast<uint32_t>(v)) + le32(static_cast<uint32_t>(v >> 32));
}

inline uint32_t crc_of(const std::string& data) {
  return static_cast<uint32_t>(
      ::crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
}

// The fields of one central directory record.
struct CentralFields {
  std::string name;
  std::string extra;
  std::string comment;
  uint16_t flags = 0;
  uint16_t method = 0;
  uint32_t crc = 0x12345678;
  uint32_t compressed_size = 0;
  uint32_t uncompressed_size = 0;
  uint16_t disk_start = 0;
  uint32_t local_header_offset = 0;
};

inline std::string central_header(const CentralFields& f) {
  std::string s = le32(0x02014b50) + le16(0x031E) + le16(20) + le16(f.flags) + le16(f.method) +
                  le16(0x6000) + le16(0x5821) + le32(f.crc) + le32(f.compressed_size) +
                  le32(f.uncompressed_size);
  s += le16(static_cast<uint16_t>(f.name.size())) + le16(static_cast<uint16_t>(f.extra.size())) +
       le16(static_cast<uint16_t>(f.comment.size()));
  s += le16(f.disk_start) + le16(0) + le32(0x81A40000) + le32(f.local_header_offset);
  return s + f.name + f.extra + f.comment;
}

inline std::string end_record(uint16_t entries, uint32_t cd_size, uint32_t cd_offset,
                              const std::string& comment = "",
                              std::optional<uint16_t> comment_len = std::nullopt,
                              uint16_t disk = 0) {
  return le32(0x06054b50) + le16(disk) + le16(disk) + le16(entries) + le16(entries) +
         le32(cd_size) + le32(cd_offset) +
         le16(comment_len.value_or(static_cast<uint16_t>(comment.size()))) + comment;
}

inline std::string zip64_end_record(uint64_t entries, uint64_t cd_size, uint64_t cd_offset) {
  return le32(0x06064b50) + le64(44) + le16(0x032D) + le16(45) + le32(0) + le32(0) +
         le64(entries) + le64(entries) + le64(cd_size) + le64(cd_offset);
}

inline std::string zip64_locator(uint64_t record_offset) {
  return le32(0x07064b50) + le32(0) + le64(record_offset) + le32(1);
}

// How an entry's sizes and CRC-32 follow its data, when they do.
enum class Descriptor { None, Signed, Unsigned, SignedWide, UnsignedWide };

inline std::string descriptor_bytes(Descriptor form, uint32_t crc, uint64_t size) {
  const auto narrow = static_cast<uint32_t>(size);
  switch (form) {
    case Descriptor::None: return "";
    case Descriptor::Signed: return le32(0x08074b50) + le32(crc) + le32(narrow) + le32(narrow);
    case Descriptor::Unsigned: return le32(crc) + le32(narrow) + le32(narrow);
    case Descriptor::SignedWide: return le32(0x08074b50) + le32(crc) + le64(size) + le64(size);
    case Descriptor::UnsignedWide: return le32(crc) + le64(size) + le64(size);
  }
  return "";
}

struct TestEntry {
  std::string name;
  std::string data;  // as stored
  std::string comment;
  uint16_t method = 0;
  uint16_t flags = 0;  // besides the descriptor bit, which `descriptor` sets
  Descriptor descriptor = Descriptor::None;
  std::string local_extra;
  std::string central_extra;
  // The content when `data` is compressed or encrypted: CRC-32 and
  // uncompressed size are taken from it.
  std::optional<std::string> plain;
  std::optional<uint32_t> central_size;  // a size the directory claims instead

  const std::string& content() const { return plain ? *plain : data; }
};

// The bytes of one entry as stored: local header, name, extra field, data
// and data descriptor.
inline std::string local_record(const TestEntry& e) {
  const bool deferred = e.descriptor != Descriptor::None;
  const uint32_t crc = crc_of(e.content());
  const auto packed = static_cast<uint32_t>(e.data.size());
  const auto size = static_cast<uint32_t>(e.content().size());
  std::string s = le32(0x04034b50) + le16(20) + le16(e.flags | (deferred ? 8 : 0)) +
                  le16(e.method) + le16(0x6000) + le16(0x5821) + le32(deferred ? 0 : crc) +
                  le32(deferred ? 0 : packed) + le32(deferred ? 0 : size) +
                  le16(static_cast<uint16_t>(e.name.size())) +
                  le16(static_cast<uint16_t>(e.local_extra.size()));
  return s + e.name + e.local_extra + e.data + descriptor_bytes(e.descriptor, crc, e.data.size());
}

inline std::string central_record(const TestEntry& e, uint32_t offset, uint16_t disk = 0) {
  const bool deferred = e.descriptor != Descriptor::None;
  return central_header(
      {.name = e.name,
       .extra = e.central_extra,
       .comment = e.comment,
       .flags = static_cast<uint16_t>(e.flags | (deferred ? 8 : 0)),
       .method = e.method,
       .crc = crc_of(e.content()),
       .compressed_size = e.central_size.value_or(static_cast<uint32_t>(e.data.size())),
       .uncompressed_size = e.central_size.value_or(static_cast<uint32_t>(e.content().size())),
       .disk_start = disk,
       .local_header_offset = offset});
}

struct Layout {
  std::string comment;   // the archive's
  bool zip64 = false;    // ZIP64 end record and locator before a saturated end record
  // With zip64: the end record holds the values too, as bsdtar's zip64
  // option writes it.
  bool end_holds_values = false;
  std::string prefix;    // bytes before the first entry, as a self-extracting stub
  std::string trailing;  // bytes after the end record
  // When set, the bytes up to this position (counting from the first entry)
  // form the first volume of a two-volume set, and offsets count within
  // each volume.
  size_t split_at = 0;
};

// An archive laid out as the format describes, with the positions tests need
// (counted in `bytes`, all volumes joined).
struct BuiltArchive {
  std::string bytes;
  std::vector<std::string> volumes;  // `bytes` alone, or the two volumes of a split set
  std::vector<std::string> records;  // each entry's local record
  std::string entries;               // the local records back to back
  std::vector<uint64_t> local_offsets;
  uint64_t cd_offset = 0;
  uint64_t cd_size = 0;
  uint64_t end_pos = 0;
};

inline BuiltArchive build_archive(const std::vector<TestEntry>& entries, const Layout& layout = {}) {
  BuiltArchive a;
  a.bytes = layout.prefix;
  for (const TestEntry& e : entries) {
    a.local_offsets.push_back(a.bytes.size());
    a.records.push_back(local_record(e));
    a.entries += a.records.back();
    a.bytes += a.records.back();
  }
  const uint64_t first_len = layout.split_at ? layout.prefix.size() + layout.split_at : 0;
  a.cd_offset = a.bytes.size();
  for (size_t i = 0; i < entries.size(); ++i) {
    const bool second = layout.split_at && a.local_offsets[i] >= first_len;
    a.bytes += central_record(entries[i],
                              static_cast<uint32_t>(a.local_offsets[i] - (second ? first_len : 0)),
                              second ? 1 : 0);
  }
  a.cd_size = a.bytes.size() - a.cd_offset;
  if (layout.zip64) {
    const uint64_t record = a.bytes.size();
    a.bytes += zip64_end_record(entries.size(), a.cd_size, a.cd_offset) + zip64_locator(record);
    a.end_pos = a.bytes.size();
    if (layout.end_holds_values) {
      a.bytes += end_record(static_cast<uint16_t>(entries.size()), static_cast<uint32_t>(a.cd_size),
                            static_cast<uint32_t>(a.cd_offset), layout.comment);
    } else {
      a.bytes += end_record(0xFFFF, 0xFFFFFFFF, 0xFFFFFFFF, layout.comment);
    }
  } else {
    a.end_pos = a.bytes.size();
    a.bytes += end_record(static_cast<uint16_t>(entries.size()), static_cast<uint32_t>(a.cd_size),
                          static_cast<uint32_t>(a.cd_offset - first_len), layout.comment,
                          std::nullopt, layout.split_at ? 1 : 0);
  }
  a.bytes += layout.trailing;
  if (layout.split_at) a.volumes = {a.bytes.substr(0, first_len), a.bytes.substr(first_len)};
  else a.volumes = {a.bytes};
  return a;
}

inline std::vector<TestEntry> three_entries() {
  return {{.name = "a.txt", .data = "alpha", .comment = "first"},
          {.name = "dir/b.txt", .data = "bravo bravo"},
          {.name = "c.bin", .data = std::string(100, 'c'), .comment = "third"}};
}

// A volume set with one volume per entry (a.z01, a.z02 ... a.zip): each
// entry's local record starts a volume of its own, and the last volume
// holds the last entry, then the whole central directory and the end record.
inline std::vector<std::string> entry_per_volume(const std::vector<TestEntry>& entries,
                                                 const std::string& comment = "") {
  std::vector<std::string> volumes;
  std::string directory;
  for (size_t i = 0; i < entries.size(); ++i) {
    directory += central_record(entries[i], 0, static_cast<uint16_t>(i));
    volumes.push_back(local_record(entries[i]));
  }
  const auto cd_offset = static_cast<uint32_t>(volumes.back().size());
  volumes.back() += directory + end_record(static_cast<uint16_t>(entries.size()),
                                           static_cast<uint32_t>(directory.size()), cd_offset,
                                           comment, std::nullopt,
                                           static_cast<uint16_t>(entries.size() - 1));
  return volumes;
}

// The disk fields and counts of a set's end records.
struct SetEnd {
  uint16_t disk = 2;     // of the end records
  uint16_t cd_disk = 1;  // where the central directory starts
  uint16_t on_disk = 4;  // records on the end records' disk
  uint16_t total = 6;    // records in all
  bool zip64 = false;    // the values in a ZIP64 end record, the end record saturated
};

// A set of three volumes (a.z01, a.z02, a.zip) of six small stored entries
// e0 to e5, all in the first volume, whose central directory starts at
// offset 0 of the second: its first two records lie there, the other four in
// the last volume, before the end records that `end` describes.
inline std::vector<std::string> directory_across_volumes(const SetEnd& end = {}) {
  std::string first, directory;
  for (int i = 0; i < 6; ++i) {
    const TestEntry e{.name = "e" + std::to_string(i), .data = "data of entry " + std::to_string(i)};
    directory += central_record(e, static_cast<uint32_t>(first.size()));
    first += local_record(e);
  }
  const size_t split = directory.size() / 3;  // after the second of six equal records
  std::string second = directory.substr(0, split);
  std::string last = directory.substr(split);
  const auto size = static_cast<uint32_t>(directory.size());
  if (end.zip64) {
    const uint64_t record = last.size();
    last += le32(0x06064b50) + le64(44) + le16(0x032D) + le16(45) + le32(end.disk) +
            le32(end.cd_disk) + le64(end.on_disk) + le64(end.total) + le64(size) + le64(0);
    last += le32(0x07064b50) + le32(end.disk) + le64(record) + le32(end.disk + 1u);
    last += le32(0x06054b50) + le16(0xFFFF) + le16(0xFFFF) + le16(0xFFFF) + le16(0xFFFF) +
            le32(0xFFFFFFFF) + le32(0xFFFFFFFF) + le16(0);
  } else {
    last += le32(0x06054b50) + le16(end.disk) + le16(end.cd_disk) + le16(end.on_disk) +
            le16(end.total) + le32(size) + le32(0) + le16(0);
  }
  return {first, second, last};
}

}  // namespace quorbit::test
