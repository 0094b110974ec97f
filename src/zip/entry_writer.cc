// The entry in progress of a ZipWriter: starting it, feeding its data
// (across volumes when a volume size is set) and completing it.
#include <algorithm>
#include <utility>

#include "platform/output.h"
#include "utils/log/log.h"
#include "zip/bytes.h"
#include "zip/volumes.h"
#include "zip/writer.h"

namespace quorbit::zip {

using error::Error;
using error::IoError;
using error::Result;

namespace {

// The id of the filler records that keep the ZIP64 room; an id that no
// registered extra record uses.
constexpr uint16_t kFillerExtraId = 0x5146;
constexpr uint16_t kVersionMadeBy = 0x031E;  // Unix host, format 3.0
// Version needed of a completed entry without ZIP64 values, in its central
// record and, so that the two agree, in its local header (which the start
// writes and completion sets to 4.5 when the entry needs ZIP64).
constexpr uint16_t kVersionNeeded = 10;
// Data goes to the encoder in slices of this size, so what a volume takes
// beyond its size before being split stays small.
constexpr size_t kSlice = 64 * 1024;

std::span<const uint8_t> as_bytes(std::string_view s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

error::Result<void> write_u16_at(platform::File& file, uint64_t offset, uint16_t v) {
  Bytes b;
  put_u16(b, v);
  return error::lift(file.write_all_at(offset, as_bytes(b)));
}

error::Result<void> write_u32_at(platform::File& file, uint64_t offset, uint32_t v) {
  Bytes b;
  put_u32(b, v);
  return error::lift(file.write_all_at(offset, as_bytes(b)));
}

uint32_t saturate32(uint64_t v) { return static_cast<uint32_t>(std::min<uint64_t>(v, kSaturated32)); }

// The volume naming shared with the reader: base.z01, base.z02 ...
std::string numbered_volume(const std::string& base, unsigned n) {
  VolumeNames names;
  names.base = base;
  return names.numbered(n);
}

Error fail(std::string text) { return Error(IoError::other(std::move(text))); }

error::Result<uint32_t> level_for(CompressionMethod method, std::optional<uint32_t> level) {
  switch (method.value) {
    case CompressionMethod::Store:
      return 0u;
    case CompressionMethod::Deflate:
      if (level.value_or(6) > 9)
        return std::unexpected(fail("DEFLATE level " + std::to_string(*level) + " is not between 0 and 9"));
      return level.value_or(6);
    case CompressionMethod::Bzip2:
      if (level.value_or(9) < 1 || level.value_or(9) > 9)
        return std::unexpected(fail("bzip2 level " + std::to_string(*level) + " is not between 1 and 9"));
      return level.value_or(9);
    default:
      return std::unexpected(fail("compression method " + std::to_string(method.value) +
                                  " cannot be written"));
  }
}

}  // namespace

Result<void> ZipWriter::sync_position() {
  QUORBIT_TRY_ASSIGN(const uint64_t pos, error::lift(file_.position()));
  position_ = written_ = pos;
  writeback_from_ = std::min(writeback_from_, pos);
  return {};
}

void ZipWriter::print_closing(const std::string& name) const {
  if (!verbose_) return;
  // The line is for a watching user; failing to show it changes nothing.
  platform::Output out(1, 0);
  (void)out.write("      Closing split " + name + "\n");
  (void)out.flush();
}

Result<void> ZipWriter::start_file(Bytes name, EntryOptions options) {
  if (current_file_) QUORBIT_TRY(finish_file());
  if (name.size() > kMaxFieldLength) return std::unexpected(too_long("file name"));
  if (options.extra.size() + kLocalZip64Room > kMaxFieldLength)
    return std::unexpected(too_long("extra field"));
  if (options.raw && options.password)
    return std::unexpected(fail("a raw entry is written as given and takes no password"));
  uint32_t level = 0;
  if (!options.raw) {
    QUORBIT_TRY_ASSIGN(level, level_for(options.method, options.level));
  }

  QUORBIT_TRY(flush_copy());
  const uint64_t header_size = kLocalHeaderSize + name.size() + kLocalZip64Room + options.extra.size();
  if (split_size_) {
    if (header_size > *split_size_)
      return std::unexpected(fail("the volume size " + std::to_string(*split_size_) +
                                  " cannot hold a local header of " + std::to_string(header_size) +
                                  " bytes"));
    if (position_ > 0 && position_ + header_size > *split_size_)
      QUORBIT_TRY(open_next_volume(nullptr, position_));
  }

  CurrentFile entry;
  entry.name = std::move(name);
  entry.password = std::move(options.password);
  entry.extra = std::move(options.extra);
  entry.local_header_offset = position_;
  entry.external_attrs = options.external_attrs;
  entry.flags =
      static_cast<uint16_t>((options.flags & ~(kFlagEncrypted | kFlagDataDescriptor)) |
                            (entry.password ? kFlagEncrypted : 0));
  entry.last_mod_time = options.last_mod_time;
  entry.last_mod_date = options.last_mod_date;
  entry.split_number = split_number_;
  entry.method = options.method;
  entry.auto_store_fallback = options.auto_store_fallback;
  entry.no_store_fallback = options.no_store_fallback;
  entry.level = level;
  entry.has_zip64_room = true;
  if (options.raw) {
    entry.is_raw = true;
    entry.raw_uncompressed_size = options.raw->uncompressed_size;
    entry.raw_crc32 = options.raw->crc32;
  }

  // Sizes and CRC-32 are patched in by finish_file. The ZIP64 room holds a
  // filler record that readers pass over; its last 8 bytes form a filler
  // record of their own, so a 12-byte ZIP64 record written over its start
  // still leaves well-formed records behind.
  Bytes header;
  header.reserve(header_size);
  put_u32(header, kLocalHeaderSignature);
  put_u16(header, kVersionNeeded);
  put_u16(header, entry.flags);
  put_u16(header, entry.method.value);
  put_u16(header, entry.last_mod_time);
  put_u16(header, entry.last_mod_date);
  put_u32(header, 0);
  put_u32(header, 0);
  put_u32(header, 0);
  put_u16(header, static_cast<uint16_t>(entry.name.size()));
  put_u16(header, static_cast<uint16_t>(kLocalZip64Room + entry.extra.size()));
  header += entry.name;
  put_u16(header, kFillerExtraId);
  put_u16(header, kLocalZip64Room - 4);
  header.append(8, '\0');
  put_u16(header, kFillerExtraId);
  put_u16(header, 4);
  header.append(4, '\0');
  header += entry.extra;
  QUORBIT_TRY(write_bytes(header));
  entry.data_start = position_;

  if (!entry.is_raw) {
    if (entry.password)
      entry.encoder_pending = true;
    else
      QUORBIT_TRY(build_encoder(entry, 0));
  }
  LOG_DEBUG("quorbit::zip", "Started file '", entry.name, "' at ", entry.local_header_offset,
            " in volume ", entry.split_number);
  current_file_ = std::move(entry);
  return {};
}

Result<void> ZipWriter::build_encoder(CurrentFile& entry, uint32_t check) {
  QUORBIT_TRY_ASSIGN(platform::File dup, error::lift(file_.try_clone()));
  const int fd = dup.fd();
  std::optional<std::string_view> password;
  if (entry.password) password = *entry.password;
  QUORBIT_TRY_ASSIGN(CompressionEncoder encoder,
                     CompressionEncoder::create(std::move(dup), entry.method, entry.level, password, check));
  entry.encoder.emplace(std::move(encoder));
  entry.encoder_fd = fd;
  return {};
}

Result<void> ZipWriter::write(std::string_view data) {
  if (!current_file_) return std::unexpected(fail("No current file to write to"));
  auto written = write_entry_data(*current_file_, data);
  if (!written) current_file_.reset();
  return written;
}

Result<void> ZipWriter::write_entry_data(CurrentFile& entry, std::string_view data) {
  if (entry.is_raw) {
    QUORBIT_TRY(write_in_volumes(&entry, data));
    entry.raw_compressed_size += data.size();
    return {};
  }

  const size_t buffered_before = entry.buffer.size();
  entry.count(data);
  if (!entry.encoder_pending) return feed_encoder(entry, data);
  if (entry.uncompressed_size <= kFallbackBufferSize) return {};

  // The data has outgrown the buffer before its CRC-32 is known, so the
  // encryption header checks against the modification time instead, which
  // the descriptor flag announces (a data descriptor follows the data).
  entry.encoder_pending = false;
  entry.flags |= kFlagDataDescriptor;
  QUORBIT_TRY(write_u16_at(file_, entry.local_header_offset + 6, entry.flags));
  QUORBIT_TRY(build_encoder(entry, static_cast<uint32_t>(entry.last_mod_time) << 16));
  QUORBIT_TRY(feed_encoder(entry, entry.buffer));
  return feed_encoder(entry, data.substr(entry.buffer.size() - buffered_before));
}

Result<void> ZipWriter::write_in_volumes(CurrentFile* entry, std::string_view data) {
  while (!data.empty()) {
    size_t n = data.size();
    if (split_size_) {
      if (position_ >= *split_size_) QUORBIT_TRY(open_next_volume(entry, position_));
      n = static_cast<size_t>(std::min<uint64_t>(n, *split_size_ - position_));
    }
    QUORBIT_TRY(write_bytes(data.substr(0, n)));
    data.remove_prefix(n);
  }
  return {};
}

Result<void> ZipWriter::feed_encoder(CurrentFile& entry, std::string_view data) {
  const bool plain_store = entry.encoder->kind() == CompressionEncoder::Kind::Store;
  while (!data.empty()) {
    size_t n = std::min(data.size(), kSlice);
    if (split_size_) {
      QUORBIT_TRY(sync_position());
      if (position_ >= *split_size_) QUORBIT_TRY(open_next_volume(&entry, position_));
      // Plain stored data is cut exactly at the volume size; compressed
      // data is moved over afterwards.
      if (plain_store) n = static_cast<size_t>(std::min<uint64_t>(n, *split_size_ - position_));
    }
    QUORBIT_TRY(entry.encoder->write_all(data.substr(0, n)));
    if (split_size_) QUORBIT_TRY(spill(entry));
    data.remove_prefix(n);
  }
  return {};
}

Result<void> ZipWriter::spill(CurrentFile& entry) {
  const uint64_t volume_size = *split_size_;
  for (;;) {
    QUORBIT_TRY_ASSIGN(const uint64_t pos, error::lift(file_.position()));
    if (pos <= volume_size) break;
    QUORBIT_TRY_ASSIGN(const platform::File reader, error::lift(platform::File::open_read(path_)));
    QUORBIT_TRY_ASSIGN(platform::File closed, open_next_volume(&entry, volume_size));
    QUORBIT_TRY(error::lift(platform::copy_range(reader, volume_size, file_, pos - volume_size)));
    QUORBIT_TRY(error::lift(closed.set_len(volume_size)));
  }
  return sync_position();
}

Result<platform::File> ZipWriter::open_next_volume(CurrentFile* entry, uint64_t kept) {
  QUORBIT_TRY(flush_copy());
  if (split_number_ == kSaturated16) return std::unexpected(fail("too many volumes"));
  const std::string closed_name = numbered_volume(base_path_, split_number_);
  QUORBIT_TRY(error::lift(platform::rename_path(path_, closed_name)));
  QUORBIT_TRY_ASSIGN(platform::File next, error::lift(platform::File::create(path_)));
  platform::File closed = std::exchange(file_, std::move(next));
  if (entry) {
    // The encoder's own descriptor now writes to the new volume.
    if (entry->encoder_fd >= 0)
      QUORBIT_TRY(error::lift(platform::redirect_descriptor(file_, entry->encoder_fd)));
    if (!entry->is_raw) entry->raw_compressed_size += kept - entry->data_start;
    entry->data_start = 0;
  }
  ++split_number_;
  position_ = written_ = writeback_from_ = 0;
  print_closing(closed_name);
  LOG_DEBUG("quorbit::zip", "Closed volume ", closed_name, " at ", kept, " bytes, writing volume ",
            split_number_);
  return closed;
}

Result<FinishedFile> ZipWriter::finish_file() {
  if (!current_file_) return std::unexpected(Error(IoError::other("No current file to finish")));
  CurrentFile entry = std::move(*current_file_);
  current_file_.reset();
  QUORBIT_TRY(flush_copy());

  // An encrypted entry that stayed within the buffer is encrypted now, its
  // header checking against the CRC-32.
  if (entry.encoder_pending) {
    entry.encoder_pending = false;
    QUORBIT_TRY(build_encoder(entry, entry.crc32));
    QUORBIT_TRY(feed_encoder(entry, entry.buffer));
  }

  // Sizes and CRC-32.
  uint64_t u = entry.uncompressed_size;
  uint32_t crc = entry.crc32;
  if (entry.is_raw) {
    LOG_DEBUG("quorbit::zip", "skip compression, use original size: ", entry.raw_uncompressed_size,
              " crc32: ", entry.raw_crc32);
    u = entry.raw_uncompressed_size;
    crc = entry.raw_crc32;
  }
  uint64_t c = entry.is_raw ? entry.raw_compressed_size : entry.uncompressed_size;
  if (entry.encoder) {
    CompressionEncoder encoder = std::move(*entry.encoder);
    entry.encoder.reset();
    entry.encoder_fd = -1;
    QUORBIT_TRY(std::move(encoder).finish());
    if (split_size_) QUORBIT_TRY(spill(entry));
    QUORBIT_TRY_ASSIGN(const uint64_t pos, error::lift(file_.position()));
    c = entry.split_number == split_number_ ? pos - entry.data_start
                                            : entry.raw_compressed_size + (pos - entry.data_start);
  }

  // Store fallback: only for data that is wholly in the buffer and wholly
  // in the volume being written, so cutting back from data_start removes
  // all of it.
  const bool may_fall_back = !entry.is_raw && entry.auto_store_fallback && !entry.no_store_fallback;
  bool fell_back = false;
  if (may_fall_back && !entry.buffer.empty() && entry.buffer.size() == u && c >= u &&
      entry.split_number == split_number_ && entry.raw_compressed_size == 0) {
    LOG_INFO("quorbit::zip", "Compression ineffective: compressed size ", c, " >= original size ", u,
             ", switching to Store mode");
    QUORBIT_TRY(error::lift(file_.seek(entry.data_start)));
    QUORBIT_TRY(error::lift(file_.set_len(entry.data_start)));
    entry.method = CompressionMethod{CompressionMethod::Store};
    entry.level = 0;
    QUORBIT_TRY(build_encoder(entry, crc));
    CompressionEncoder encoder = std::move(*entry.encoder);
    entry.encoder.reset();
    entry.encoder_fd = -1;
    QUORBIT_TRY(encoder.write_all(entry.buffer));
    QUORBIT_TRY(std::move(encoder).finish());
    QUORBIT_TRY_ASSIGN(const uint64_t pos, error::lift(file_.position()));
    c = pos - entry.data_start;
    LOG_DEBUG("quorbit::zip", "Switched to Store mode: wrote ", c, " bytes uncompressed");
    fell_back = true;
  }
  if (!fell_back && may_fall_back && u > kFallbackBufferSize && c >= u) {
    LOG_WARN("quorbit::zip", "File size ", u,
             " bytes exceeds 32KB buffer limit, cannot auto-switch to Store mode. Consider using "
             "--store option for large incompressible files.");
  }

  // Local header patch.
  const uint64_t offset = entry.local_header_offset;
  // A saturated size or offset tells readers to look in the ZIP64 record, so
  // a value equal to the saturation value needs that record as well.
  const bool hi = u >= kSaturated32 || c >= kSaturated32 || offset >= kSaturated32;
  const uint16_t version_needed = hi ? kZip64VersionNeeded : kVersionNeeded;
  const uint32_t c32 = saturate32(c);
  const uint32_t u32 = saturate32(u);
  LocalFileHeader scratch;
  if (hi) scratch.set_zip64_info(u, c);
  // Only sizes put a ZIP64 record into the local header; the offset lives in
  // the central record alone. A data descriptor's sizes are 8 bytes wide
  // exactly when that record is there, as stream readers expect.
  const bool local_zip64 = entry.has_zip64_room && !scratch.extra_field.empty();
  const auto patch = [&](platform::File& file) -> Result<void> {
    // The version needed must agree with the central record's.
    if (version_needed != kVersionNeeded)
      QUORBIT_TRY(write_u16_at(file, offset + 4, version_needed));
    QUORBIT_TRY(write_u16_at(file, offset + 8, entry.method.value));
    QUORBIT_TRY(write_u32_at(file, offset + 14, crc));
    QUORBIT_TRY(write_u32_at(file, offset + 18, c32));
    QUORBIT_TRY(write_u32_at(file, offset + 22, u32));
    // The ZIP64 record goes into the room the start kept for it.
    if (local_zip64)
      QUORBIT_TRY(error::lift(file.write_all_at(offset + kLocalHeaderSize + entry.name.size(),
                                                as_bytes(scratch.extra_field))));
    return {};
  };
  if (entry.split_number == split_number_) {
    QUORBIT_TRY(patch(file_));
    if (hi)
      LOG_DEBUG("quorbit::zip", "Updated local header with ZIP64 sizes: compressed=", c,
                ", uncompressed=", u);
  } else {
    const std::string volume = numbered_volume(base_path_, entry.split_number);
    QUORBIT_TRY_ASSIGN(platform::File file, error::lift(platform::File::open_read_write(volume)));
    QUORBIT_TRY(patch(file));
    if (hi)
      LOG_DEBUG("quorbit::zip", "Updated split file local header for ZIP64: compressed=", c,
                ", uncompressed=", u);
  }

  QUORBIT_TRY(sync_position());
  if (entry.flags & kFlagDataDescriptor) {
    Bytes descriptor;
    put_u32(descriptor, kDataDescriptorSignature);
    put_u32(descriptor, crc);
    if (local_zip64) {
      put_u64(descriptor, c);
      put_u64(descriptor, u);
    } else {
      put_u32(descriptor, c32);
      put_u32(descriptor, u32);
    }
    // The descriptor follows the data across the volume size as data does.
    QUORBIT_TRY(write_in_volumes(nullptr, descriptor));
  }

  // Central record.
  CentralDirectoryHeader header;
  header.version_made_by = hi ? kZip64VersionMadeBy : kVersionMadeBy;
  header.version_needed = version_needed;
  header.flags = entry.flags;
  header.method = entry.method;
  header.last_mod_time = entry.last_mod_time;
  header.last_mod_date = entry.last_mod_date;
  header.crc32 = crc;
  header.compressed_size = c32;
  header.uncompressed_size = u32;
  header.disk_number_start = static_cast<uint16_t>(entry.split_number - 1);
  header.internal_attrs = 0;
  header.external_attrs = entry.external_attrs;
  header.local_header_offset = saturate32(offset);
  header.file_name = entry.name;
  header.extra_field = entry.extra;
  if (hi) {
    header.set_zip64_info(u, c, offset);
    LOG_DEBUG("quorbit::zip", "File '", entry.name, "' requires ZIP64 format");
  }
  add_record(header);
  return FinishedFile{.name = std::move(entry.name),
                      .uncompressed_size = u,
                      .compressed_size = c,
                      .method = entry.method};
}

}  // namespace quorbit::zip
