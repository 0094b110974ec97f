// A small, independent decryptor for the traditional ZIP cipher, written from
// the published algorithm (bitwise CRC-32, no table), to check what the
// library's encryptor produces.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quorbit::test {

class ReferenceDecryptor {
 public:
  explicit ReferenceDecryptor(std::string_view password) {
    for (char c : password) update(static_cast<uint8_t>(c));
  }

  std::string decrypt(std::string_view cipher) {
    std::string plain;
    plain.reserve(cipher.size());
    for (char c : cipher) {
      uint32_t t = (k2_ | 2) & 0xFFFF;
      uint8_t p = static_cast<uint8_t>(c) ^ static_cast<uint8_t>(((t * (t ^ 1)) >> 8) & 0xFF);
      update(p);
      plain.push_back(static_cast<char>(p));
    }
    return plain;
  }

 private:
  static uint32_t crc_byte(uint32_t crc, uint8_t b) {
    crc ^= b;
    for (int i = 0; i < 8; ++i) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
    return crc;
  }
  void update(uint8_t p) {
    k0_ = crc_byte(k0_, p);
    k1_ = (k1_ + (k0_ & 0xFF)) * 134775813u + 1;
    k2_ = crc_byte(k2_, static_cast<uint8_t>(k1_ >> 24));
  }

  uint32_t k0_ = 0x12345678, k1_ = 0x23456789, k2_ = 0x34567890;
};

}  // namespace quorbit::test
