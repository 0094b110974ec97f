/*
 * Factories for IoError, each fixing one kind. Only from_errno records a nonzero OS code, and the
 * others carry fixed or caller-given text.
 */
#include "error/io_error.h"

#include <cstring>

namespace quorbit::error {

IoError IoError::from_errno(int code) {
  // For example, ENOENT gives "No such file or directory (os error 2)" on common Linux systems.
  std::string text = std::strerror(code);
  text += " (os error ";
  text += std::to_string(code);
  text += ")";
  return IoError(IoErrorKind::Os, code, std::move(text));
}

IoError IoError::unexpected_eof() {
  return IoError(IoErrorKind::UnexpectedEof, 0, "failed to fill whole buffer");
}

IoError IoError::write_zero() {
  return IoError(IoErrorKind::WriteZero, 0, "failed to write whole buffer");
}

IoError IoError::invalid_data(std::string text) {
  return IoError(IoErrorKind::InvalidData, 0, std::move(text));
}

IoError IoError::other(std::string text) {
  return IoError(IoErrorKind::Other, 0, std::move(text));
}

// Causes are appended in call order, and the rvalue qualifier moves the error out so calls can
// chain.
IoError IoError::with_cause(std::string cause) && {
  causes_.push_back(std::move(cause));
  return std::move(*this);
}

}  // namespace quorbit::error
