// The ZIP records the library reads, writes or patches, with their byte
// layouts. All numbers are little-endian.
//
// Central directory file header (46 bytes, then name, extra, comment):
//   0 signature 0x02014b50 | 4 version made by | 6 version needed | 8 flags
//   10 method | 12 time | 14 date | 16 crc-32 | 20 compressed size
//   24 uncompressed size | 28 name length | 30 extra length | 32 comment length
//   34 disk number start | 36 internal attrs | 38 external attrs
//   42 local header offset
// Local file header (30 bytes, then name and extra):
//   0 signature 0x04034b50 | 4 version needed | 6 flags | 8 method | 10 time
//   12 date | 14 crc-32 | 18 compressed size | 22 uncompressed size
//   26 name length | 28 extra length
// End of central directory record (22 bytes, then the archive comment):
//   0 signature 0x06054b50 | 4 this disk | 6 disk of central directory
//   8 entries on this disk | 10 total entries | 12 directory size
//   16 directory offset | 20 comment length
// ZIP64 end of central directory record (56 bytes as written):
//   0 signature 0x06064b50 | 4 size of the rest (44) | 12 version made by
//   14 version needed | 16 this disk | 20 disk of central directory
//   24 entries on this disk | 32 total entries | 40 directory size
//   48 directory offset
// ZIP64 end of central directory locator (20 bytes):
//   0 signature 0x07064b50 | 4 disk of the ZIP64 end record
//   8 offset of the ZIP64 end record | 16 total disks
// ZIP64 extended-information extra record (id 0x0001): uncompressed size,
//   compressed size, local header offset (8 bytes each), disk start (4),
//   each present only when its narrow header field is saturated.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace quorbit::zip {

inline constexpr uint32_t kLocalHeaderSignature = 0x04034b50;
inline constexpr uint32_t kCentralHeaderSignature = 0x02014b50;
inline constexpr uint32_t kEndRecordSignature = 0x06054b50;
inline constexpr uint32_t kZip64EndRecordSignature = 0x06064b50;
inline constexpr uint32_t kZip64LocatorSignature = 0x07064b50;
inline constexpr uint32_t kDataDescriptorSignature = 0x08074b50;
// Closes a central directory: a 6-byte header and the signature data.
inline constexpr uint32_t kDigitalSignatureSignature = 0x05054b50;
inline constexpr uint64_t kDigitalSignatureHeaderSize = 6;

inline constexpr size_t kLocalHeaderSize = 30;
inline constexpr size_t kCentralHeaderSize = 46;
inline constexpr size_t kEndRecordSize = 22;
inline constexpr size_t kZip64EndRecordSize = 56;
// The ZIP64 end record's size-of-the-rest field, which counts the bytes
// after its first 12, when it holds no extensible data.
inline constexpr uint64_t kZip64EndRecordRest = kZip64EndRecordSize - 12;
inline constexpr size_t kZip64LocatorSize = 20;
// The longest central record, fixed part, name, extra field and comment
// together, that readers such as Java's accept.
inline constexpr size_t kMaxCentralRecordSize = 65535;

inline constexpr uint16_t kZip64ExtraId = 0x0001;
// General purpose flags: the data is encrypted; its CRC-32 and sizes follow
// it in a data descriptor.
inline constexpr uint16_t kFlagEncrypted = 1 << 0;
inline constexpr uint16_t kFlagDataDescriptor = 1 << 3;
// A saturated field sends readers to the value in a ZIP64 record.
inline constexpr uint32_t kSaturated32 = 0xFFFFFFFF;
inline constexpr uint16_t kSaturated16 = 0xFFFF;
// The longest name, extra field, entry comment or archive comment: each
// length is stored in 16 bits.
inline constexpr size_t kMaxFieldLength = 0xFFFF;
inline constexpr uint16_t kZip64VersionMadeBy = 0x032D;  // Unix host, format 4.5
inline constexpr uint16_t kZip64VersionNeeded = 45;

// Bytes as stored in an archive; no encoding is assumed.
using Bytes = std::string;

// The compression method field. Values other than the three named ones are
// kept as read, so an entry written back keeps the method its data was made
// with.
struct CompressionMethod {
  uint16_t value = 0;

  static constexpr uint16_t Store = 0;
  static constexpr uint16_t Deflate = 8;
  static constexpr uint16_t Bzip2 = 12;

  friend bool operator==(CompressionMethod, CompressionMethod) = default;
};

struct Zip64ExtendedInfo {
  std::optional<uint64_t> uncompressed_size;
  std::optional<uint64_t> compressed_size;
  std::optional<uint64_t> local_header_offset;
  std::optional<uint32_t> disk_start;

  // The data of a ZIP64 extra record (without id and size): each admitted
  // value that is present, then the disk start when present.
  Bytes to_bytes(bool with_uncompressed, bool with_compressed, bool with_offset) const;

  friend bool operator==(const Zip64ExtendedInfo&, const Zip64ExtendedInfo&) = default;
};

struct CentralDirectoryHeader {
  uint16_t version_made_by = 0;
  uint16_t version_needed = 0;
  uint16_t flags = 0;
  CompressionMethod method;
  uint16_t last_mod_time = 0;
  uint16_t last_mod_date = 0;
  uint32_t crc32 = 0;
  uint32_t compressed_size = 0;
  uint32_t uncompressed_size = 0;
  uint16_t disk_number_start = 0;
  uint16_t internal_attrs = 0;
  uint32_t external_attrs = 0;
  uint32_t local_header_offset = 0;
  Bytes file_name;
  Bytes extra_field;
  Bytes file_comment;
  std::optional<Zip64ExtendedInfo> zip64;

  // Stores the three values; any that does not fit below the saturation
  // value moves all three into `zip64` and a ZIP64 record placed first in
  // the extra field, which holds those that do not fit.
  void set_zip64_info(uint64_t uncompressed, uint64_t compressed, uint64_t offset);
  // Fills `zip64` from the first ZIP64 extra record; never fails.
  void parse_zip64_extra_field();
  // Points the record at its local header's new place, `offset` on disk 0,
  // as for an entry copied into a new archive. The ZIP64 record then holds
  // exactly the values whose narrow fields stay saturated (the sizes as
  // they were, the offset when it needs it, never a disk) and is dropped
  // when none does; the other extra records are kept in order.
  void relocate_local_header(uint64_t offset);

  // The true values, from `zip64` where it holds them.
  uint64_t true_compressed_size() const;
  uint64_t true_uncompressed_size() const;
  uint64_t true_local_header_offset() const;

  // Appends the record's bytes (fixed part, name, extra, comment).
  void serialise(Bytes& out) const;
  // The record whose bytes start at `record`; its three lengths must have
  // been checked against the bytes that are there.
  static CentralDirectoryHeader parse(const uint8_t* record);
  size_t serialised_size() const {
    return kCentralHeaderSize + file_name.size() + extra_field.size() + file_comment.size();
  }
};

// The fixed part of an end of central directory record, as stored.
struct EndRecord {
  uint16_t disk = 0;
  uint16_t cd_disk = 0;
  uint16_t disk_entries = 0;  // records on this disk
  uint16_t total_entries = 0;
  uint32_t cd_size = 0;
  uint32_t cd_offset = 0;
  uint16_t comment_length = 0;

  // The record whose signature starts the kEndRecordSize bytes at `p`.
  static EndRecord parse(const uint8_t* p);
};

// The fixed part of a ZIP64 end of central directory record, as stored.
struct Zip64EndRecord {
  uint64_t rest_size = 0;  // bytes after this field: 44 without extensible data
  uint32_t disk = 0;
  uint32_t cd_disk = 0;
  uint64_t disk_entries = 0;  // records on this disk
  uint64_t total_entries = 0;
  uint64_t cd_size = 0;
  uint64_t cd_offset = 0;

  // The record in the kZip64EndRecordSize bytes at `p`; nullopt when they
  // do not start with its signature.
  static std::optional<Zip64EndRecord> parse(const uint8_t* p);
};

// The lengths of a local header's name and extra field, after which the
// entry's data begins.
struct LocalHeaderLengths {
  uint16_t name = 0;
  uint16_t extra = 0;

  // The lengths in the fixed part (kLocalHeaderSize bytes) at `fixed`.
  static LocalHeaderLengths of(const uint8_t* fixed);
  // The whole header: fixed part, name and extra field.
  uint64_t header_size() const { return kLocalHeaderSize + uint64_t{name} + extra; }
};

// Scratch record from which an entry in progress takes its local extra field.
struct LocalFileHeader {
  uint16_t version_needed = 0;
  uint16_t flags = 0;
  CompressionMethod method;
  uint16_t last_mod_time = 0;
  uint16_t last_mod_date = 0;
  uint32_t crc32 = 0;
  uint32_t compressed_size = 0;
  uint32_t uncompressed_size = 0;
  Bytes file_name;
  Bytes extra_field;
  std::optional<Zip64ExtendedInfo> zip64;

  void set_zip64_info(uint64_t uncompressed, uint64_t compressed);
};

}  // namespace quorbit::zip
