/*
 * Keeps an entry's running size, CRC-32 and first uncompressed bytes up to date as its data is
 * counted in.
 */
#include "zip/current_file.h"

#include <zlib.h>

#include <algorithm>

namespace quorbit::zip {

void CurrentFile::count(std::string_view data) {
  if (buffer.size() < kFallbackBufferSize) {
    // Once the buffer is full nothing more is appended, but the size and CRC-32 still count every
    // byte.
    const size_t keep = std::min(data.size(), kFallbackBufferSize - buffer.size());
    buffer.append(data.data(), keep);
  }
  uncompressed_size += data.size();
  // zlib counts in unsigned int; larger pieces go in slices.
  uLong crc = crc32;
  while (!data.empty()) {
    const size_t n = std::min<size_t>(data.size(), 1u << 30);
    crc = ::crc32(crc, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(n));
    data.remove_prefix(n);
  }
  crc32 = static_cast<uint32_t>(crc);
}

}  // namespace quorbit::zip
