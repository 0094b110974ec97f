// The traditional PKWARE stream cipher of the ZIP format, on the output side:
// every byte written is encrypted and handed to an owned file, preceded on
// the first write by the 12-byte encryption header.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <utility>

#include "error/io_error.h"
#include "platform/file.h"

namespace quorbit::encryption::zipcrypt {

namespace detail {

constexpr std::array<uint32_t, 256> make_crc_table() {
  std::array<uint32_t, 256> table{};
  for (uint32_t n = 0; n < 256; ++n) {
    uint32_t c = n;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    table[n] = c;
  }
  return table;
}

}  // namespace detail

// The CRC-32 table (reflected polynomial 0xEDB88320) used by the key schedule.
inline constexpr std::array<uint32_t, 256> CRCTABLE = detail::make_crc_table();

// Length of the encryption header that precedes the encrypted data.
inline constexpr size_t kHeaderSize = 12;

// An output stream that encrypts with the traditional ZIP cipher. The keys
// advance with every plain byte, header included, so splitting the data over
// several writes does not change the output.
class ZipCryptoEncryptor {
 public:
  // Keys derived from `password` (which may be empty); the most significant
  // byte of `check` becomes the last plain byte of the header. Nothing is
  // written until the first call of write().
  static ZipCryptoEncryptor create(platform::File inner, std::string_view password,
                                   uint32_t check);

  ZipCryptoEncryptor(ZipCryptoEncryptor&&) noexcept = default;
  ZipCryptoEncryptor& operator=(ZipCryptoEncryptor&&) noexcept = default;

  // Encrypts all of `data` and writes it to the inner file as one complete
  // write, preceded on the first call (even an empty one) by the header.
  // Returns data.size(), never a partial count. After a failed write the
  // keys no longer match what the file holds, so every later call fails
  // without writing.
  error::IoResult<size_t> write(std::span<const uint8_t> data);

  bool header_written() const { return header_written_; }
  platform::File& inner() { return inner_; }
  // Gives back the inner file; the encryptor is spent afterwards.
  platform::File into_inner() && { return std::move(inner_); }

 private:
  ZipCryptoEncryptor(platform::File inner, uint32_t check) : inner_(std::move(inner)), check_(check) {}

  void update_keys(uint8_t plain);
  uint8_t encrypt_byte(uint8_t plain);

  platform::File inner_;
  uint32_t key0_ = 0x12345678;
  uint32_t key1_ = 0x23456789;
  uint32_t key2_ = 0x34567890;
  uint32_t check_;
  bool header_written_ = false;
  bool broken_ = false;
};

}  // namespace quorbit::encryption::zipcrypt
