/*
 * Output gathers text in a buffer that flush sends to the descriptor, retrying interrupted writes
 * until every byte is out; a failure empties the buffer and becomes an error.
 */
#include "platform/output.h"

#include <unistd.h>

#include <cerrno>

namespace quorbit::platform {

error::Result<void> Output::write(std::string_view text) {
  // Text larger than the capacity is still appended whole after the flush.
  if (buffer_.size() + text.size() > capacity_) {
    QUORBIT_TRY(flush());
  }
  buffer_.append(text);
  return {};
}

error::Result<void> Output::flush() {
  size_t done = 0;
  while (done < buffer_.size()) {
    ssize_t n = ::write(fd_, buffer_.data() + done, buffer_.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      int code = errno;
      buffer_.clear();
      if (code == EPIPE) return std::unexpected(error::Error::closed_output());
      return std::unexpected(error::Error(error::IoError::from_errno(code)));
    }
    if (n == 0) {
      buffer_.clear();
      return std::unexpected(error::Error(error::IoError::write_zero()));
    }
    done += static_cast<size_t>(n);
  }
  buffer_.clear();
  return {};
}

}  // namespace quorbit::platform
