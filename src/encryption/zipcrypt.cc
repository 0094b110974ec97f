/*
 * Encrypts output with the traditional ZIP cipher. create feeds the password through update_keys,
 * and each write passes its bytes one at a time through encrypt_byte, which derives a keystream
 * byte from key2_ and then advances all three keys with the plain byte. The first write emits the
 * encrypted 12-byte header before any data, and broken_ blocks all output once an inner write has
 * failed.
 */
#include "encryption/zipcrypt.h"

#include <sys/random.h>

#include <cerrno>
#include <memory>

namespace quorbit::encryption::zipcrypt {

using error::IoError;
using error::IoResult;

namespace {

// Fills `out` from the kernel's cryptographically secure generator.
IoResult<void> secure_random(std::span<uint8_t> out) {
  // getrandom may return fewer bytes than asked, so the loop resumes where it stopped; EINTR
  // retries without counting anything.
  size_t done = 0;
  while (done < out.size()) {
    ssize_t n = ::getrandom(out.data() + done, out.size() - done, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(IoError::from_errno(errno));
    }
    done += static_cast<size_t>(n);
  }
  return {};
}

// Folds one byte into a running CRC-32 value, indexing the table with the low byte of crc xor
// byte.
uint32_t crc32_step(uint32_t crc, uint8_t byte) {
  return CRCTABLE[(crc ^ byte) & 0xFF] ^ (crc >> 8);
}

}  // namespace

ZipCryptoEncryptor ZipCryptoEncryptor::create(platform::File inner, std::string_view password,
                                              uint32_t check) {
  ZipCryptoEncryptor enc(std::move(inner), check);
  // Each password byte, taken as unsigned, advances the keys; an empty password leaves the initial
  // key values untouched.
  for (char c : password) enc.update_keys(static_cast<uint8_t>(c));
  return enc;
}

void ZipCryptoEncryptor::update_keys(uint8_t plain) {
  key0_ = crc32_step(key0_, plain);
  key1_ = (key1_ + (key0_ & 0xFF)) * 134775813u + 1;
  key2_ = crc32_step(key2_, static_cast<uint8_t>(key1_ >> 24));
}

uint8_t ZipCryptoEncryptor::encrypt_byte(uint8_t plain) {
  // The keystream byte uses only the low 16 bits of key2_, read before update_keys advances the
  // keys with the plain byte.
  uint32_t t = (key2_ | 2) & 0xFFFF;
  uint8_t out = plain ^ static_cast<uint8_t>((t * (t ^ 1)) >> 8);
  update_keys(plain);
  return out;
}

IoResult<size_t> ZipCryptoEncryptor::write(std::span<const uint8_t> data) {
  if (broken_) {
    return std::unexpected(IoError::other("encrypted stream cannot continue after a failed write"));
  }
  if (!header_written_) {
    std::array<uint8_t, kHeaderSize> header{};
    // Ten random bytes, a zero, then the check byte the reader verifies.
    auto random = secure_random(std::span(header).first(10));
    // Nothing has been written yet and broken_ stays unset, so a later call can try the header
    // again.
    if (!random) return std::unexpected(std::move(random.error()));
    header[10] = 0;
    header[11] = static_cast<uint8_t>(check_ >> 24);
    // The header goes through encrypt_byte like data, so the keys the data starts from depend on
    // the ten random bytes.
    for (auto& b : header) b = encrypt_byte(b);
    auto written = inner_.write_all(header);
    if (!written) {
      broken_ = true;
      return std::unexpected(std::move(written.error()));
    }
    header_written_ = true;
  }
  if (data.empty()) return 0;
  // Zero-filling is skipped because the loop assigns every element.
  auto encrypted = std::make_unique_for_overwrite<uint8_t[]>(data.size());
  for (size_t i = 0; i < data.size(); ++i) encrypted[i] = encrypt_byte(data[i]);
  auto written = inner_.write_all(std::span<const uint8_t>(encrypted.get(), data.size()));
  // The keys have already advanced past this data, so a retry would not match the file; broken_
  // refuses it.
  if (!written) {
    broken_ = true;
    return std::unexpected(std::move(written.error()));
  }
  return data.size();
}

}  // namespace quorbit::encryption::zipcrypt
