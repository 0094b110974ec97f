// Building ZIP64 extended-information records and writing central directory
// file headers.
#include <algorithm>

#include "zip/bytes.h"
#include "zip/records.h"

namespace quorbit::zip {

namespace {

// `extra` with its ZIP64 records replaced: by one holding `data`, placed
// first, or by none when `data` is absent. The other complete records stay
// in their order; bytes after the last complete record belong to no record
// and are dropped.
Bytes with_zip64_record(const Bytes& extra, const std::optional<Bytes>& data) {
  Bytes out;
  if (data) {
    put_u16(out, kZip64ExtraId);
    put_u16(out, static_cast<uint16_t>(data->size()));
    out += *data;
  }
  size_t pos = 0;
  while (extra.size() - pos >= 4) {
    uint16_t id = get_u16(extra.data() + pos);
    size_t end = pos + 4 + get_u16(extra.data() + pos + 2);
    if (end > extra.size()) break;
    if (id != kZip64ExtraId) out.append(extra, pos, end - pos);
    pos = end;
  }
  return out;
}

// A narrow field that holds its saturation value tells readers to take the
// value from the ZIP64 record, so a value equal to it needs that record as
// much as a larger one.
bool needs_zip64(uint64_t value) { return value >= kSaturated32; }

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
  if (!needs_zip64(uncompressed) && !needs_zip64(compressed) && !needs_zip64(offset)) {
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
  Bytes data = zip64->to_bytes(needs_zip64(uncompressed), needs_zip64(compressed),
                               needs_zip64(offset));
  extra_field = with_zip64_record(extra_field, data);
}

void LocalFileHeader::set_zip64_info(uint64_t uncompressed, uint64_t compressed) {
  if (!needs_zip64(uncompressed) && !needs_zip64(compressed)) {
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
  Bytes data = zip64->to_bytes(needs_zip64(uncompressed), needs_zip64(compressed), false);
  extra_field = with_zip64_record(extra_field, data);
}

void CentralDirectoryHeader::relocate_local_header(uint64_t offset) {
  // The old offset or disk stood in the ZIP64 record when its narrow field
  // was saturated; such a record must not outlive them.
  const bool wide_place = local_header_offset == kSaturated32 || disk_number_start == kSaturated16;
  const uint64_t uncompressed = true_uncompressed_size();
  const uint64_t compressed = true_compressed_size();
  disk_number_start = 0;
  if (zip64) {
    zip64->local_header_offset.reset();
    zip64->disk_start.reset();
  }
  if (needs_zip64(offset)) {
    set_zip64_info(uncompressed, compressed, offset);
    return;
  }
  local_header_offset = static_cast<uint32_t>(offset);
  if (!wide_place) return;  // the extra field holds nothing of the old place

  // Only the sizes whose narrow fields are saturated remain.
  Zip64ExtendedInfo kept;
  if (uncompressed_size == kSaturated32) kept.uncompressed_size = uncompressed;
  if (compressed_size == kSaturated32) kept.compressed_size = compressed;
  if (!kept.uncompressed_size && !kept.compressed_size) {
    zip64.reset();
    extra_field = with_zip64_record(extra_field, std::nullopt);
    return;
  }
  zip64 = kept;
  extra_field = with_zip64_record(extra_field, kept.to_bytes(true, true, false));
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
