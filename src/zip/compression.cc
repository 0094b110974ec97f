#include "zip/compression.h"

#include <bzlib.h>
#include <zlib.h>

#include <algorithm>
#include <string>
#include <utility>
#include <variant>

#include "encryption/zipcrypt.h"

namespace quorbit::zip {

using encryption::zipcrypt::ZipCryptoEncryptor;
using error::Error;
using error::IoError;
using error::IoResult;
using error::Result;

namespace {

// What a compressor (or a stored variant) writes into: the file itself, or
// the encryption stream over it.
using Lower = std::variant<platform::File, ZipCryptoEncryptor>;

IoResult<void> write_lower(Lower& lower, std::span<const uint8_t> data) {
  if (auto* file = std::get_if<platform::File>(&lower)) return file->write_all(data);
  auto written = std::get<ZipCryptoEncryptor>(lower).write(data);
  if (!written) return std::unexpected(std::move(written.error()));
  return {};
}

// zlib and libbz2 count input in unsigned int; larger writes go in slices.
constexpr size_t kMaxSlice = size_t{1} << 30;

enum class Engine { None, Deflate, Bzip2 };

Error engine_error(const char* what, int code) {
  return Error(IoError::other(std::string(what) + " failed with code " + std::to_string(code)));
}

}  // namespace

// Heap-allocated once per encoder: the compressors' streams point back at
// themselves, so they must not move after set-up.
struct CompressionEncoder::State {
  Kind kind;
  Lower lower;
  Engine engine = Engine::None;
  bool engine_live = false;  // the compressor was set up and must be released
  z_stream zs{};
  bz_stream bz{};
  std::unique_ptr<uint8_t[]> buf;
  size_t used = 0;            // compressed bytes in buf not yet handed on
  bool stream_ended = false;  // the compressor has produced its whole stream
  bool done = false;          // finished successfully; nothing left to do

  State(Kind k, Lower l) : kind(k), lower(std::move(l)) {}
  State(const State&) = delete;
  State& operator=(const State&) = delete;

  ~State() {
    if (engine != Engine::None && engine_live) {
      if (!done) (void)finish_compressed();
      if (engine == Engine::Deflate) {
        deflateEnd(&zs);
      } else {
        BZ2_bzCompressEnd(&bz);
      }
    }
    // `lower` closes the file as it goes.
  }

  // Hands everything in the buffer to the layer below. On failure the
  // buffer keeps its bytes.
  Result<void> dump() {
    if (used == 0) return {};
    QUORBIT_TRY(error::lift(write_lower(lower, std::span<const uint8_t>(buf.get(), used))));
    used = 0;
    return {};
  }

  Result<void> write_compressed(std::span<const uint8_t> data) {
    size_t offset = 0;
    while (offset < data.size()) {
      QUORBIT_TRY(dump());
      size_t slice = std::min(data.size() - offset, kMaxSlice);
      size_t left;
      if (engine == Engine::Deflate) {
        zs.next_in = const_cast<Bytef*>(data.data() + offset);
        zs.avail_in = static_cast<uInt>(slice);
        zs.next_out = buf.get();
        zs.avail_out = static_cast<uInt>(kEncoderBufferSize);
        int rc = deflate(&zs, Z_NO_FLUSH);
        if (rc != Z_OK) return std::unexpected(engine_error("deflate", rc));
        left = zs.avail_in;
        used = kEncoderBufferSize - zs.avail_out;
      } else {
        bz.next_in = reinterpret_cast<char*>(const_cast<uint8_t*>(data.data() + offset));
        bz.avail_in = static_cast<unsigned>(slice);
        bz.next_out = reinterpret_cast<char*>(buf.get());
        bz.avail_out = static_cast<unsigned>(kEncoderBufferSize);
        int rc = BZ2_bzCompress(&bz, BZ_RUN);
        if (rc != BZ_RUN_OK) return std::unexpected(engine_error("bzip2 compression", rc));
        left = bz.avail_in;
        used = kEncoderBufferSize - bz.avail_out;
      }
      offset += slice - left;
    }
    return {};
  }

  // Ends the compressed stream and hands all of it on. Safe to call again
  // after a failure: it goes on from where it stopped.
  Result<void> finish_compressed() {
    QUORBIT_TRY(dump());
    while (!stream_ended) {
      if (engine == Engine::Deflate) {
        zs.next_in = nullptr;
        zs.avail_in = 0;
        zs.next_out = buf.get();
        zs.avail_out = static_cast<uInt>(kEncoderBufferSize);
        int rc = deflate(&zs, Z_FINISH);
        if (rc == Z_STREAM_END) {
          stream_ended = true;
        } else if (rc != Z_OK) {
          return std::unexpected(engine_error("deflate", rc));
        }
        used = kEncoderBufferSize - zs.avail_out;
      } else {
        bz.next_in = nullptr;
        bz.avail_in = 0;
        bz.next_out = reinterpret_cast<char*>(buf.get());
        bz.avail_out = static_cast<unsigned>(kEncoderBufferSize);
        int rc = BZ2_bzCompress(&bz, BZ_FINISH);
        if (rc == BZ_STREAM_END) {
          stream_ended = true;
        } else if (rc != BZ_FINISH_OK) {
          return std::unexpected(engine_error("bzip2 compression", rc));
        }
        used = kEncoderBufferSize - bz.avail_out;
      }
      QUORBIT_TRY(dump());
    }
    return {};
  }
};

Result<CompressionEncoder> CompressionEncoder::create(platform::File out, CompressionMethod method,
                                                      uint32_t level,
                                                      std::optional<std::string_view> password,
                                                      uint32_t check) {
  const bool encrypted = password.has_value();
  Kind kind;
  Engine engine;
  switch (method.value) {
    case CompressionMethod::Store:
      kind = encrypted ? Kind::StoreEncrypted : Kind::Store;
      engine = Engine::None;
      break;
    case CompressionMethod::Deflate:
      if (level > 9) {
        return std::unexpected(Error(IoError::other(
            "Invalid deflate compression level " + std::to_string(level) + " (expected 0 to 9)")));
      }
      kind = encrypted ? Kind::DeflateEncrypted : Kind::Deflate;
      engine = Engine::Deflate;
      break;
    case CompressionMethod::Bzip2:
      if (level < 1 || level > 9) {
        return std::unexpected(Error(IoError::other(
            "Invalid bzip2 compression level " + std::to_string(level) + " (expected 1 to 9)")));
      }
      kind = encrypted ? Kind::Bzip2Encrypted : Kind::Bzip2;
      engine = Engine::Bzip2;
      break;
    default:
      return std::unexpected(Error(IoError::other("Unsupported compression method " +
                                                  std::to_string(method.value))));
  }

  Lower lower = encrypted ? Lower(std::in_place_type<ZipCryptoEncryptor>,
                                  ZipCryptoEncryptor::create(std::move(out), *password, check))
                          : Lower(std::in_place_type<platform::File>, std::move(out));
  auto state = std::make_unique<State>(kind, std::move(lower));
  if (engine == Engine::None) return CompressionEncoder(std::move(state));

  state->engine = engine;
  state->buf = std::make_unique_for_overwrite<uint8_t[]>(kEncoderBufferSize);
  if (engine == Engine::Deflate) {
    // Negative window bits: a raw DEFLATE stream without zlib header or trailer.
    int rc = deflateInit2(&state->zs, static_cast<int>(level), Z_DEFLATED, -15, 8,
                          Z_DEFAULT_STRATEGY);
    if (rc != Z_OK) return std::unexpected(engine_error("deflate set-up", rc));
  } else {
    int rc = BZ2_bzCompressInit(&state->bz, static_cast<int>(level), 0, 30);
    if (rc != BZ_OK) return std::unexpected(engine_error("bzip2 set-up", rc));
  }
  state->engine_live = true;
  return CompressionEncoder(std::move(state));
}

CompressionEncoder::CompressionEncoder(std::unique_ptr<State> state) : state_(std::move(state)) {}
CompressionEncoder::CompressionEncoder(CompressionEncoder&&) noexcept = default;
CompressionEncoder& CompressionEncoder::operator=(CompressionEncoder&&) noexcept = default;
CompressionEncoder::~CompressionEncoder() = default;

CompressionEncoder::Kind CompressionEncoder::kind() const { return state_->kind; }

Result<void> CompressionEncoder::write_all(std::span<const uint8_t> data) {
  if (!state_) return std::unexpected(Error(IoError::other("write to a finished encoder")));
  State& s = *state_;
  if (s.engine != Engine::None) return s.write_compressed(data);
  if (data.empty()) return {};
  return error::lift(write_lower(s.lower, data));
}

Result<void> CompressionEncoder::finish() && {
  std::unique_ptr<State> state = std::move(state_);
  if (!state) return std::unexpected(Error(IoError::other("encoder finished twice")));
  Result<void> result;
  if (state->engine != Engine::None) {
    result = state->finish_compressed();
  } else if (auto* enc = std::get_if<ZipCryptoEncryptor>(&state->lower);
             enc && !enc->header_written()) {
    // An encrypted entry carries its header even when it holds no data.
    auto written = enc->write({});
    if (!written) result = std::unexpected(Error(std::move(written.error())));
  }
  if (result) state->done = true;
  return result;
  // `state` ends here: the handle is closed, and after a failure a
  // compressor makes its one more attempt to end the stream.
}

}  // namespace quorbit::zip
