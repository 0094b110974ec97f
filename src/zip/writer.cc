/*
 * Writes an archive front to back. Bytes copied from other files are queued and merged into
 * contiguous runs, and any direct write flushes them first so the file's order matches the logical
 * order. Central directory records build up in memory as entries are added. finish writes them
 * out, then a ZIP64 end record and locator when needed, then the end record, and closes a split
 * volume. position_ is the logical end including queued bytes, written_ counts bytes actually in
 * the file, and writeback_from_ marks where the range not yet handed to writeback begins.
 */
#include "zip/writer.h"

#include <algorithm>
#include <cstring>

#include "platform/memory.h"
#include "platform/output.h"
#include "utils/log/log.h"
#include "zip/bytes.h"
#include "zip/copy_sources.h"

namespace quorbit::zip {

using error::Error;
using error::IoError;

namespace {

// Queued copies go out in pieces of this size, so writing back to storage
// can start while the copy goes on.
constexpr uint64_t kCopyPiece = 64ull << 20;
// Once this many bytes have been written since the last hand-off, start_writeback passes them to
// storage.
constexpr uint64_t kWritebackEvery = 32ull << 20;
// The central directory is assembled and written in chunks of this size.
constexpr size_t kDirectoryChunk = 1 << 20;

std::span<const uint8_t> as_bytes(std::string_view s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// Lengths the records store in 16 bits; a longer one would corrupt the
// archive, so it is refused before anything of the directory is written.
// The name of the first field of `h` too long for its 16-bit length.
const char* oversized_field(const CentralDirectoryHeader& h) {
  // Checked in the order name, extra field, comment; the first one too long is named.
  return h.file_name.size() > kMaxFieldLength      ? "file name"
         : h.extra_field.size() > kMaxFieldLength  ? "extra field"
         : h.file_comment.size() > kMaxFieldLength ? "file comment"
                                                   : nullptr;
}

}  // namespace

// All three counters start at the file's current offset, so offsets stored in records count from
// the start of the file even when earlier bytes are already there.
ZipWriter::ZipWriter(platform::File file, std::string path, uint64_t position)
    : file_(std::move(file)),
      path_(path),
      base_path_(std::move(path)),
      position_(position),
      written_(position),
      writeback_from_(position),
      sources_(std::make_unique<CopySources>()) {}

ZipWriter::ZipWriter(ZipWriter&&) noexcept = default;
ZipWriter& ZipWriter::operator=(ZipWriter&&) noexcept = default;
ZipWriter::~ZipWriter() = default;

error::Result<ZipWriter> ZipWriter::create(const std::string& path) {
  LOG_INFO("quorbit::zip", "create zip writer: ", path);
  QUORBIT_TRY_ASSIGN(platform::File file, error::lift(platform::File::create(path)));
  return ZipWriter(std::move(file), path, 0);
}

error::Result<ZipWriter> ZipWriter::from_file(platform::File file, std::string path) {
  LOG_INFO("quorbit::zip", "create zip writer: ", path);
  // Entries follow whatever the file already holds up to its current position.
  QUORBIT_TRY_ASSIGN(const uint64_t position, error::lift(file.position()));
  return ZipWriter(std::move(file), std::move(path), position);
}

void ZipWriter::set_archive_comment(Bytes comment) { info_.comment_bytes = std::move(comment); }

error::Result<void> ZipWriter::copy_prefix(const platform::File& src, uint64_t length) {
  // The prefix is copied from offset 0 of the source to the current end, so it must precede every
  // local header.
  if (entry_count_ > 0)
    return std::unexpected(Error(IoError::other("the bytes before the entries come before any entry")));
  QUORBIT_TRY(flush_copy());
  QUORBIT_TRY(error::lift(platform::copy_range(src, 0, file_, length)));
  position_ += length;
  written_ += length;
  start_writeback();
  return {};
}

error::Result<void> ZipWriter::queue_copy(const std::shared_ptr<const platform::File>& src,
                                          uint64_t offset, uint64_t length) {
  if (length == 0) return {};
  // The same source and a contiguous range extend the run. For example, offset 100 with length 50,
  // then offset 150 with length 20, becomes one run of 70 bytes.
  if (queued_.src == src && queued_.offset + queued_.length == offset) {
    queued_.length += length;
  } else {
    QUORBIT_TRY(flush_copy());
    queued_ = {.src = src, .offset = offset, .length = length};
  }
  // position_ moves at once but written_ only when the run is flushed, so they differ by the
  // queued length.
  position_ += length;
  return {};
}

error::Result<void> ZipWriter::flush_copy() {
  while (queued_.length > 0) {
    // A 150 MiB run goes out as 64, 64 and 22 MiB, with a chance for writeback after each piece.
    const uint64_t n = std::min(queued_.length, kCopyPiece);
    QUORBIT_TRY(error::lift(platform::copy_range(*queued_.src, queued_.offset, file_, n)));
    queued_.offset += n;
    queued_.length -= n;
    written_ += n;
    start_writeback();
  }
  // Also releases the shared source.
  queued_ = {};
  return {};
}

error::Result<void> ZipWriter::write_bytes(std::string_view data) {
  QUORBIT_TRY(flush_copy());
  QUORBIT_TRY(error::lift(file_.write_all(as_bytes(data))));
  position_ += data.size();
  written_ += data.size();
  start_writeback();
  return {};
}

void ZipWriter::start_writeback() {
  // For example, from 0 with 40 MiB written, the range 0 to 40 MiB is handed off and
  // writeback_from_ becomes 40 MiB.
  if (written_ - writeback_from_ < kWritebackEvery) return;
  // Only a head start for the final flush: a failure here changes nothing.
  (void)platform::start_writeback(file_, writeback_from_, written_ - writeback_from_);
  writeback_from_ = written_;
}

error::Result<void> ZipWriter::finish() {
  if (current_file_) QUORBIT_TRY(finish_file());
  QUORBIT_TRY(flush_copy());
  // Both checks come before any directory byte is written, so a refused archive has no partial
  // directory.
  if (info_.comment_bytes.size() > kMaxFieldLength) return std::unexpected(too_long("archive comment"));
  if (oversized_field_) return std::unexpected(too_long(oversized_field_));

  // Central directory, assembled as the entries were added.
  const uint64_t dir_start = position_;
  // Each 1 MiB chunk goes through write_bytes, so writeback keeps up with the directory too.
  for (size_t at = 0; at < directory_.size(); at += kDirectoryChunk)
    QUORBIT_TRY(write_bytes(std::string_view(directory_).substr(at, kDirectoryChunk)));
  const uint64_t dir_size = position_ - dir_start;
  const uint64_t count = entry_count_;

  // A saturated field of the end record tells readers to look in the ZIP64
  // end record, so a value equal to the saturation value needs one too. So
  // does a directory whose last bytes (the end of the last entry's comment)
  // read as a ZIP64 locator: right before the end record, readers would take
  // them, and a record before them, for the archive's own; real ones after
  // the directory stand there instead.
  const bool ends_like_a_locator =
      directory_.size() >= kZip64LocatorSize &&
      get_u32(directory_.data() + directory_.size() - kZip64LocatorSize) == kZip64LocatorSignature;
  // For example, 65535 entries fit in 16 bits but still need the ZIP64 records, because that value
  // is the saturation value.
  const bool zip64 = dir_start >= kSaturated32 || dir_size >= kSaturated32 ||
                     count >= kSaturated16 || ends_like_a_locator;
  // When splitting, this is the number of the last volume, one less than split_number_; otherwise
  // it is 0.
  const uint32_t disk = split_size_ && split_number_ > 0 ? split_number_ - 1u : 0u;
  if (zip64) {
    // Taken before writing, so the locator can point at this record.
    const uint64_t zip64_start = position_;
    Bytes record;
    put_u32(record, kZip64EndRecordSignature);
    // 56 bytes less the 12 before the end of this field gives 44.
    put_u64(record, kZip64EndRecordRest);
    put_u16(record, kZip64VersionMadeBy);
    put_u16(record, kZip64VersionNeeded);
    put_u32(record, disk);
    put_u32(record, disk);
    put_u64(record, count);
    put_u64(record, count);
    put_u64(record, dir_size);
    put_u64(record, dir_start);
    QUORBIT_TRY(write_bytes(record));
    LOG_DEBUG("quorbit::zip", "Wrote ZIP64 end of central directory record");

    Bytes locator;
    put_u32(locator, kZip64LocatorSignature);
    put_u32(locator, disk);
    put_u64(locator, zip64_start);
    // The total disk count is split_number_ when splitting and 1 otherwise.
    put_u32(locator, split_size_ ? split_number_ : 1u);
    QUORBIT_TRY(write_bytes(locator));
    LOG_DEBUG("quorbit::zip", "Wrote ZIP64 end of central directory locator");

    info_.zip64_total_entries = count;
    info_.zip64_cd_size = dir_size;
    info_.zip64_cd_offset = dir_start;
    info_.is_zip64 = true;
  }
  // For example, 70000 entries are stored as 65535, and the ZIP64 record holds the real count.
  info_.total_entries = static_cast<uint16_t>(std::min<uint64_t>(count, kSaturated16));
  info_.cd_size = static_cast<uint32_t>(std::min<uint64_t>(dir_size, kSaturated32));
  info_.cd_offset = static_cast<uint32_t>(std::min<uint64_t>(dir_start, kSaturated32));

  Bytes end;
  put_u32(end, kEndRecordSignature);
  put_u16(end, static_cast<uint16_t>(disk));
  put_u16(end, static_cast<uint16_t>(disk));
  put_u16(end, info_.total_entries);
  put_u16(end, info_.total_entries);
  put_u32(end, info_.cd_size);
  put_u32(end, info_.cd_offset);
  put_u16(end, static_cast<uint16_t>(info_.comment_bytes.size()));
  end += info_.comment_bytes;
  QUORBIT_TRY(write_bytes(end));

  if (split_size_) QUORBIT_TRY(close_volume());

  LOG_INFO("quorbit::zip", "ZIP archive completed, total entries: ", count, ", ZIP64: ", zip64,
           ", splits: ", split_number_);
  return {};
}

Error ZipWriter::too_long(std::string_view field) {
  return Error(IoError::invalid_data(std::string(field) + " is longer than " +
                                     std::to_string(kMaxFieldLength) + " bytes"));
}

// Several volumes keep the current name. A single volume smaller than the split size stays a plain
// archive. A single volume that reached the split size is renamed to the base name plus ".z01".
error::Result<void> ZipWriter::close_volume() {
  const uint64_t volume_size = *split_size_;
  QUORBIT_TRY_ASSIGN(const uint64_t length, error::lift(file_.length()));
  if (split_number_ > 1) {
    print_closing(path_);
  } else if (length < volume_size) {
    LOG_INFO("quorbit::zip", "File size ", length, " is smaller than split size ", volume_size,
             ", keeping as regular ZIP");
  } else if (split_number_ == 1) {
    std::string renamed = base_path_ + ".z01";
    QUORBIT_TRY(error::lift(platform::rename_path(path_, renamed)));
    print_closing(renamed);
    LOG_INFO("quorbit::zip", "Renamed single split file to: ", renamed);
  } else {
    print_closing(path_);
  }
  return {};
}

// Grows the capacity by `bytes` beyond the current size, then hints huge pages for the whole
// buffer.
void ZipWriter::reserve_directory(size_t bytes) {
  directory_.reserve(directory_.size() + bytes);
  platform::prefer_huge_pages(directory_.data(), directory_.capacity());
}

void ZipWriter::add_record(const CentralDirectoryHeader& header) {
  // Only the first oversized field is kept; finish reports it.
  if (!oversized_field_) oversized_field_ = oversized_field(header);
  header.serialise(directory_);
  ++entry_count_;
}

// Reuses an already serialised record as it stands. Only its comment, disk number start and local
// header offset are replaced.
void ZipWriter::add_stored_record(std::string_view stored, uint32_t offset,
                                  std::string_view comment) {
  if (!oversized_field_ && comment.size() > kMaxFieldLength) oversized_field_ = "file comment";
  // The old comment ends the stored bytes. For example, 100 stored bytes with a 10-byte comment
  // leave name and extra in bytes 46 to 90.
  const size_t comment_at = stored.size() - get_u16(stored.data() + 32);
  char fixed[kCentralHeaderSize];
  std::memcpy(fixed, stored.data(), kCentralHeaderSize);
  put_u16_at(fixed + 32, static_cast<uint16_t>(comment.size()));
  put_u16_at(fixed + 34, 0);  // disk number start
  put_u32_at(fixed + 42, offset);
  directory_.append(fixed, kCentralHeaderSize);
  directory_.append(stored.substr(kCentralHeaderSize, comment_at - kCentralHeaderSize));
  directory_.append(comment);
  ++entry_count_;
}

// Decoded lazily from directory_ and cached. The cache is rebuilt only when its size differs from
// the entry count.
const std::vector<CentralDirectoryHeader>& ZipWriter::headers() const {
  if (decoded_.size() != entry_count_) {
    decoded_.clear();
    const auto* bytes = reinterpret_cast<const uint8_t*>(directory_.data());
    // Each record's serialised size steps to the next, so the lengths stored in directory_ must be
    // exact.
    for (size_t pos = 0; pos + kCentralHeaderSize <= directory_.size();) {
      decoded_.push_back(CentralDirectoryHeader::parse(bytes + pos));
      pos += decoded_.back().serialised_size();
    }
  }
  return decoded_;
}

}  // namespace quorbit::zip
