// Helpers for the tests that write entries through ZipWriter::start_file:
// test data, captured log records, header fields and writers that start far
// into a sparse file.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <random>
#include <string>

#include "platform/file.h"
#include "utils/log/logger.h"
#include "zip/bytes.h"
#include "zip/writer.h"

namespace quorbit::zip::completion_test {

inline std::string random_bytes(size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string out(n, '\0');
  for (char& c : out) c = static_cast<char>(gen() & 0xFF);
  return out;
}

inline std::string text_bytes(size_t n) {
  static const std::string line = "the quick brown fox jumps over the lazy dog\n";
  std::string out;
  while (out.size() < n) out += line;
  out.resize(n);
  return out;
}

inline uint16_t u16_at(const std::string& b, size_t at) { return get_u16(b.data() + at); }
inline uint32_t u32_at(const std::string& b, size_t at) { return get_u32(b.data() + at); }
inline uint64_t u64_at(const std::string& b, size_t at) {
  return u32_at(b, at) | (static_cast<uint64_t>(u32_at(b, at + 4)) << 32);
}

// A writer on a new file at `path` whose first byte goes to `start`, behind
// a hole, so offsets past 4 GiB cost no disk space.
inline error::Result<ZipWriter> writer_at(const std::string& path, uint64_t start) {
  QUORBIT_TRY_ASSIGN(platform::File file, error::lift(platform::File::create(path)));
  QUORBIT_TRY(error::lift(file.seek(start)));
  return ZipWriter::from_file(std::move(file), path);
}

// Collects the library's log records (debug and up) written while it lives.
class LogCapture {
 public:
  LogCapture() {
    static const bool installed = [] {
      log::install_logger(log::Filter({log::Directive{"quorbit::zip", log::Level::Debug}}, std::nullopt),
                          false);
      return true;
    }();
    (void)installed;
    std::fflush(stderr);
    saved_ = ::dup(STDERR_FILENO);
    std::FILE* tmp = std::tmpfile();
    file_ = ::dup(::fileno(tmp));
    std::fclose(tmp);
    ::dup2(file_, STDERR_FILENO);
  }
  ~LogCapture() { restore(); }

  // Everything logged so far; stops capturing.
  std::string text() {
    restore();
    std::string out;
    char buf[4096];
    ssize_t n;
    off_t at = 0;
    while ((n = ::pread(file_, buf, sizeof buf, at)) > 0) {
      out.append(buf, static_cast<size_t>(n));
      at += n;
    }
    return out;
  }

 private:
  void restore() {
    if (saved_ < 0) return;
    std::fflush(stderr);
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
    saved_ = -1;
  }
  int saved_ = -1;
  int file_ = -1;
};

}  // namespace quorbit::zip::completion_test
