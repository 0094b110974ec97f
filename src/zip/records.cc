#include "zip/records.h"

#include "zip/bytes.h"

namespace quorbit::zip {

void CentralDirectoryHeader::parse_zip64_extra_field() {
  std::string_view extra(extra_field);
  size_t pos = 0;
  while (extra.size() - pos >= 4) {
    uint16_t id = get_u16(extra.data() + pos);
    uint16_t size = get_u16(extra.data() + pos + 2);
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
      if (more && uncompressed_size == kSaturated32) more = read64(info.uncompressed_size);
      if (more && compressed_size == kSaturated32) more = read64(info.compressed_size);
      if (more && local_header_offset == kSaturated32) more = read64(info.local_header_offset);
      if (more && disk_number_start == kSaturated16 && data.remaining() >= 4)
        info.disk_start = data.u32();
      zip64 = info;
      return;
    }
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

}  // namespace quorbit::zip
