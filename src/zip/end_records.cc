// Finding and reading the end of central directory record and, when its
// fields are saturated, the ZIP64 locator and ZIP64 end record.
#include <algorithm>
#include <vector>

#include "utils/log/log.h"
#include "utils/text.h"
#include "zip/archive.h"
#include "zip/bytes.h"

namespace quorbit::zip {

namespace {

using error::Error;
using error::IoError;

// The end record is looked for in the last 1 MiB of the file.
constexpr uint64_t kSearchWindow = 0x100000;

std::span<uint8_t> as_span(std::vector<uint8_t>& v) { return {v.data(), v.size()}; }

// Reads the ZIP64 end record that the locator before the end record at
// `end_pos` points to. Any failure means "no ZIP64 records".
bool read_zip64_end_records(const platform::File& file, uint64_t end_pos, ArchiveInfo& info,
                            uint64_t& record_pos) {
  if (end_pos < kZip64LocatorSize) return false;
  uint8_t locator[kZip64LocatorSize];
  if (!file.read_exact_at(end_pos - kZip64LocatorSize, locator)) return false;
  if (get_u32(locator) != kZip64LocatorSignature) return false;
  ByteReader loc(std::string_view(reinterpret_cast<const char*>(locator), sizeof locator));
  loc.skip(8);
  record_pos = loc.u64();

  uint8_t record[kZip64EndRecordSize];
  if (!file.read_exact_at(record_pos, record)) return false;
  if (get_u32(record) != kZip64EndRecordSignature) return false;
  ByteReader rec(std::string_view(reinterpret_cast<const char*>(record), sizeof record));
  rec.skip(32);
  info.zip64_total_entries = rec.u64();
  info.zip64_cd_size = rec.u64();
  info.zip64_cd_offset = rec.u64();
  return true;
}

}  // namespace

error::Result<uint64_t> ZipArchive::find_end_record_signature(const platform::File& file,
                                                              uint64_t length) {
  LOG_DEBUG("quorbit::zip", "start find end record signature...");
  const uint64_t window_start = length - std::min(length, kSearchWindow);
  std::vector<uint8_t> window(static_cast<size_t>(length - window_start));
  QUORBIT_TRY(error::lift(file.read_exact_at(window_start, as_span(window))));

  // Candidates from the end backwards. The record that ends exactly at the
  // end of the file wins (so a stored archive inside the last entry, or
  // signature bytes inside data, never shadow the real one); next the highest
  // record that fits in the file with trailing bytes after it; last the
  // highest signature at all, whose reading then reports the truncation.
  std::optional<uint64_t> fits, any;
  for (size_t i = window.size() >= 4 ? window.size() - 4 + 1 : 0; i-- > 0;) {
    if (get_u32(&window[i]) != kEndRecordSignature) continue;
    const uint64_t pos = window_start + i;
    if (!any) any = pos;
    if (window.size() - i < kEndRecordSize) continue;
    const uint64_t end = pos + kEndRecordSize + get_u16(&window[i + 20]);
    if (end == length) {
      fits = pos;
      break;
    }
    if (end < length && !fits) fits = pos;
  }
  std::optional<uint64_t> found = fits ? fits : any;
  if (!found) return std::unexpected(Error::msg("not found end record signature"));
  LOG_DEBUG("quorbit::zip", "end find end record signature at ", *found);
  return *found;
}

error::Result<ArchiveInfo> ZipArchive::read_archive_info(platform::File& file) {
  QUORBIT_TRY_ASSIGN(const uint64_t length, error::lift(file.length()));
  LOG_DEBUG("quorbit::zip", "File size: ", length);
  if (length < kEndRecordSize)
    return std::unexpected(Error(IoError::invalid_data("File too small to be a valid ZIP file")));

  QUORBIT_TRY_ASSIGN(const uint64_t pos, find_end_record_signature(file, length));

  uint8_t fixed[kEndRecordSize];
  QUORBIT_TRY(error::lift(file.read_exact_at(pos, fixed)));
  ArchiveInfo info;
  info.total_entries = get_u16(fixed + 8);
  info.cd_size = get_u32(fixed + 12);
  info.cd_offset = get_u32(fixed + 16);
  const uint16_t comment_len = get_u16(fixed + 20);
  if (comment_len > 0) {
    std::vector<uint8_t> comment(comment_len);
    QUORBIT_TRY(error::lift(file.read_exact_at(pos + kEndRecordSize, as_span(comment))));
    info.comment_bytes.assign(comment.begin(), comment.end());
    info.comment = utils::utf8_lossy(info.comment_bytes);
  }

  uint64_t zip64_pos = 0;
  if (info.cd_offset == kSaturated32 || info.cd_size == kSaturated32 ||
      info.total_entries == kSaturated16) {
    ArchiveInfo wide = info;
    if (read_zip64_end_records(file, pos, wide, zip64_pos)) {
      LOG_DEBUG("quorbit::zip", "Detected ZIP64 format");
      wide.is_zip64 = true;
      info = std::move(wide);
    }
  }

  // The directory's records end where the first record after them begins.
  const uint64_t start = info.true_cd_offset();
  for (const std::optional<uint64_t> after : {info.is_zip64 ? std::optional(zip64_pos) : std::nullopt,
                                              std::optional<uint64_t>(pos)}) {
    if (after && *after >= start) {
      info.directory_end = *after;
      break;
    }
  }
  return info;
}

}  // namespace quorbit::zip
