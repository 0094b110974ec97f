// A buffered writer on a file descriptor, used for standard output so a
// listing of any size costs few write calls.
#pragma once

#include <string>
#include <string_view>

#include "error/error.h"

namespace quorbit::platform {

class Output {
 public:
  explicit Output(int fd, size_t capacity = 1 << 20) : fd_(fd), capacity_(capacity) {
    buffer_.reserve(capacity);
  }
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;

  // Appends to the buffer, writing it out when full.
  error::Result<void> write(std::string_view text);
  // Writes what is buffered. A reader that closed the pipe gives
  // Error::closed_output(); other failures give the system's error.
  error::Result<void> flush();

 private:
  int fd_;
  size_t capacity_;
  std::string buffer_;
};

}  // namespace quorbit::platform
