// Copying entries as stored, from a single archive or across the volumes of
// a set, into a ZipWriter.
#include <algorithm>
#include <array>

#include "utils/log/log.h"
#include "zip/bytes.h"
#include "zip/copy_sources.h"
#include "zip/entry_extents.h"
#include "zip/writer.h"

namespace quorbit::zip {

using error::Error;
using error::IoError;

namespace {

// Read-ahead window: a large one while entries are small, so one read
// serves many headers; a small one for large entries, whose data the kernel
// copies and which need not pass through memory.
constexpr size_t kReadAhead = 64 * 1024;
constexpr size_t kSmallReadAhead = 4 * 1024;
constexpr uint64_t kSmallEntryStride = 8 * 1024;

std::span<uint8_t> as_span(std::string& s, size_t from, size_t n) {
  return {reinterpret_cast<uint8_t*>(s.data()) + from, n};
}

// True when `extra` holds a complete ZIP64 extended-information record.
bool has_zip64_record(std::string_view extra) {
  size_t pos = 0;
  while (extra.size() - pos >= 4) {
    const size_t end = pos + 4 + get_u16(extra.data() + pos + 2);
    if (end > extra.size()) break;
    if (get_u16(extra.data() + pos) == kZip64ExtraId) return true;
    pos = end;
  }
  return false;
}

// The length of the data descriptor at the start of `after` (the bytes that
// follow an entry's data), or 0 when none is recognised. The CRC-32 tells
// the forms with and without signature apart; the sizes, 4 or 8 bytes each,
// settle what the CRC-32 leaves open.
size_t data_descriptor_length(std::string_view after, const EntryPlace& place, bool wide_first) {
  struct Form {
    bool signed_form;
    bool wide;
  };
  const std::array<Form, 4> forms = {{{true, wide_first},
                                      {true, !wide_first},
                                      {false, wide_first},
                                      {false, !wide_first}}};
  const uint64_t compressed = place.compressed_size;
  const uint64_t uncompressed = place.uncompressed_size;

  std::optional<size_t> crc_only;
  for (const Form& form : forms) {
    const size_t length = (form.signed_form ? 4 : 0) + 4 + (form.wide ? 16 : 8);
    if (after.size() < length) continue;
    ByteReader r(after.substr(0, length));
    if (form.signed_form && r.u32() != kDataDescriptorSignature) continue;
    if (r.u32() != place.crc32) continue;
    const uint64_t c = form.wide ? r.u64() : r.u32();
    const uint64_t u = form.wide ? r.u64() : r.u32();
    if (c == compressed && u == uncompressed) return length;
    if (!crc_only) crc_only = length;
  }
  return crc_only.value_or(0);
}

}  // namespace

error::Result<std::unique_ptr<CopySource>> CopySource::open(
    std::shared_ptr<const ArchiveDisks> disks) {
  if (!disks) return std::unexpected(Error(IoError::other("entry has no open archive")));
  if (disks->is_set())
    LOG_DEBUG("quorbit::zip", "Detected split archive, using split file reading logic");
  QUORBIT_TRY(disks->check_complete());
  auto source = std::unique_ptr<CopySource>(new CopySource());
  source->disks_ = std::move(disks);
  return source;
}

error::Result<void> CopySource::fill_window(uint64_t pos, size_t at_least) {
  window_pos_ = pos;
  const uint64_t total = disks_->total_length();
  if (pos >= total) {
    window_.clear();
    return {};
  }
  const size_t size =
      std::max(at_least, entry_stride_ > kSmallEntryStride ? kSmallReadAhead : kReadAhead);
  window_.resize(static_cast<size_t>(std::min<uint64_t>(size, total - pos)));
  auto read = disks_->read_exact_at(pos, as_span(window_, 0, window_.size()));
  if (!read) window_.clear();
  return read;
}

void CopySource::note_entry_start(uint64_t pos) {
  entry_stride_ = pos > last_entry_ ? pos - last_entry_ : 0;
  last_entry_ = pos;
}

error::Result<std::string_view> CopySource::read_some(uint64_t pos, size_t n) {
  const uint64_t total = disks_->total_length();
  const uint64_t window_end = window_pos_ + window_.size();
  const bool inside = pos >= window_pos_ && pos + n <= window_end;
  // A window that already reaches the end of the disks has all there is.
  const bool at_tail = pos >= window_pos_ && pos <= window_end && window_end == total;
  if (!inside && !at_tail) QUORBIT_TRY(fill_window(pos, n));
  const uint64_t begin = pos - window_pos_;
  const size_t available = begin <= window_.size() ? window_.size() - static_cast<size_t>(begin) : 0;
  return std::string_view(window_).substr(static_cast<size_t>(std::min<uint64_t>(begin, window_.size())),
                                          std::min(n, available));
}

error::Result<std::string_view> CopySource::read(uint64_t pos, size_t n) {
  QUORBIT_TRY_ASSIGN(std::string_view got, read_some(pos, n));
  if (got.size() < n) return std::unexpected(Error(IoError::unexpected_eof()));
  return got;
}

error::Result<CopySource*> CopySources::get(const std::shared_ptr<const ArchiveDisks>& disks) {
  for (auto& source : list)
    if (&source->disks() == disks.get()) return source.get();
  QUORBIT_TRY_ASSIGN(auto source, CopySource::open(disks));
  list.push_back(std::move(source));
  return list.back().get();
}

error::Result<CopySource::Extent> CopySource::extent(const EntryPlace& place) {
  QUORBIT_TRY_ASSIGN(const uint64_t start, disks_->entry_start(place));
  const uint64_t total = disks_->total_length();
  if (start > total || total - start < kLocalHeaderSize)
    return std::unexpected(disks_->beyond_end(place));

  note_entry_start(start);
  QUORBIT_TRY_ASSIGN(std::string_view fixed, read(start, kLocalHeaderSize));
  if (get_u32(fixed.data()) != kLocalHeaderSignature)
    return std::unexpected(Error(IoError::invalid_data(
        "entry " + place.listed_name() +
        " has no local header where the central directory places it")));
  const LocalHeaderLengths lengths =
      LocalHeaderLengths::of(reinterpret_cast<const uint8_t*>(fixed.data()));
  const uint64_t data_start = start + lengths.header_size();
  const uint64_t compressed = place.compressed_size;
  if (data_start > total || total - data_start < compressed)
    return std::unexpected(disks_->beyond_end(place));
  const uint64_t data_end = data_start + compressed;

  uint64_t descriptor = 0;
  if (place.flags & kFlagDataDescriptor) {
    QUORBIT_TRY_ASSIGN(std::string_view extra,
                       read(start + kLocalHeaderSize + lengths.name, lengths.extra));
    const bool wide = has_zip64_record(extra) || place.narrow_sizes_saturated;
    QUORBIT_TRY_ASSIGN(std::string_view after, read_some(data_end, 24));
    descriptor = data_descriptor_length(after, place, wide);
  }
  return Extent{.start = start, .end = data_end + descriptor};
}

error::Result<void> ZipWriter::raw_copy_file(const ZipFile& file) {
  return copy_entry(file.disks(), file.header);
}

error::Result<void> ZipWriter::raw_copy_file(ZipFile&& file) {
  return copy_entry(file.disks(), std::move(file.header));
}

error::Result<void> ZipWriter::raw_copy_file(const ZipArchive& archive, EntryExtents& extents,
                                             size_t index, std::optional<std::string_view> comment) {
  if (!extents.source_ || index >= extents.extents_.size() || index >= archive.entry_count())
    return std::unexpected(Error(IoError::other("no extent for the entry")));
  const CopySource::Extent& extent = extents.extents_[index];
  const uint64_t new_offset = position_;
  const std::string_view stored = archive.record_bytes(index);
  // Saturated place fields, or an offset that the reading moved past 32
  // bits, leave a ZIP64 record to rework; so does a new offset past them.
  const bool as_stored = get_u32(stored.data() + 42) != kSaturated32 &&
                         get_u16(stored.data() + 34) != kSaturated16 &&
                         archive.stored_record(index).local_header_offset < kSaturated32 &&
                         new_offset < kSaturated32;
  if (!as_stored) {
    QUORBIT_TRY_ASSIGN(ZipFile file, archive.by_index_raw(index));
    if (comment) file.set_comments(Bytes(*comment));
    return copy_extent(*extents.source_, extent.start, extent.end - extent.start,
                       std::move(file.header));
  }
  QUORBIT_TRY(queue_extent(*extents.source_, extent.start, extent.end - extent.start));
  add_stored_record(stored, static_cast<uint32_t>(new_offset),
                    comment ? *comment : archive.stored_record(index).file_comment);
  return {};
}

error::Result<void> ZipWriter::copy_entry(const std::shared_ptr<const ArchiveDisks>& disks,
                                          CentralDirectoryHeader record) {
  QUORBIT_TRY_ASSIGN(CopySource * source, sources_->get(disks));
  QUORBIT_TRY_ASSIGN(const CopySource::Extent extent, source->extent(EntryPlace::of(record)));
  return copy_extent(*source, extent.start, extent.end - extent.start, std::move(record));
}

error::Result<void> ZipWriter::copy_extent(CopySource& source, uint64_t start, uint64_t length,
                                           CentralDirectoryHeader record) {
  const uint64_t new_offset = position_;
  QUORBIT_TRY(queue_extent(source, start, length));

  // The copy lives on one disk at a new place; an offset from 0xFFFFFFFF
  // on goes into the ZIP64 record, as a saturated field sends readers there.
  record.relocate_local_header(new_offset);
  add_record(record);
  return {};
}

error::Result<void> ZipWriter::queue_extent(CopySource& source, uint64_t start, uint64_t length) {
  return source.disks().for_each_piece(
      start, length,
      [this](const std::shared_ptr<const platform::File>& from, uint64_t offset, uint64_t n) {
        return queue_copy(from, offset, n);
      });
}

}  // namespace quorbit::zip
