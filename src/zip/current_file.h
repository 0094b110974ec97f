// CurrentFile: the entry a ZipWriter is writing. Its local header already
// stands in the output; its data goes through a CompressionEncoder (or, for
// a raw entry, straight to the output), and ZipWriter::finish_file completes
// it from the counters and positions kept here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "zip/compression.h"
#include "zip/records.h"

namespace quorbit::zip {

// How much of an entry's uncompressed data is kept for re-writing it stored
// when compression does not pay.
inline constexpr size_t kFallbackBufferSize = 32 * 1024;

// Room left at the start of a local extra field for the ZIP64 record that
// completion may write there: id, size and two 64-bit sizes.
inline constexpr size_t kLocalZip64Room = 20;

struct CurrentFile {
  Bytes name;
  std::optional<std::string> password;
  std::optional<CompressionEncoder> encoder;
  Bytes extra;   // the entry's own extra records, for the central record
  Bytes buffer;  // the first uncompressed bytes, up to kFallbackBufferSize

  uint64_t local_header_offset = 0;  // within the volume that holds it
  uint64_t data_start = 0;           // within the volume being written
  uint64_t uncompressed_size = 0;
  uint32_t crc32 = 0;
  uint64_t raw_uncompressed_size = 0;
  // Raw entry: the compressed bytes written so far. Otherwise: the
  // compressed bytes left in earlier volumes. 64 bits wide, so an entry
  // spread over volumes keeps its true size past 4 GiB.
  uint64_t raw_compressed_size = 0;
  uint32_t raw_crc32 = 0;
  uint32_t external_attrs = 0;
  uint16_t flags = 0;
  uint16_t last_mod_time = 0;
  uint16_t last_mod_date = 0;
  uint16_t split_number = 1;  // the volume that holds the local header
  bool is_raw = false;
  bool no_store_fallback = false;
  CompressionMethod method;
  bool auto_store_fallback = false;

  // What the writer needs while the data is being written.
  uint32_t level = 0;
  // The descriptor number the encoder writes to, so a new volume can be put
  // under it; -1 while there is no live encoder.
  int encoder_fd = -1;
  // An encrypted entry builds its encoder only once its data outgrows the
  // buffer, or at completion, so that a short entry's encryption header can
  // carry its CRC-32 check byte.
  bool encoder_pending = false;
  // The local extra field starts with kLocalZip64Room bytes kept for ZIP64.
  bool has_zip64_room = false;

  // Counts `data` into the size, the CRC-32 and the fallback buffer.
  void count(std::string_view data);
};

// What ZipWriter::finish_file reports about the entry it completed.
struct FinishedFile {
  Bytes name;
  uint64_t uncompressed_size = 0;
  uint64_t compressed_size = 0;
  CompressionMethod method;
};

// How ZipWriter::start_file writes an entry.
struct EntryOptions {
  CompressionMethod method{CompressionMethod::Deflate};
  // DEFLATE 0-9 (default 6) or bzip2 block size 1-9 (default 9); unused
  // for Store.
  std::optional<uint32_t> level;
  // Traditional encryption; an empty password still encrypts.
  std::optional<std::string> password;
  uint16_t last_mod_time = 0;
  uint16_t last_mod_date = 0x21;  // 1980-01-01
  uint32_t external_attrs = 0;
  uint16_t flags = 0;  // further flag bits; encryption sets its own
  Bytes extra;         // extra records for both headers
  // Re-write the entry stored when compression does not pay.
  bool auto_store_fallback = true;
  bool no_store_fallback = false;

  // Data that is already compressed with `method`: written as given, with
  // the true uncompressed size and CRC-32 supplied here.
  struct Raw {
    uint64_t uncompressed_size = 0;
    uint32_t crc32 = 0;
  };
  std::optional<Raw> raw;
};

}  // namespace quorbit::zip
