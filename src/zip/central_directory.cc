// Reading the central directory, and handing out its entries.
#include <algorithm>
#include <vector>

#include "utils/text.h"
#include "zip/archive.h"
#include "zip/bytes.h"

namespace quorbit::zip {

namespace {

using error::Error;
using error::IoError;

// Large reads of the central directory, parsed from memory.
constexpr size_t kChunkSize = 4 << 20;

// A forward reader over the file from a start position that keeps a window
// of bytes in memory and refills it in large reads. Reads never go past the
// file's length, whatever the records claim.
class ChunkedReader {
 public:
  ChunkedReader(const platform::File& file, uint64_t start, uint64_t length)
      : file_(file), next_(start), length_(length) {}

  // Makes at least `n` unread bytes available; fails with "failed to fill
  // whole buffer" when the file ends first.
  error::Result<void> ensure(size_t n) {
    if (buf_.size() - begin_ >= n) return {};
    buf_.erase(buf_.begin(), buf_.begin() + static_cast<std::ptrdiff_t>(begin_));
    begin_ = 0;
    const uint64_t left = next_ < length_ ? length_ - next_ : 0;
    const size_t want = std::max(n - buf_.size(), kChunkSize);
    const size_t take = static_cast<size_t>(std::min<uint64_t>(want, left));
    const size_t old = buf_.size();
    buf_.resize(old + take);
    QUORBIT_TRY_ASSIGN(const size_t got,
                       error::lift(file_.read_at(next_, {buf_.data() + old, take})));
    buf_.resize(old + got);
    next_ += got;
    if (buf_.size() < n) return std::unexpected(Error(IoError::unexpected_eof()));
    return {};
  }

  const uint8_t* data() const { return buf_.data() + begin_; }
  void consume(size_t n) { begin_ += n; }

 private:
  const platform::File& file_;
  uint64_t next_;
  uint64_t length_;
  std::vector<uint8_t> buf_;
  size_t begin_ = 0;
};

Bytes take_bytes(const uint8_t* p, size_t n) { return Bytes(reinterpret_cast<const char*>(p), n); }

error::Result<uint64_t> checked_add(uint64_t a, uint64_t b) {
  if (a > UINT64_MAX - b)
    return std::unexpected(
        Error(IoError::invalid_data("Entry data range lies beyond the 64-bit offset range")));
  return a + b;
}

}  // namespace

error::Result<std::vector<CentralDirectoryHeader>> ZipArchive::read_central_directory_headers(
    platform::File& file, const ArchiveInfo& info) {
  const uint64_t start = info.true_cd_offset();
  const uint64_t count = info.true_total_entries();
  QUORBIT_TRY_ASSIGN(const uint64_t length, error::lift(file.length()));

  std::vector<CentralDirectoryHeader> headers;
  if (count == 0)
    return std::unexpected(Error(IoError::invalid_data("No central directory headers found")));
  // Every record takes at least 46 bytes, so the file bounds the reservation
  // whatever a damaged count says.
  const uint64_t room = start < length ? (length - start) / kCentralHeaderSize : 0;
  headers.reserve(static_cast<size_t>(std::min(count, room)));

  ChunkedReader in(file, start, length);
  for (uint64_t i = 0; i < count; ++i) {
    QUORBIT_TRY(in.ensure(4));
    if (get_u32(in.data()) != kCentralHeaderSignature)
      return std::unexpected(Error(IoError::invalid_data("Invalid central directory signature")));
    QUORBIT_TRY(in.ensure(kCentralHeaderSize));
    const uint8_t* p = in.data();
    const size_t name_len = get_u16(p + 28);
    const size_t extra_len = get_u16(p + 30);
    const size_t comment_len = get_u16(p + 32);
    QUORBIT_TRY(in.ensure(kCentralHeaderSize + name_len + extra_len + comment_len));
    p = in.data();

    CentralDirectoryHeader& h = headers.emplace_back();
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
    p += kCentralHeaderSize;
    h.file_name = take_bytes(p, name_len);
    h.extra_field = take_bytes(p + name_len, extra_len);
    h.file_comment = take_bytes(p + name_len + extra_len, comment_len);
    h.parse_zip64_extra_field();
    in.consume(kCentralHeaderSize + name_len + extra_len + comment_len);
  }
  return headers;
}

error::Result<ZipFile> ZipArchive::by_index_raw(size_t index) const {
  if (index >= headers_.size()) return std::unexpected(Error::msg("索引超出范围"));
  return get_zip_file(headers_[index]);
}

error::Result<ZipFile> ZipArchive::get_zip_file(const CentralDirectoryHeader& header) const {
  ZipFile entry;
  entry.header = header;
  entry.file_ = file_;
  return entry;
}

std::string ZipFile::name() const { return utils::utf8_lossy(header.file_name); }

std::string ZipFile::comments() const { return utils::utf8_lossy(header.file_comment); }

void ZipFile::set_comments(Bytes comment) { header.file_comment = std::move(comment); }

error::Result<uint64_t> ZipFile::data_start() const {
  if (data_start_) return *data_start_;
  const uint64_t offset = local_header_offset();
  uint64_t name_len = header.file_name.size();
  uint64_t extra_len = header.extra_field.size();
  QUORBIT_TRY_ASSIGN(const uint64_t length, error::lift(file_->length()));
  // A local header that the open file does not hold (an entry in an earlier
  // volume of a set) is taken to match its central record.
  if (length >= kLocalHeaderSize && offset <= length - kLocalHeaderSize) {
    uint8_t lengths[4];
    QUORBIT_TRY(error::lift(file_->read_exact_at(offset + 26, lengths)));
    name_len = get_u16(lengths);
    extra_len = get_u16(lengths + 2);
  }
  QUORBIT_TRY_ASSIGN(const uint64_t start,
                     checked_add(offset, kLocalHeaderSize + name_len + extra_len));
  data_start_ = start;
  return start;
}

error::Result<uint64_t> ZipFile::data_end() const {
  QUORBIT_TRY_ASSIGN(const uint64_t start, data_start());
  return checked_add(start, header.true_compressed_size());
}

}  // namespace quorbit::zip
