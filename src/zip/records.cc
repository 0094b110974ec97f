/*
 * Decodes the little-endian records described in the header from raw bytes, reading each field at
 * its fixed offset. CentralDirectoryHeader::parse copies the name, extra field and comment into
 * strings, then scans the extra field for a ZIP64 record. The true_* accessors give the value from
 * that record where it holds one, and otherwise the narrow field.
 */
#include "zip/records.h"

#include "zip/bytes.h"

namespace quorbit::zip {

void CentralDirectoryHeader::parse_zip64_extra_field() {
  std::string_view extra(extra_field);
  size_t pos = 0;
  // At least a 4-byte id and size must remain. pos only moves to an end that fits the buffer, so
  // the subtraction cannot wrap.
  while (extra.size() - pos >= 4) {
    uint16_t id = get_u16(extra.data() + pos);
    uint16_t size = get_u16(extra.data() + pos + 2);
    // The declared size can overstate what is there, so end may lie past the buffer.
    size_t end = pos + 4 + size;
    if (id == kZip64ExtraId) {
      // Only the first ZIP64 record counts, and only when it is complete.
      if (end > extra.size()) return;
      Zip64ExtendedInfo info;
      ByteReader data(extra.substr(pos + 4, size));
      // Each value is present only when its narrow field is saturated; a value
      // whose bytes run past the record ends the reading.
      auto read64 = [&](std::optional<uint64_t>& out) {
        if (data.remaining() < 8) return false;
        out = data.u64();
        return true;
      };
      bool more = true;
      // The record stores only the values whose narrow fields are saturated, in this fixed order.
      // For example, when only compressed_size is saturated, the first 8 bytes are the compressed
      // size.
      if (more && uncompressed_size == kSaturated32) more = read64(info.uncompressed_size);
      if (more && compressed_size == kSaturated32) more = read64(info.compressed_size);
      if (more && local_header_offset == kSaturated32) more = read64(info.local_header_offset);
      if (more && disk_number_start == kSaturated16 && data.remaining() >= 4)
        info.disk_start = data.u32();
      // Set even when nothing was read. The true_* accessors then fall back to the narrow fields.
      zip64 = info;
      return;
    }
    // A truncated record of another kind ends the scan, so a ZIP64 record after it is never seen.
    if (end > extra.size()) return;
    pos = end;
  }
}

uint64_t CentralDirectoryHeader::true_compressed_size() const {
  if (zip64 && zip64->compressed_size) return *zip64->compressed_size;
  return compressed_size;
}

uint64_t CentralDirectoryHeader::true_uncompressed_size() const {
  if (zip64 && zip64->uncompressed_size) return *zip64->uncompressed_size;
  return uncompressed_size;
}

uint64_t CentralDirectoryHeader::true_local_header_offset() const {
  if (zip64 && zip64->local_header_offset) return *zip64->local_header_offset;
  return local_header_offset;
}

// The signature at offset 0 is not checked here. The lengths at offsets 28 to 32 fix where the
// name, extra field and comment start.
CentralDirectoryHeader CentralDirectoryHeader::parse(const uint8_t* p) {
  CentralDirectoryHeader h;
  h.version_made_by = get_u16(p + 4);
  h.version_needed = get_u16(p + 6);
  h.flags = get_u16(p + 8);
  h.method = CompressionMethod{get_u16(p + 10)};
  h.last_mod_time = get_u16(p + 12);
  h.last_mod_date = get_u16(p + 14);
  h.crc32 = get_u32(p + 16);
  h.compressed_size = get_u32(p + 20);
  h.uncompressed_size = get_u32(p + 24);
  h.disk_number_start = get_u16(p + 34);
  h.internal_attrs = get_u16(p + 36);
  h.external_attrs = get_u32(p + 38);
  h.local_header_offset = get_u32(p + 42);
  const size_t name_len = get_u16(p + 28);
  const size_t extra_len = get_u16(p + 30);
  const size_t comment_len = get_u16(p + 32);
  p += kCentralHeaderSize;
  h.file_name = Bytes(reinterpret_cast<const char*>(p), name_len);
  h.extra_field = Bytes(reinterpret_cast<const char*>(p + name_len), extra_len);
  h.file_comment = Bytes(reinterpret_cast<const char*>(p + name_len + extra_len), comment_len);
  h.parse_zip64_extra_field();
  return h;
}

LocalHeaderLengths LocalHeaderLengths::of(const uint8_t* fixed) {
  return {.name = get_u16(fixed + 26), .extra = get_u16(fixed + 28)};
}

EndRecord EndRecord::parse(const uint8_t* p) {
  return {.disk = get_u16(p + 4),
          .cd_disk = get_u16(p + 6),
          .disk_entries = get_u16(p + 8),
          .total_entries = get_u16(p + 10),
          .cd_size = get_u32(p + 12),
          .cd_offset = get_u32(p + 16),
          .comment_length = get_u16(p + 20)};
}

std::optional<Zip64EndRecord> Zip64EndRecord::parse(const uint8_t* p) {
  // Only the signature is checked; the size-of-the-rest field is taken as stored.
  if (get_u32(p) != kZip64EndRecordSignature) return std::nullopt;
  return Zip64EndRecord{.rest_size = get_u64(p + 4),
                        .disk = get_u32(p + 16),
                        .cd_disk = get_u32(p + 20),
                        .disk_entries = get_u64(p + 24),
                        .total_entries = get_u64(p + 32),
                        .cd_size = get_u64(p + 40),
                        .cd_offset = get_u64(p + 48)};
}

}  // namespace quorbit::zip
