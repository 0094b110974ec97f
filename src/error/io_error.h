// The failure value of a file, stream or status operation: a kind for callers
// that branch on it, and the text that reports show.
#pragma once

#include <expected>
#include <string>
#include <vector>

namespace quorbit::error {

enum class IoErrorKind {
  Os,             // an operating-system call failed; see os_code()
  UnexpectedEof,  // an exact-length read reached the end of the file
  WriteZero,      // a complete write could not write any further byte
  InvalidData,    // the archive library found malformed contents
  Other,          // any other failure the library reports itself
};

class IoError {
 public:
  // "<strerror text> (os error N)".
  static IoError from_errno(int code);
  // "failed to fill whole buffer".
  static IoError unexpected_eof();
  // "failed to write whole buffer".
  static IoError write_zero();
  static IoError invalid_data(std::string text);
  static IoError other(std::string text);

  IoErrorKind kind() const { return kind_; }
  int os_code() const { return os_code_; }
  const std::string& text() const { return text_; }
  // Failures that led to this one, outermost first; empty for OS errors.
  const std::vector<std::string>& causes() const { return causes_; }

  IoError with_cause(std::string cause) &&;

 private:
  IoError(IoErrorKind kind, int os_code, std::string text)
      : kind_(kind), os_code_(os_code), text_(std::move(text)) {}

  IoErrorKind kind_;
  int os_code_;
  std::string text_;
  std::vector<std::string> causes_;
};

template <class T>
using IoResult = std::expected<T, IoError>;

}  // namespace quorbit::error
