/*
 * Checks the traditional ZIP encryptor by writing through it to a temporary file and decrypting
 * the file's bytes with the independent ReferenceDecryptor. open_encryptor and encrypt give each
 * stream a fresh encryptor, and encrypt destroys it before the file is read back. The tests cover
 * the CRC table against zlib's, the header's check byte and the payload, a header emitted once by
 * the first write even when that write is empty, split writes, two streams that differ for the
 * same password and check, and outputs that fail.
 */
#include "encryption/zipcrypt.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "encryption/reference_cipher.h"
#include "support/temp_dir.h"

namespace quorbit::encryption::zipcrypt {
namespace {

using test::ReferenceDecryptor;
using test::TempDir;

// Views the string's bytes as uint8_t without copying, so the span is valid only while s's storage
// lives.
std::span<const uint8_t> bytes(std::string_view s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

ZipCryptoEncryptor open_encryptor(const std::string& path, std::string_view password,
                                  uint32_t check) {
  auto file = platform::File::create(path);
  // EXPECT rather than ASSERT, since gtest's ASSERT macros can only be used in functions returning
  // void.
  EXPECT_TRUE(file.has_value());
  return ZipCryptoEncryptor::create(std::move(*file), password, check);
}

// Writes `pieces` through a fresh encryptor and returns what reached the file.
std::string encrypt(const TempDir& dir, std::string_view password, uint32_t check,
                    const std::vector<std::string>& pieces) {
  std::string path = dir.file("out");
  {
    auto enc = open_encryptor(path, password, check);
    for (const auto& p : pieces) {
      auto n = enc.write(bytes(p));
      EXPECT_TRUE(n.has_value());
      // value_or(0) lets a failed write still report a size mismatch for a non-empty piece.
      EXPECT_EQ(n.value_or(0), p.size());
    }
  }
  return test::read_file(path);
}

TEST(CrcTable, MatchesZlibTable) {
  // Entry 1 is a well-known value of the reflected CRC-32 table, checked before the full
  // comparison with zlib's 256 entries.
  EXPECT_EQ(CRCTABLE[1], 0x77073096u);
  const z_crc_t* reference = get_crc_table();
  for (size_t i = 0; i < 256; ++i) EXPECT_EQ(CRCTABLE[i], reference[i]) << "entry " << i;
}

TEST(ZipCryptoEncryptor, DecryptsToHeaderThenData) {
  struct Case {
    const char* name;
    std::string password;
    uint32_t check;
    std::vector<std::string> pieces;
  };
  // The binary password is built with an explicit length so its NUL byte is kept, and the
  // 70000-byte piece runs past what 16 bits can count.
  const Case cases[] = {
      {"empty password, no data", "", 0xA1B2C3D4, {}},
      {"empty password, data", "", 0x00FFFFFF, {"hello"}},
      {"ascii password", "secret", 0xFF000000, {"some ", "data ", "in pieces"}},
      {"binary password", std::string("\xff\x00\x80z", 4), 0x12345678,
       {std::string(70000, '\x5a')}},
  };
  for (const auto& c : cases) {
    TempDir dir;
    std::string out = encrypt(dir, c.password, c.check, c.pieces);
    std::string data;
    for (const auto& p : c.pieces) data += p;
    // A stream that got no call produced nothing; otherwise header plus data.
    if (c.pieces.empty()) {
      EXPECT_TRUE(out.empty()) << c.name;
      continue;
    }
    ASSERT_EQ(out.size(), kHeaderSize + data.size()) << c.name;
    // The reference decryptor feeds every decrypted header byte back into its keys, so the payload
    // only decrypts correctly if the header precedes it in the same stream.
    std::string plain = ReferenceDecryptor(c.password).decrypt(out);
    // Byte 10 must decrypt to zero and byte 11 to the check's top byte, e.g. 0x12 for 0x12345678.
    EXPECT_EQ(static_cast<uint8_t>(plain[10]), 0) << c.name;
    EXPECT_EQ(static_cast<uint8_t>(plain[11]), c.check >> 24) << c.name;
    EXPECT_EQ(plain.substr(kHeaderSize), data) << c.name;
  }
}

TEST(ZipCryptoEncryptor, EmptyFirstWriteEmitsHeaderOnlyOnce) {
  TempDir dir;
  std::string path = dir.file("out");
  {
    auto enc = open_encryptor(path, "pw", 0x7F000000);
    EXPECT_FALSE(enc.header_written());
    // value_or(99) turns a failed write into a value that cannot equal 0.
    EXPECT_EQ(enc.write({}).value_or(99), 0u);
    EXPECT_TRUE(enc.header_written());
    EXPECT_EQ(enc.write({}).value_or(99), 0u);
    EXPECT_EQ(enc.write(bytes("abc")).value_or(99), 3u);
  }
  std::string out = test::read_file(path);
  ASSERT_EQ(out.size(), kHeaderSize + 3);
  std::string plain = ReferenceDecryptor("pw").decrypt(out);
  EXPECT_EQ(static_cast<uint8_t>(plain[11]), 0x7F);
  EXPECT_EQ(plain.substr(kHeaderSize), "abc");
}

TEST(ZipCryptoEncryptor, SplittingWritesDoesNotChangeThePlainStream) {
  TempDir dir;
  std::string data;
  // The char cast keeps i*7 modulo 256; 7 is odd, so the first 256 values already cover every byte
  // value.
  for (int i = 0; i < 1000; ++i) data.push_back(static_cast<char>(i * 7));
  std::vector<std::string> one_by_one;
  for (char ch : data) one_by_one.emplace_back(1, ch);
  // A thousand one-byte writes; only the first emits the header.
  std::string out = encrypt(dir, "key", 0, one_by_one);
  EXPECT_EQ(ReferenceDecryptor("key").decrypt(out).substr(kHeaderSize), data);
}

TEST(ZipCryptoEncryptor, SamePasswordGivesDifferentStreams) {
  TempDir dir;
  std::string data(64, 'x');
  std::string a = encrypt(dir, "pw", 0x11223344, {data});
  std::string b = encrypt(dir, "pw", 0x11223344, {data});
  ASSERT_EQ(a.size(), b.size());
  // Only the first ten header bytes are compared, since bytes 10 and 11 decrypt to fixed values
  // here.
  EXPECT_NE(a.substr(0, 10), b.substr(0, 10));
  EXPECT_NE(a.substr(kHeaderSize), b.substr(kHeaderSize));
}

TEST(ZipCryptoEncryptor, FailingOutputReturnsErrorAndStopsWriting) {
  struct Case {
    const char* name;
    const char* path;  // opened read-only, or /dev/full
  };
  TempDir dir;
  test::write_file(dir.file("ro"), "");
  const Case cases[] = {{"read-only file", nullptr}, {"full device", "/dev/full"}};
  for (const auto& c : cases) {
    // A null path selects the empty file made read-only by opening it with open_read.
    std::string path = c.path ? c.path : dir.file("ro");
    // /dev/full opens for writing, but every write to it fails with ENOSPC.
    auto file = c.path ? platform::File::open_read_write(path) : platform::File::open_read(path);
    ASSERT_TRUE(file.has_value()) << c.name;
    auto enc = ZipCryptoEncryptor::create(std::move(*file), "pw", 1);
    auto first = enc.write(bytes("data"));
    ASSERT_FALSE(first.has_value()) << c.name;
    EXPECT_FALSE(first.error().text().empty()) << c.name;
    // A header that failed to reach the output is not counted as written.
    EXPECT_FALSE(enc.header_written()) << c.name;
    // The keys have moved past a header that never arrived; nothing more
    // may be written on top of it.
    EXPECT_FALSE(enc.write({}).has_value()) << c.name;
    EXPECT_FALSE(enc.header_written()) << c.name;
  }
  // The failed writes left the read-only file as it was.
  EXPECT_EQ(test::read_file(dir.file("ro")), "");
}

}  // namespace
}  // namespace quorbit::encryption::zipcrypt
