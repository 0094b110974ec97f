// CompressionEncoder: the output stream that puts an entry's data into an
// archive as stored, raw DEFLATE or bzip2 bytes, each either plain or through
// the traditional encryption stream (which always sits below the compressor).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "error/error.h"
#include "platform/file.h"
#include "zip/records.h"

namespace quorbit::zip {

// Size of each compressor's output buffer; the layer below receives the
// compressed stream in pieces of at most this many bytes.
inline constexpr size_t kEncoderBufferSize = 32 * 1024;

class CompressionEncoder {
 public:
  // The six variants, chosen by method and by whether a password is present.
  enum class Kind { Store, Deflate, Bzip2, StoreEncrypted, DeflateEncrypted, Bzip2Encrypted };

  // Takes over `out` (give it a handle of its own, such as a duplicate sharing
  // the archive's position). A present password, even an empty one, selects
  // the encrypted variant; `check` gives the header's check byte then.
  // The level is ignored for Store, is the DEFLATE level (0 to 9) for
  // Deflate, and the bzip2 block size (1 to 9) for Bzip2. Fails for other
  // methods, for a level out of range, and when the compressor cannot be set
  // up; `out` is closed then.
  static error::Result<CompressionEncoder> create(platform::File out, CompressionMethod method,
                                                  uint32_t level,
                                                  std::optional<std::string_view> password,
                                                  uint32_t check);

  CompressionEncoder(CompressionEncoder&&) noexcept;
  CompressionEncoder& operator=(CompressionEncoder&&) noexcept;
  CompressionEncoder(const CompressionEncoder&) = delete;
  CompressionEncoder& operator=(const CompressionEncoder&) = delete;
  // Without finish (or after a failed one) a compressor makes one more
  // attempt to end its stream, ignoring failures; then the handle is closed.
  ~CompressionEncoder();

  // Passes all of `data` through the encoder. An empty write reaches no
  // layer, so it does not bring out the encryption header.
  error::Result<void> write_all(std::span<const uint8_t> data);
  error::Result<void> write_all(std::string_view data) {
    return write_all(std::span(reinterpret_cast<const uint8_t*>(data.data()), data.size()));
  }

  // Completes the stream (an encrypted stream always gets its 12-byte header)
  // and closes the handle. The encoder is consumed, whether or not it succeeds.
  error::Result<void> finish() &&;

  Kind kind() const;

 private:
  struct State;
  explicit CompressionEncoder(std::unique_ptr<State> state);

  std::unique_ptr<State> state_;
};

}  // namespace quorbit::zip
