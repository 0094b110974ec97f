// Helpers for the tests that write entries through ZipWriter::start_file:
// test data, captured log records, header fields, and reading archives back
// with Python's zipfile and 7z.
#pragma once

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "support/process.h"
#include "support/temp_dir.h"
#include "utils/log/logger.h"
#include "zip/bytes.h"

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

inline uint32_t crc_of(const std::string& data) {
  return static_cast<uint32_t>(
      ::crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
}

inline uint16_t u16_at(const std::string& b, size_t at) { return get_u16(b.data() + at); }
inline uint32_t u32_at(const std::string& b, size_t at) { return get_u32(b.data() + at); }
inline uint64_t u64_at(const std::string& b, size_t at) {
  return u32_at(b, at) | (static_cast<uint64_t>(u32_at(b, at + 4)) << 32);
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

// One entry as Python's zipfile reads it back (data checked against CRC).
struct ReadEntry {
  std::string name;
  uint32_t crc = 0;
  int method = 0;
  uint64_t compressed_size = 0;
  int flags = 0;
  std::string data;
};

struct ReadBack {
  bool ok = false;
  std::string message;
  std::vector<ReadEntry> entries;
};

// Reads every entry with zipfile, using `password` when given.
inline ReadBack read_with_zipfile(const std::string& path, const std::string* password = nullptr) {
  static const char* script = R"(
import os, sys, zipfile
path, pw, out = sys.argv[1], sys.argv[2], sys.argv[3]
with zipfile.ZipFile(path) as zf:
    if pw != '-':
        zf.setpassword(bytes.fromhex(pw))
    for i, info in enumerate(zf.infolist()):
        with open(os.path.join(out, str(i)), 'wb') as f:
            f.write(zf.read(info))
        print(info.orig_filename.encode('utf-8', 'surrogateescape').hex() or '-', info.CRC,
              info.compress_type, info.compress_size, info.flag_bits)
)";
  test::TempDir out;
  std::string pw = "-";
  if (password) {
    static const char* hex = "0123456789abcdef";
    pw.clear();
    for (unsigned char c : *password) {
      pw += hex[c >> 4];
      pw += hex[c & 15];
    }
  }
  test::RunResult r = test::run_program({"/usr/bin/env", "python3", "-c", script, path, pw, out.path()});
  ReadBack back;
  back.ok = r.status == 0;
  back.message = r.err;
  if (!back.ok) return back;
  size_t i = 0, pos = 0;
  while (pos < r.out.size()) {
    size_t end = r.out.find('\n', pos);
    std::string line = r.out.substr(pos, end - pos);
    pos = end + 1;
    char name_hex[512] = {};
    unsigned long crc = 0, csize = 0;
    int method = 0, flags = 0;
    std::sscanf(line.c_str(), "%511s %lu %d %lu %d", name_hex, &crc, &method, &csize, &flags);
    ReadEntry e;
    std::string hex = name_hex;
    if (hex != "-")
      for (size_t k = 0; k + 1 < hex.size(); k += 2)
        e.name += static_cast<char>(std::stoi(hex.substr(k, 2), nullptr, 16));
    e.crc = static_cast<uint32_t>(crc);
    e.method = method;
    e.compressed_size = csize;
    e.flags = flags;
    e.data = test::read_file(out.file(std::to_string(i++)));
    back.entries.push_back(std::move(e));
  }
  return back;
}

// `7z t`, with the password when given: every entry's data checked against
// its CRC-32, and the headers against each other. Returns 7z's report when
// it found anything amiss, else an empty text.
inline std::string test_with_7z(const std::string& path, const std::string* password = nullptr) {
  std::vector<std::string> argv = {"/usr/bin/env", "7z", "t", "-bd", path};
  argv.push_back(password ? "-p" + *password : "-p-");
  test::RunResult r = test::run_program(argv);
  const bool clean = r.status == 0 && r.out.find("Everything is Ok") != std::string::npos &&
                     r.out.find("WARNING") == std::string::npos &&
                     r.out.find("Error") == std::string::npos;
  return clean ? std::string() : "7z status " + std::to_string(r.status) + ":\n" + r.out + r.err;
}

}  // namespace quorbit::zip::completion_test
