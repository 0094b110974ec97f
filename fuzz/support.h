// Pieces shared by the fuzz entry functions: a scratch directory per process,
// whole-file reads and writes, and the report of a broken property.
//
// The entry functions live in headers so that the fuzz targets and the
// regression test in the normal suite run the very same code.
#pragma once

#include <dirent.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorbit::fuzz {

// Called with a description when an entry function finds a broken property.
// Unset, the process prints the description and aborts, which libFuzzer
// records as a finding; a test installs a hook that fails the test instead.
using FailureHook = void (*)(const std::string& what);

inline FailureHook& failure_hook() {
  static FailureHook hook = nullptr;
  return hook;
}

inline void fail(const std::string& what) {
  if (FailureHook hook = failure_hook()) {
    hook(what);
    return;
  }
  std::fprintf(stderr, "broken property: %s\n", what.c_str());
  std::fflush(stderr);
  std::abort();
}

// Reports `what` and makes the calling entry function stop when `cond` is false.
#define QUORBIT_FUZZ_CHECK(cond, what)                          \
  do {                                                          \
    if (!(cond)) {                                              \
      ::quorbit::fuzz::fail(std::string(#cond ": ") + (what));  \
      return 0;                                                 \
    }                                                           \
  } while (0)

inline std::string bytes_of(const uint8_t* data, size_t size) {
  return std::string(reinterpret_cast<const char*>(data), size);
}

// Names in `dir`, without "." and "..", in no particular order.
inline std::vector<std::string> list_names(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (const dirent* e = ::readdir(d)) {
      std::string name = e->d_name;
      if (name != "." && name != "..") names.push_back(std::move(name));
    }
    ::closedir(d);
  }
  return names;
}

// Removes `path` and, when it is a directory, everything below it.
inline void remove_tree(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return;
  if (S_ISDIR(st.st_mode)) {
    for (const std::string& name : list_names(path)) remove_tree(path + "/" + name);
    ::rmdir(path.c_str());
  } else {
    ::unlink(path.c_str());
  }
}

inline void write_bytes(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::optional<std::string> read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A directory private to this process, in memory-backed storage where there
// is one (the write target syncs files and directories on every run), removed
// when the process ends normally. $QUORBIT_FUZZ_SCRATCH names the place to
// create it in.
class ScratchDir {
 public:
  static const ScratchDir& get() {
    static ScratchDir dir;
    return dir;
  }

  const std::string& path() const { return path_; }

  // A fresh, empty subdirectory `name` of the scratch directory.
  std::string fresh(const std::string& name) const {
    std::string sub = path_ + "/" + name;
    remove_tree(sub);
    ::mkdir(sub.c_str(), 0700);
    return sub;
  }

  ~ScratchDir() {
    if (!path_.empty()) remove_tree(path_);
  }

 private:
  ScratchDir() {
    std::string base;
    if (const char* env = std::getenv("QUORBIT_FUZZ_SCRATCH"); env && *env) {
      base = env;
    } else if (::access("/dev/shm", W_OK) == 0) {
      base = "/dev/shm";
    } else if (const char* tmp = std::getenv("TMPDIR"); tmp && *tmp) {
      base = tmp;
    } else {
      base = "/tmp";
    }
    std::string pattern = base + "/quorbit-fuzz-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
      std::fprintf(stderr, "cannot create a scratch directory in %s\n", base.c_str());
      std::abort();
    }
    path_ = pattern;
  }

  std::string path_;
};

}  // namespace quorbit::fuzz
