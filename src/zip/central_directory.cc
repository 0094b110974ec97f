// Reading the central directory, and handing out its entries.
//
// The directory is read whole into one buffer and kept as stored, with the
// start of each record: listing needs only names and comments, which are
// viewed in place, so an archive of many entries costs one allocation
// rather than a decoded record and a string or two per entry. Decoded
// records are built only when asked for.
#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/memory.h"
#include "utils/debug_str.h"
#include "utils/text.h"
#include "zip/archive.h"
#include "zip/bytes.h"

namespace quorbit::zip {

struct ZipArchive::Directory {
  std::unique_ptr<uint8_t[]> bytes;
  std::vector<size_t> offsets;  // where each record starts in `bytes`
  size_t size = 0;              // bytes of all the records
  size_t end = 0;               // of the directory: after the digital signature, if any
  uint64_t shift = 0;           // added to every local header offset

  // Record `index` decoded, its local header offset a position in the file.
  CentralDirectoryHeader decode(size_t index) const;

  // How a walk over the records ended.
  enum class Stop {
    Whole,       // at bytes that begin no record, or at the end of the span
    PastSpan,    // a record runs past the end of the span
    FileEnds,    // a record runs past the end of the file
  };
  // Takes the records that follow one another from `start`, within `span`
  // bytes of it, into `bytes` and `offsets`; `size` is where they end, and
  // `end` where the directory does: after a digital signature record that
  // follows them up to the end of the span, else at `size`.
  // `available` is what the file holds from `start`, `hint` the size the
  // end records give (it sizes the read after the first, small one),
  // `count` the records they count.
  error::Result<Stop> walk(const platform::File& file, uint64_t start, uint64_t span,
                           uint64_t available, uint64_t hint, uint64_t count);

  mutable std::once_flag decode_once;
  mutable std::vector<CentralDirectoryHeader> headers;

  const uint8_t* record(size_t index) const { return bytes.get() + offsets[index]; }
};

namespace {

using error::Error;
using error::IoError;

// What an archive without a directory hands out. Made at start, like every
// static here, so that no call registers a destructor in the middle of a run.
const std::vector<CentralDirectoryHeader> kNoHeaders;

// The first read is a small probe: the end records of a crafted file can
// name many long directories of nothing, and each costs only this much.
// Once records run past it, the next read takes the size the end records
// give for the directory, within these bounds: the stored size is only a
// hint (the records say where each ends), so a wrong one costs a further
// read, not a failure.
constexpr uint64_t kProbeRead = 4 << 10;
constexpr uint64_t kMinFirstRead = 64 << 10;
constexpr uint64_t kMaxFirstRead = 64 << 20;
// Room left unused after the last record beyond this is given back.
constexpr size_t kMaxSlack = 1 << 20;

// The bytes of the file from a start position, read into one buffer that
// grows as records ask for more. Reads never go past the file's length,
// whatever the records claim, and the buffer is not zeroed before a read
// fills it.
class DirectoryBuffer {
 public:
  DirectoryBuffer(const platform::File& file, uint64_t start, uint64_t available, uint64_t hint)
      : file_(file), start_(start), available_(available), hint_(hint) {}

  // Makes bytes [pos, pos + n) available; fails with "failed to fill whole
  // buffer" when the file ends first.
  error::Result<void> ensure(size_t pos, size_t n) {
    const size_t want = pos + n;
    if (want <= filled_) return {};
    if (want > available_) return std::unexpected(Error(IoError::unexpected_eof()));
    uint64_t target = filled_ == 0 ? kProbeRead
                                   : std::max(std::clamp(hint_, kMinFirstRead, kMaxFirstRead),
                                              uint64_t{filled_} * 2);
    target = std::min(std::max<uint64_t>(target, want), available_);
    QUORBIT_TRY(fill(static_cast<size_t>(target)));
    if (want > filled_) return std::unexpected(Error(IoError::unexpected_eof()));
    return {};
  }

  const uint8_t* at(size_t pos) const { return bytes_.get() + pos; }

  // The buffer, trimmed to its first `used` bytes when much of it is unused.
  std::unique_ptr<uint8_t[]> take(size_t used) {
    if (filled_ - used > kMaxSlack) {
      auto trimmed = std::make_unique_for_overwrite<uint8_t[]>(used);
      std::memcpy(trimmed.get(), bytes_.get(), used);
      return trimmed;
    }
    return std::move(bytes_);
  }

 private:
  // Grows the buffer to `size` bytes and reads into the new part; stops
  // short only where the file does.
  error::Result<void> fill(size_t size) {
    auto grown = std::make_unique_for_overwrite<uint8_t[]>(size);
    platform::prefer_huge_pages(grown.get(), size);
    if (filled_ > 0) std::memcpy(grown.get(), bytes_.get(), filled_);
    bytes_ = std::move(grown);
    QUORBIT_TRY_ASSIGN(const size_t got,
                       error::lift(file_.read_at(start_ + filled_,
                                                 {bytes_.get() + filled_, size - filled_})));
    filled_ += got;
    // A file that shrank since its length was taken.
    if (filled_ < size) available_ = filled_;
    return {};
  }

  const platform::File& file_;
  uint64_t start_;
  uint64_t available_;
  uint64_t hint_;
  std::unique_ptr<uint8_t[]> bytes_;
  size_t filled_ = 0;
};


std::string_view view_bytes(const uint8_t* p, size_t n) {
  return {reinterpret_cast<const char*>(p), n};
}

error::Result<uint64_t> checked_add(uint64_t a, uint64_t b) {
  if (a > UINT64_MAX - b)
    return std::unexpected(
        Error(IoError::invalid_data("Entry data range lies beyond the 64-bit offset range")));
  return a + b;
}

}  // namespace

CentralDirectoryHeader ZipArchive::Directory::decode(size_t index) const {
  CentralDirectoryHeader h = CentralDirectoryHeader::parse(record(index));
  if (shift == 0) return h;
  const uint64_t offset = saturating_add(h.true_local_header_offset(), shift);
  if (h.zip64 && h.zip64->local_header_offset) {
    h.zip64->local_header_offset = offset;
  } else if (offset < kSaturated32) {
    h.local_header_offset = static_cast<uint32_t>(offset);
  } else {
    // Moved past 32 bits: the saturated field sends readers to the ZIP64
    // value, as a copy of the entry will store it.
    h.local_header_offset = kSaturated32;
    if (!h.zip64) h.zip64.emplace();
    h.zip64->local_header_offset = offset;
  }
  return h;
}

error::Result<ZipArchive::Directory::Stop> ZipArchive::Directory::walk(
    const platform::File& file, uint64_t start, uint64_t span, uint64_t available, uint64_t hint,
    uint64_t count) {
  // Every record takes at least 46 bytes, so the span bounds the
  // reservation whatever a damaged count says; past a fixed bound the list
  // grows as records are actually found, so a huge sparse file cannot make
  // it reserve more memory than there is.
  constexpr uint64_t kMaxReserved = 1 << 20;
  offsets.reserve(static_cast<size_t>(std::min(
      {std::max(count, hint / kCentralHeaderSize), span / kCentralHeaderSize, kMaxReserved})));

  DirectoryBuffer in(file, start, span, hint);
  size_t pos = 0;
  while (span - pos >= 4) {
    QUORBIT_TRY(in.ensure(pos, 4));
    if (get_u32(in.at(pos)) != kCentralHeaderSignature) break;
    uint64_t record = kCentralHeaderSize;
    if (span - pos >= kCentralHeaderSize) {
      QUORBIT_TRY(in.ensure(pos, kCentralHeaderSize));
      const uint8_t* p = in.at(pos);
      record += uint64_t{get_u16(p + 28)} + get_u16(p + 30) + get_u16(p + 32);
    }
    if (record > span - pos) {
      size = pos;
      return record > available - pos ? Stop::FileEnds : Stop::PastSpan;
    }
    QUORBIT_TRY(in.ensure(pos, static_cast<size_t>(record)));
    offsets.push_back(pos);
    pos += static_cast<size_t>(record);
  }
  size = pos;
  end = pos;
  if (span - pos >= kDigitalSignatureHeaderSize) {
    QUORBIT_TRY(in.ensure(pos, kDigitalSignatureHeaderSize));
    if (get_u32(in.at(pos)) == kDigitalSignatureSignature &&
        kDigitalSignatureHeaderSize + get_u16(in.at(pos + 4)) == span - pos)
      end = static_cast<size_t>(span);
  }
  bytes = in.take(pos);
  return Stop::Whole;
}

error::Result<std::shared_ptr<const ZipArchive::Directory>> ZipArchive::read_directory(
    platform::File& file, const ArchiveInfo& info, std::shared_ptr<const Directory> walked) {
  if (walked) {
    if (walked->offsets.empty())
      return std::unexpected(Error(IoError::invalid_data("No central directory headers found")));
    return walked;
  }
  const uint64_t start = info.directory_start();
  const uint64_t count = info.true_total_entries();
  QUORBIT_TRY_ASSIGN(const uint64_t length, error::lift(file.length()));
  const uint64_t available = start < length ? length - start : 0;
  // The records follow one another from the start up to the records after
  // the directory; every one found there is taken, whatever the count says,
  // as a count may have wrapped or disagree with the other count.
  const uint64_t end = std::min(info.directory_end.value_or(length), length);
  const uint64_t span = start < end ? end - start : 0;

  auto directory = std::make_shared<Directory>();
  directory->shift = info.offset_shift;
  QUORBIT_TRY_ASSIGN(const Directory::Stop stop,
                     directory->walk(file, start, span, available,
                                     info.zip64_cd_size.value_or(info.cd_size), count));
  if (stop == Directory::Stop::FileEnds) return std::unexpected(Error(IoError::unexpected_eof()));
  if (stop == Directory::Stop::PastSpan)
    return std::unexpected(Error(IoError::invalid_data(
        "Central directory record runs past the end of the central directory")));
  if (directory->offsets.size() < count) {
    // The first counted record that is not there: what stands in its place.
    if (available - directory->size < 4) return std::unexpected(Error(IoError::unexpected_eof()));
    return std::unexpected(Error(IoError::invalid_data("Invalid central directory signature")));
  }
  if (directory->offsets.empty())
    return std::unexpected(Error(IoError::invalid_data("No central directory headers found")));
  return directory;
}

error::Result<std::shared_ptr<const ZipArchive::Directory>> ZipArchive::directory_running_to(
    const platform::File& file, uint64_t start, uint64_t end, uint64_t length, uint64_t count,
    uint64_t shift) {
  auto directory = std::make_shared<Directory>();
  directory->shift = shift;
  const uint64_t span = end - start;
  QUORBIT_TRY_ASSIGN(const Directory::Stop stop,
                     directory->walk(file, start, span, length - start, span, count));
  if (stop != Directory::Stop::Whole || directory->end != span ||
      directory->offsets.size() < count)
    return nullptr;
  return directory;
}

error::Result<std::vector<CentralDirectoryHeader>> ZipArchive::read_central_directory_headers(
    platform::File& file, const ArchiveInfo& info) {
  QUORBIT_TRY_ASSIGN(auto directory, read_directory(file, info));
  std::vector<CentralDirectoryHeader> headers;
  headers.reserve(directory->offsets.size());
  for (size_t i = 0; i < directory->offsets.size(); ++i)
    headers.push_back(directory->decode(i));
  return headers;
}

size_t ZipArchive::entry_count() const { return directory_ ? directory_->offsets.size() : 0; }

size_t ZipArchive::directory_size() const { return directory_ ? directory_->size : 0; }

StoredRecord ZipArchive::stored_record(size_t index) const {
  const uint8_t* p = directory_->record(index);
  uint64_t offset = get_u32(p + 42);
  if (offset == kSaturated32) offset = CentralDirectoryHeader::parse(p).true_local_header_offset();
  offset = saturating_add(offset, directory_->shift);
  const size_t name_len = get_u16(p + 28);
  const size_t extra_len = get_u16(p + 30);
  const size_t comment_len = get_u16(p + 32);
  p += kCentralHeaderSize;
  return {.local_header_offset = offset,
          .file_name = view_bytes(p, name_len),
          .extra_field = view_bytes(p + name_len, extra_len),
          .file_comment = view_bytes(p + name_len + extra_len, comment_len)};
}

std::string_view ZipArchive::record_bytes(size_t index) const {
  const uint8_t* p = directory_->record(index);
  return view_bytes(p, kCentralHeaderSize + size_t{get_u16(p + 28)} + get_u16(p + 30) +
                           get_u16(p + 32));
}

EntryPlace EntryPlace::of(const CentralDirectoryHeader& header) {
  uint32_t disk = header.disk_number_start;
  if (disk == kSaturated16 && header.zip64 && header.zip64->disk_start)
    disk = *header.zip64->disk_start;
  return {.name = header.file_name,
          .disk = disk,
          .local_header_offset = header.true_local_header_offset(),
          .compressed_size = header.true_compressed_size(),
          .uncompressed_size = header.true_uncompressed_size(),
          .crc32 = header.crc32,
          .flags = header.flags,
          .narrow_sizes_saturated = header.compressed_size == kSaturated32 ||
                                    header.uncompressed_size == kSaturated32};
}

std::string EntryPlace::listed_name() const { return utils::debug_str(utils::utf8_lossy(name)); }

EntryPlace ZipArchive::entry_place(size_t index) const {
  const uint8_t* p = directory_->record(index);
  const uint32_t compressed = get_u32(p + 20);
  const uint32_t uncompressed = get_u32(p + 24);
  const uint16_t disk = get_u16(p + 34);
  const uint32_t offset = get_u32(p + 42);
  const std::string_view name = view_bytes(p + kCentralHeaderSize, get_u16(p + 28));
  // Saturated fields send the reader to the ZIP64 record.
  if (compressed == kSaturated32 || uncompressed == kSaturated32 || disk == kSaturated16 ||
      offset == kSaturated32) {
    EntryPlace place = EntryPlace::of(directory_->decode(index));
    place.name = name;  // in the stored record, which outlives the decoded one
    return place;
  }
  return {.name = name,
          .disk = disk,
          .local_header_offset = saturating_add(offset, directory_->shift),
          .compressed_size = compressed,
          .uncompressed_size = uncompressed,
          .crc32 = get_u32(p + 16),
          .flags = get_u16(p + 8),
          .narrow_sizes_saturated = false};
}

const std::vector<CentralDirectoryHeader>& ZipArchive::headers() const {
  if (!directory_) return kNoHeaders;
  const Directory& d = *directory_;
  std::call_once(d.decode_once, [&d] {
    d.headers.reserve(d.offsets.size());
    for (size_t i = 0; i < d.offsets.size(); ++i) d.headers.push_back(d.decode(i));
  });
  return d.headers;
}

error::Result<ZipFile> ZipArchive::by_index_raw(size_t index) const {
  if (index >= entry_count()) return std::unexpected(Error::msg("索引超出范围"));
  ZipFile entry;
  entry.header = directory_->decode(index);
  entry.disks_ = disks_;
  return entry;
}

error::Result<ZipFile> ZipArchive::get_zip_file(const CentralDirectoryHeader& header) const {
  ZipFile entry;
  entry.header = header;
  entry.disks_ = disks_;
  return entry;
}

std::string ZipFile::name() const { return utils::utf8_lossy(header.file_name); }

std::string ZipFile::comments() const { return utils::utf8_lossy(header.file_comment); }

void ZipFile::set_comments(Bytes comment) { header.file_comment = std::move(comment); }

error::Result<uint64_t> ZipFile::data_start() const {
  if (data_start_) return *data_start_;
  if (!disks_) return std::unexpected(Error(IoError::other("entry has no open archive")));
  QUORBIT_TRY_ASSIGN(const uint64_t offset, disks_->entry_start(EntryPlace::of(header)));
  uint64_t header_length = kLocalHeaderSize + header.file_name.size() + header.extra_field.size();
  const uint64_t length = disks_->total_length();
  if (length >= kLocalHeaderSize && offset <= length - kLocalHeaderSize) {
    uint8_t fixed[kLocalHeaderSize];
    QUORBIT_TRY(disks_->read_exact_at(offset, fixed));
    header_length = LocalHeaderLengths::of(fixed).header_size();
  }
  QUORBIT_TRY_ASSIGN(const uint64_t start, checked_add(offset, header_length));
  data_start_ = start;
  return start;
}

error::Result<uint64_t> ZipFile::data_end() const {
  QUORBIT_TRY_ASSIGN(const uint64_t start, data_start());
  return checked_add(start, header.true_compressed_size());
}

}  // namespace quorbit::zip
