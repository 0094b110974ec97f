/*
 * Tests the stream encoder that stores, deflates or bzip2-compresses an entry's data and, when a
 * password is given, encrypts it behind a 12-byte header. The `encode` helper feeds data in
 * pieces, finishes the encoder and reads back the file. `decode` then hands the bytes to zlib or
 * libbzip2 directly, so the checks do not depend on the project's own readers. For encrypted
 * output, the reference decryptor removes the encryption first, and the header's last two bytes
 * are checked before it is stripped. Further tests cover variant choice, rejected settings, exact
 * output sizes, a deferred header, shared file positions, cleanup when the encoder is dropped, and
 * write failures.
 */
#include "zip/compression.h"

#include <bzlib.h>
#include <zlib.h>

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "encryption/reference_cipher.h"
#include "support/archive_bytes.h"
#include "support/check_archive.h"
#include "support/temp_dir.h"

namespace quorbit::zip {
namespace {

using Kind = CompressionEncoder::Kind;
using test::TempDir;

// Size of the encryption header that precedes the data whenever a password is set, even an empty
// one; an encrypted stored entry with no data is exactly this long.
constexpr size_t kHeader = 12;

// Deterministic for a given seed, so a failing case reproduces; each byte is the low 8 bits of one
// generator output.
std::string random_bytes(size_t n, uint32_t seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(gen());
  return s;
}

// Half text that compresses well, half noise, so the compressed stream of a
// large input still spans many output buffers.
std::string mixed_bytes(size_t n) {
  // For n = 600000 this gives 300000 bytes of repeated text and 300000 random bytes; for odd n the
  // random half gets the extra byte (n = 5: 2 text, 3 random).
  std::string s;
  while (s.size() < n / 2) s += "the quick brown fox jumps over the lazy dog ";
  s.resize(n / 2);
  return s + random_bytes(n - n / 2, 7);
}

// Window bits of -15 select raw deflate with no zlib header or trailer, so the encoder's output
// must be a bare deflate stream. The loop stops on Z_STREAM_END or any error.
std::string inflate_raw(const std::string& in) {
  z_stream zs{};
  EXPECT_EQ(inflateInit2(&zs, -15), Z_OK);
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  zs.avail_in = static_cast<uInt>(in.size());
  std::string out;
  char buf[16384];
  int rc;
  do {
    zs.next_out = reinterpret_cast<Bytef*>(buf);
    zs.avail_out = sizeof buf;
    rc = inflate(&zs, Z_NO_FLUSH);
    out.append(buf, sizeof buf - zs.avail_out);
  } while (rc == Z_OK);
  EXPECT_EQ(rc, Z_STREAM_END);
  // Catches trailing garbage: the whole input must be consumed by the time the stream ends.
  EXPECT_EQ(zs.avail_in, 0u) << "bytes after the end of the stream";
  inflateEnd(&zs);
  return out;
}

std::string bunzip(const std::string& in, size_t expected) {
  // One byte of spare room means decompressed output longer than expected is not cut to fit. It
  // fails or shows up as a size mismatch, and an empty expected result still gets a one-byte
  // buffer.
  std::string out(expected + 1, '\0');
  unsigned len = static_cast<unsigned>(out.size());
  int rc = BZ2_bzBuffToBuffDecompress(out.data(), &len, const_cast<char*>(in.data()),
                                      static_cast<unsigned>(in.size()), 0, 0);
  EXPECT_EQ(rc, BZ_OK);
  // On any decompression error the result is empty, so the caller's equality check fails too.
  out.resize(rc == BZ_OK ? len : 0);
  return out;
}

platform::File create_file(const std::string& path) {
  auto file = platform::File::create(path);
  EXPECT_TRUE(file.has_value());
  return std::move(*file);
}

CompressionEncoder make(platform::File out, uint16_t method, uint32_t level,
                        std::optional<std::string_view> password = std::nullopt,
                        uint32_t check = 0) {
  // `{method}` builds the method argument from the raw number; the password and check value go
  // straight through to `create`.
  auto enc = CompressionEncoder::create(std::move(out), {method}, level, password, check);
  EXPECT_TRUE(enc.has_value());
  return std::move(*enc);
}

// Writes `data` in pieces of `piece` bytes (0: one call), finishes, and
// returns the file's bytes.
std::string encode(const TempDir& dir, uint16_t method, uint32_t level,
                   std::optional<std::string_view> password, uint32_t check,
                   const std::string& data, size_t piece) {
  std::string path = dir.file("out");
  auto enc = make(create_file(path), method, level, password, check);
  // A piece of 0 means one call; for empty data the loop never runs, so `write_all` is not called
  // at all. With 600000 bytes in pieces of 7001 there are 86 calls, the last one 4915 bytes long.
  if (piece == 0) piece = data.size() + 1;
  for (size_t at = 0; at < data.size(); at += piece) {
    EXPECT_TRUE(enc.write_all(std::string_view(data).substr(at, piece)).has_value());
  }
  // `finish` consumes the encoder, which is why it is called on an rvalue.
  EXPECT_TRUE(std::move(enc).finish().has_value());
  return test::read_file(path);
}

std::string decode(uint16_t method, const std::string& stream, size_t expected) {
  if (method == CompressionMethod::Deflate) return inflate_raw(stream);
  if (method == CompressionMethod::Bzip2) return bunzip(stream, expected);
  // Anything other than deflate or bzip2 is compared as stored bytes.
  return stream;
}

// Covers 6 method/level pairs × 4 inputs × 3 password settings, giving 72 cases, each in its own
// temporary directory. The empty password is a separate case from no password and still produces
// an encrypted stream.
TEST(CompressionEncoder, RoundTripsThroughIndependentDecoders) {
  struct Method {
    const char* name;
    uint16_t method;
    uint32_t level;
  };
  const Method methods[] = {
      {"store", CompressionMethod::Store, 0},
      {"deflate 0", CompressionMethod::Deflate, 0},
      {"deflate 6", CompressionMethod::Deflate, 6},
      {"deflate 9", CompressionMethod::Deflate, 9},
      {"bzip2 1", CompressionMethod::Bzip2, 1},
      {"bzip2 9", CompressionMethod::Bzip2, 9},
  };
  struct Input {
    const char* name;
    std::string data;
    size_t piece;
  };
  const Input inputs[] = {
      {"empty", "", 0},
      {"one byte", "x", 0},
      {"large, one call", mixed_bytes(600000), 0},
      {"large, odd pieces", mixed_bytes(600000), 7001},
  };
  const std::optional<std::string_view> passwords[] = {std::nullopt, "", "s3cret"};
  const uint32_t check = 0xC0FFEE11;
  for (const auto& m : methods) {
    for (const auto& in : inputs) {
      for (const auto& pw : passwords) {
        TempDir dir;
        std::string label = std::string(m.name) + " / " + in.name + " / " +
                            (pw ? "password '" + std::string(*pw) + "'" : "no password");
        std::string out = encode(dir, m.method, m.level, pw, check, in.data, in.piece);
        if (pw) {
          ASSERT_GE(out.size(), kHeader) << label;
          // The whole output, header included, goes through one decryptor. Byte 10 must be 0 and
          // byte 11 the top byte of the check value (0xC0 for 0xC0FFEE11) before the header is
          // dropped.
          std::string plain = test::ReferenceDecryptor(*pw).decrypt(out);
          EXPECT_EQ(static_cast<uint8_t>(plain[10]), 0) << label;
          EXPECT_EQ(static_cast<uint8_t>(plain[11]), check >> 24) << label;
          out = plain.substr(kHeader);
        }
        EXPECT_EQ(decode(m.method, out, in.data.size()), in.data) << label;
      }
    }
  }
}

// The kind depends only on the method and on whether a password is present. The level plays no
// part, and an empty password counts as present.
TEST(CompressionEncoder, VariantFollowsMethodAndPasswordPresence) {
  struct Case {
    const char* name;
    uint16_t method;
    uint32_t level;
    std::optional<std::string_view> password;
    Kind kind;
  };
  const Case cases[] = {
      {"store ignores any level", CompressionMethod::Store, 12345, std::nullopt, Kind::Store},
      {"deflate", CompressionMethod::Deflate, 6, std::nullopt, Kind::Deflate},
      {"bzip2", CompressionMethod::Bzip2, 9, std::nullopt, Kind::Bzip2},
      {"store, empty password", CompressionMethod::Store, 0, "", Kind::StoreEncrypted},
      {"deflate, password", CompressionMethod::Deflate, 1, "p", Kind::DeflateEncrypted},
      {"bzip2, password", CompressionMethod::Bzip2, 1, "p", Kind::Bzip2Encrypted},
  };
  for (const auto& c : cases) {
    TempDir dir;
    auto enc = CompressionEncoder::create(create_file(dir.file("f")), {c.method}, c.level,
                                          c.password, 0);
    ASSERT_TRUE(enc.has_value()) << c.name;
    EXPECT_EQ(enc->kind(), c.kind) << c.name;
  }
}

// Bzip2 levels 0 and 10 and deflate level 10 must fail, while deflate level 0 succeeds in the
// round-trip test. Every rejection must carry a non-empty message.
TEST(CompressionEncoder, RejectsUnsupportedMethodOrLevel) {
  struct Case {
    const char* name;
    uint16_t method;
    uint32_t level;
  };
  const Case cases[] = {
      {"bzip2 level 0", CompressionMethod::Bzip2, 0},
      {"bzip2 level 10", CompressionMethod::Bzip2, 10},
      {"deflate level 10", CompressionMethod::Deflate, 10},
      {"unknown method", 99, 6},
  };
  for (const auto& c : cases) {
    TempDir dir;
    auto enc = CompressionEncoder::create(create_file(dir.file("f")), {c.method}, c.level,
                                          std::nullopt, 0);
    ASSERT_FALSE(enc.has_value()) << c.name;
    EXPECT_FALSE(enc.error().message().empty()) << c.name;
  }
}

// Stored output is exactly the data, plus the 12-byte header when encrypted, even when no data was
// written.
TEST(CompressionEncoder, StoredStreamsWriteExactlyTheirBytes) {
  struct Case {
    const char* name;
    std::optional<std::string_view> password;
    std::string data;
    size_t size;
  };
  const Case cases[] = {
      {"plain, nothing written", std::nullopt, "", 0},
      {"plain, data", std::nullopt, "abcdef", 6},
      {"encrypted, nothing written: header alone", "pw", "", kHeader},
      {"encrypted, data", "pw", "abcdef", kHeader + 6},
  };
  for (const auto& c : cases) {
    TempDir dir;
    std::string out = encode(dir, CompressionMethod::Store, 0, c.password, 0, c.data, 0);
    EXPECT_EQ(out.size(), c.size) << c.name;
    if (!c.password) {
      EXPECT_EQ(out, c.data) << c.name;
    }
  }
}

// An empty write must not emit the header; only `finish` writes it, so the file goes from 0 to 12
// bytes.
TEST(CompressionEncoder, EmptyWriteDoesNotBringOutTheHeader) {
  TempDir dir;
  std::string path = dir.file("out");
  auto enc = make(create_file(path), CompressionMethod::Store, 0, "pw");
  ASSERT_TRUE(enc.write_all(std::string_view()).has_value());
  EXPECT_EQ(test::read_file(path).size(), 0u);
  ASSERT_TRUE(std::move(enc).finish().has_value());
  EXPECT_EQ(test::read_file(path).size(), kHeader);
}

TEST(CompressionEncoder, WritesAtTheSharedPositionOfTheOutput) {
  TempDir dir;
  std::string path = dir.file("out");
  platform::File archive = create_file(path);
  ASSERT_TRUE(archive.write_all(std::span<const uint8_t>(
                                    reinterpret_cast<const uint8_t*>("PREFIX"), 6))
                  .has_value());
  // The clone shares the original handle's file offset, so the encoder starts right after
  // "PREFIX".
  auto dup = archive.try_clone();
  ASSERT_TRUE(dup.has_value());
  std::string data = mixed_bytes(100000);
  auto enc = make(std::move(*dup), CompressionMethod::Deflate, 6);
  ASSERT_TRUE(enc.write_all(data).has_value());
  ASSERT_TRUE(std::move(enc).finish().has_value());
  std::string out = test::read_file(path);
  ASSERT_EQ(out.substr(0, 6), "PREFIX");
  EXPECT_EQ(inflate_raw(out.substr(6)), data);
  // The writer's own handle sits right after the data.
  EXPECT_EQ(archive.position().value_or(0), out.size());
}

// Each case drops the encoder at the end of the inner block without calling `finish`; the file
// must still hold a complete, decodable stream.
TEST(CompressionEncoder, DroppedWithoutFinishStillEndsTheStream) {
  struct Case {
    const char* name;
    uint16_t method;
    uint32_t level;
  };
  const Case cases[] = {{"deflate", CompressionMethod::Deflate, 6},
                        {"bzip2", CompressionMethod::Bzip2, 5}};
  std::string data = mixed_bytes(80000);
  for (const auto& c : cases) {
    TempDir dir;
    std::string path = dir.file("out");
    {
      auto enc = make(create_file(path), c.method, c.level);
      ASSERT_TRUE(enc.write_all(data).has_value()) << c.name;
    }
    // A stream left unterminated would fail here: raw inflate would not reach Z_STREAM_END, and
    // bzip2 would report an error.
    EXPECT_EQ(decode(c.method, test::read_file(path), data.size()), data) << c.name;
  }
}

TEST(CompressionEncoder, FailingOutputSurfacesAnError) {
  TempDir dir;
  test::write_file(dir.file("ro"), "");
  // Random data barely compresses, so even the compressed variants produce enough output to hit
  // the failing file.
  const std::string data = random_bytes(200000, 3);
  struct Case {
    const char* name;
    uint16_t method;
    uint32_t level;
    std::optional<std::string_view> password;
  };
  const Case cases[] = {
      {"store", CompressionMethod::Store, 0, std::nullopt},
      {"store encrypted", CompressionMethod::Store, 0, "pw"},
      {"deflate", CompressionMethod::Deflate, 6, std::nullopt},
      {"deflate encrypted", CompressionMethod::Deflate, 6, "pw"},
      {"bzip2", CompressionMethod::Bzip2, 9, std::nullopt},
      {"bzip2 encrypted", CompressionMethod::Bzip2, 9, "pw"},
  };
  // One output is a file opened read-only, which rejects writes; the other is /dev/full, where
  // every write fails for lack of space.
  const char* outputs[] = {"read-only file", "/dev/full"};
  for (const auto& c : cases) {
    for (const char* output : outputs) {
      bool read_only = std::string_view(output) == "read-only file";
      auto file = read_only ? platform::File::open_read(dir.file("ro"))
                            : platform::File::open_read_write(output);
      ASSERT_TRUE(file.has_value());
      auto enc = make(std::move(*file), c.method, c.level, c.password);
      auto written = enc.write_all(data);
      auto finished = std::move(enc).finish();
      // Where the failure shows depends on buffering; it must show somewhere.
      ASSERT_TRUE(!written || !finished) << c.name << " / " << output;
      // Reports whichever error came first: the write's if it failed, otherwise the finish's.
      const auto& err = !written ? written.error() : finished.error();
      EXPECT_FALSE(err.message().empty()) << c.name << " / " << output;
    }
  }
  // The read-only file must stay empty after all six cases.
  EXPECT_EQ(test::read_file(dir.file("ro")), "");
}

// Independent readers open an archive whose single entry was written by the
// encoder, checking the password, the header's check byte and the CRC-32.
TEST(CompressionEncoder, EncryptedEntriesOpenInIndependentReaders) {
  struct Case {
    const char* name;
    uint16_t method;
    uint32_t level;
  };
  const Case cases[] = {{"stored", CompressionMethod::Store, 0},
                        {"deflated", CompressionMethod::Deflate, 9},
                        {"bzip2", CompressionMethod::Bzip2, 9}};
  const std::string data = mixed_bytes(50000);
  // The data's CRC-32 is passed as the check value, so the header's last byte matches what zip
  // readers verify against the password.
  const uint32_t crc = test::crc_of(data);
  for (const auto& c : cases) {
    TempDir dir;
    std::string stream = encode(dir, c.method, c.level, "zip-pw", crc, data, 0);
    // The encoded stream becomes the single entry of an archive with general-purpose flag bit 0
    // set, marking it encrypted.
    const std::string zip_path = dir.file("a.zip");
    test::write_file(zip_path, test::build_archive({{.name = "entry.bin",
                                                      .data = stream,
                                                      .method = c.method,
                                                      .flags = 1,  // encrypted
                                                      .plain = data}})
                                   .bytes);
    // bsdtar cannot decrypt bzip2 data.
    test::ArchiveCheck check =
        test::check_archive(zip_path, {.streaming = c.method != CompressionMethod::Bzip2,
                                       .password = "zip-pw",
                                       .with_data = true});
    // The check must pass, list exactly one entry and return the original data.
    EXPECT_TRUE(check.ok) << c.name << ": " << check.message;
    ASSERT_EQ(check.entries.size(), 1u) << c.name << ": " << check.message;
    EXPECT_EQ(check.entries[0].data, data) << c.name;
  }
}

}  // namespace
}  // namespace quorbit::zip
