// Pieces shared by the fuzz entry functions: a scratch directory per process,
// whole-file reads and writes (those of the test support), and the report of
// a broken property.
//
// The entry functions live in headers so that the fuzz targets and the
// regression test in the normal suite run the very same code.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "support/temp_dir.h"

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

using test::list_dir;
using test::read_file;
using test::write_file;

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

  const std::string& path() const { return dir_.path(); }

  // A fresh, empty subdirectory `name` of the scratch directory.
  std::string fresh(const std::string& name) const {
    std::string sub = dir_.file(name);
    std::error_code ec;
    std::filesystem::remove_all(sub, ec);
    ::mkdir(sub.c_str(), 0700);
    return sub;
  }

 private:
  ScratchDir() : dir_(base()) {}

  static std::string base() {
    if (const char* env = std::getenv("QUORBIT_FUZZ_SCRATCH"); env && *env) return env;
    if (::access("/dev/shm", W_OK) == 0) return "/dev/shm";
    if (const char* tmp = std::getenv("TMPDIR"); tmp && *tmp) return tmp;
    return "/tmp";
  }

  test::TempDir dir_;
};

}  // namespace quorbit::fuzz
