// Building ZIP64 extended-information records and writing central directory
// file headers.
#include <algorithm>

#include "zip/bytes.h"
#include "zip/records.h"

namespace quorbit::zip {

namespace {

// The complete extra records of `extra` whose id is not the ZIP64 one, in
// their order. Bytes after the last complete record belong to no record and
// are dropped.
Bytes other_extra_records(const Bytes& extra) {
  Bytes kept;
  size_t pos = 0;
  while (extra.size() - pos >= 4) {
    uint16_t id = get_u16(extra.data() + pos);
    size_t end = pos + 4 + get_u16(extra.data() + pos + 2);
    if (end > extra.size()) break;
    if (id != kZip64ExtraId) kept.append(extra, pos, end - pos);
    pos = end;
  }
  return kept;
}

// A ZIP64 extra record (id, size, data) followed by the other records.
Bytes zip64_first(const Bytes& data, const Bytes& old_extra) {
  Bytes extra;
  put_u16(extra, kZip64ExtraId);
  put_u16(extra, static_cast<uint16_t>(data.size()));
  extra += data;
  extra += other_extra_records(old_extra);
  return extra;
}

uint32_t saturate32(uint64_t v) { return static_cast<uint32_t>(std::min<uint64_t>(v, kSaturated32)); }

}  // namespace

Bytes Zip64ExtendedInfo::to_bytes(bool with_uncompressed, bool with_compressed,
                                  bool with_offset) const {
  Bytes out;
  if (with_uncompressed && uncompressed_size) put_u64(out, *uncompressed_size);
  if (with_compressed && compressed_size) put_u64(out, *compressed_size);
  if (with_offset && local_header_offset) put_u64(out, *local_header_offset);
  if (disk_start) put_u32(out, *disk_start);
  return out;
}

void CentralDirectoryHeader::set_zip64_info(uint64_t uncompressed, uint64_t compressed,
                                            uint64_t offset) {
  if (uncompressed <= kSaturated32 && compressed <= kSaturated32 && offset <= kSaturated32) {
    uncompressed_size = static_cast<uint32_t>(uncompressed);
    compressed_size = static_cast<uint32_t>(compressed);
    local_header_offset = static_cast<uint32_t>(offset);
    return;
  }
  zip64 = Zip64ExtendedInfo{.uncompressed_size = uncompressed,
                            .compressed_size = compressed,
                            .local_header_offset = offset,
                            .disk_start = std::nullopt};
  uncompressed_size = saturate32(uncompressed);
  compressed_size = saturate32(compressed);
  local_header_offset = saturate32(offset);
  version_made_by = kZip64VersionMadeBy;
  version_needed = kZip64VersionNeeded;
  Bytes data = zip64->to_bytes(uncompressed >= kSaturated32, compressed >= kSaturated32,
                               offset >= kSaturated32);
  extra_field = zip64_first(data, extra_field);
}

void LocalFileHeader::set_zip64_info(uint64_t uncompressed, uint64_t compressed) {
  if (uncompressed <= kSaturated32 && compressed <= kSaturated32) {
    uncompressed_size = static_cast<uint32_t>(uncompressed);
    compressed_size = static_cast<uint32_t>(compressed);
    return;
  }
  zip64 = Zip64ExtendedInfo{.uncompressed_size = uncompressed,
                            .compressed_size = compressed,
                            .local_header_offset = std::nullopt,
                            .disk_start = std::nullopt};
  uncompressed_size = saturate32(uncompressed);
  compressed_size = saturate32(compressed);
  version_needed = kZip64VersionNeeded;
  Bytes data = zip64->to_bytes(uncompressed >= kSaturated32, compressed >= kSaturated32, false);
  extra_field = zip64_first(data, extra_field);
}

void CentralDirectoryHeader::serialise(Bytes& out) const {
  // The fixed part is assembled on the stack and appended in one piece.
  char fixed[kCentralHeaderSize];
  size_t at = 0;
  auto put = [&](uint64_t value, size_t width) {
    for (size_t i = 0; i < width; ++i) fixed[at++] = static_cast<char>((value >> (8 * i)) & 0xFF);
  };
  put(kCentralHeaderSignature, 4);
  put(version_made_by, 2);
  put(version_needed, 2);
  put(flags, 2);
  put(method.value, 2);
  put(last_mod_time, 2);
  put(last_mod_date, 2);
  put(crc32, 4);
  put(compressed_size, 4);
  put(uncompressed_size, 4);
  put(file_name.size(), 2);
  put(extra_field.size(), 2);
  put(file_comment.size(), 2);
  put(disk_number_start, 2);
  put(internal_attrs, 2);
  put(external_attrs, 4);
  put(local_header_offset, 4);
  out.append(fixed, sizeof fixed);
  out += file_name;
  out += extra_field;
  out += file_comment;
}

}  // namespace quorbit::zip
