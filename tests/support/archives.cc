/*
 * Serves the test fixtures: it names the archives the build makes, copies a built archive and its
 * companion volumes into place, and answers other fixture requests through one long-lived
 * `fixtures.py serve` process. Requests and replies travel over a pair of pipes in a
 * length-prefixed text form, parsed from a buffer that keeps any bytes read ahead. The
 * little-endian readers and writers and the end record search let tests inspect or damage archive
 * fields in place.
 */
#include "support/archives.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string_view>

#include "support/process.h"

namespace quorbit::test {

namespace {

// Only the names the build makes for every test: "empty" and the fixtures that single tests name
// are absent, so listable_fixtures returns exactly this list in this order.
const char* const kFixtures[] = {
    "stored",     "deflated",        "bzip2",        "lzma",         "example",
    "no-comments", "zip64-count",    "zip64-size",   "descriptors",  "directories",
    "duplicates", "non-utf8",        "unicode",      "multiline",    "markers",
    "leading-junk", "trailing-junk", "nested-zip-last", "7z",        "7z-commented",
    "bsdtar",     "bsdtar-commented", "bsdtar-zip64", "volume-set", "joined",   "joined-zip64",
    "joined-landing", "joined-zip64-beside",
};

std::string script_path() { return std::string(QUORBIT_SOURCE_DIR) + "/tests/support/fixtures.py"; }

}  // namespace

std::vector<std::string> listable_fixtures() {
  return std::vector<std::string>(std::begin(kFixtures), std::end(kFixtures));
}

std::vector<std::string> verifiable_fixtures() {
  std::vector<std::string> names;
  for (const char* name : kFixtures) {
    // "volume-set" is dropped because its entries lie in a separate volume that the independent
    // checkers do not join.
    if (std::string_view(name) != "volume-set") names.emplace_back(name);
  }
  return names;
}

// An unset or empty PATH falls back to the usual system directories.
std::string find_program(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string dirs = path && *path ? path : "/usr/local/bin:/usr/bin:/bin";
  size_t start = 0;
  // The `<=` lets the last component, after the final colon, be tried; empty components such as
  // the middle of "/a::/b" are skipped rather than taken as the current directory.
  while (start <= dirs.size()) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    std::string candidate = dirs.substr(start, end - start) + "/" + name;
    if (end > start && ::access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  throw std::runtime_error(name + " not found on PATH");
}

namespace {

// One `fixtures.py serve` answers every request of this process in turn:
// starting Python costs more than most requests. A process forked from the
// test without exec starts a server of its own rather than share the pipes.
class FixtureServer {
 public:
  // The pipes are close-on-exec so that other children do not hold them open; dup2 onto standard
  // input and output clears that flag for the server's copies. If exec fails the child exits with
  // 127, and the first call then fails to read a reply and throws.
  FixtureServer() : owner_(::getpid()) {
    static const std::string python = find_program("python3");
    const std::string script = script_path();
    int requests[2], replies[2];
    if (::pipe2(requests, O_CLOEXEC) != 0 || ::pipe2(replies, O_CLOEXEC) != 0)
      throw std::runtime_error("pipe failed");
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
      ::dup2(requests[0], STDIN_FILENO);
      ::dup2(replies[1], STDOUT_FILENO);
      ::execl(python.c_str(), python.c_str(), script.c_str(), "serve", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(requests[0]);
    ::close(replies[1]);
    to_ = requests[1];
    from_ = replies[0];
  }

  // Closing the request pipe gives the server end of input, so waitpid returns once it finishes; a
  // forked copy of this object is not the server's parent and only closes its descriptors.
  ~FixtureServer() {
    ::close(to_);
    ::close(from_);
    if (owner_ == ::getpid()) ::waitpid(pid_, nullptr, 0);  // it ends at the end of its input
  }

  FixtureServer(const FixtureServer&) = delete;
  FixtureServer& operator=(const FixtureServer&) = delete;

  pid_t owner() const { return owner_; }

  // A request is the argument count on a line, then each argument as its byte length on a line
  // followed by its raw bytes, so {"listing", "x.zip"} is sent as "2\n7\nlisting5\nx.zip". The
  // reply is a status line, then the standard output and the standard error, each as a length line
  // followed by that many bytes.
  RunResult call(const std::vector<std::string>& args) {
    ::signal(SIGPIPE, SIG_IGN);  // a server that died is reported below instead
    std::string request = std::to_string(args.size()) + "\n";
    for (const std::string& a : args) request += std::to_string(a.size()) + "\n" + a;
    // Loops because a pipe write may take only part of the request or be interrupted by a signal.
    for (size_t done = 0; done < request.size();) {
      const ssize_t n = ::write(to_, request.data() + done, request.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) throw std::runtime_error("fixtures.py serve stopped taking requests");
      done += static_cast<size_t>(n);
    }
    RunResult r;
    r.status = std::stoi(line());
    r.out = bytes(std::stoull(line()));
    r.err = bytes(std::stoull(line()));
    return r;
  }

 private:
  // Reads into `buffered_` until it holds `size` bytes.
  void fill(size_t size) {
    // Whole chunks are appended, so bytes past `size` stay buffered for the next line or bytes
    // call.
    char chunk[65536];
    while (buffered_.size() < size) {
      const ssize_t n = ::read(from_, chunk, sizeof chunk);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) throw std::runtime_error("fixtures.py serve ended without an answer");
      buffered_.append(chunk, static_cast<size_t>(n));
    }
  }

  std::string bytes(size_t size) {
    fill(size);
    std::string out = buffered_.substr(0, size);
    buffered_.erase(0, size);
    return out;
  }

  std::string line() {
    size_t end;
    while ((end = buffered_.find('\n')) == std::string::npos) fill(buffered_.size() + 1);
    std::string out = bytes(end + 1);
    out.pop_back();
    return out;
  }

  // The process that started the server; a forked child compares it with its own pid and starts
  // another.
  pid_t owner_;
  pid_t pid_ = -1;
  int to_ = -1;
  int from_ = -1;
  std::string buffered_;
};

}  // namespace

// The mutex keeps one request and its reply together on the shared pipes.
RunResult call_fixture_script(const std::vector<std::string>& args) {
  static std::mutex mutex;
  static std::unique_ptr<FixtureServer> server;
  std::lock_guard lock(mutex);
  if (!server || server->owner() != ::getpid()) server = std::make_unique<FixtureServer>();
  try {
    return server->call(args);
  } catch (const std::runtime_error&) {
    // Destroying the server closes its pipes, which also ends a server that is still running.
    server.reset();  // the next request starts a fresh one
    throw;
  }
}

std::string run_fixture_script(const std::vector<std::string>& args) {
  RunResult r = call_fixture_script(args);
  if (r.status != 0) {
    std::string what = "fixtures.py";
    for (const auto& a : args) what += " " + a;
    // The message names the full command and carries the script's error output.
    throw std::runtime_error(what + " failed (status " + std::to_string(r.status) + "): " + r.err);
  }
  return r.out;
}

namespace {

// The fixtures are built once per build (fixtures.py build-all), each as
// f.zip, with companions such as f.z01, in a directory of its own, and
// copied from there.
std::string built_fixture(const std::string& name) {
  const std::string dir = std::string(QUORBIT_FIXTURE_DIR) + "/" + name;
  // Only f.zip is checked; companion files are copied if present.
  if (::access((dir + "/f.zip").c_str(), R_OK) != 0)
    throw std::runtime_error("no fixture " + name + " in " + QUORBIT_FIXTURE_DIR +
                             ": the build makes every one that fixtures.py names");
  return dir;
}

}  // namespace

void make_fixture_at(const std::string& path, const std::string& name) {
  const std::string dir = built_fixture(name);
  // Companions take the archive's name without ".zip", as the builder names them.
  const std::string base = path.ends_with(".zip") ? path.substr(0, path.size() - 4) : path;
  for (const std::string& file : list_dir(dir))
    write_file(file == "f.zip" ? path : base + file.substr(1), read_file(dir + "/" + file));
}

std::string make_fixture(const TempDir& dir, const std::string& name) {
  std::string path = dir.file(name + ".zip");
  make_fixture_at(path, name);
  return path;
}

void make_many_at(const std::string& path, size_t count) {
  run_fixture_script({"many", path, std::to_string(count)});
}

std::string expected_listing(const std::string& path) { return run_fixture_script({"listing", path}); }

// bytes.at throws std::out_of_range when a field runs past the end.
uint16_t get_u16(const std::string& bytes, size_t pos) {
  return static_cast<uint16_t>(static_cast<uint8_t>(bytes.at(pos)) |
                               static_cast<uint8_t>(bytes.at(pos + 1)) << 8);
}

uint32_t get_u32(const std::string& bytes, size_t pos) {
  return get_u16(bytes, pos) | static_cast<uint32_t>(get_u16(bytes, pos + 2)) << 16;
}

uint64_t get_u64(const std::string& bytes, size_t pos) {
  return get_u32(bytes, pos) | static_cast<uint64_t>(get_u32(bytes, pos + 4)) << 32;
}

void put_u16(std::string& bytes, size_t pos, uint16_t value) {
  bytes.at(pos) = static_cast<char>(value & 0xFF);
  bytes.at(pos + 1) = static_cast<char>(value >> 8);
}

void put_u32(std::string& bytes, size_t pos, uint32_t value) {
  put_u16(bytes, pos, static_cast<uint16_t>(value));
  put_u16(bytes, pos + 2, static_cast<uint16_t>(value >> 16));
}

void put_u64(std::string& bytes, size_t pos, uint64_t value) {
  put_u32(bytes, pos, static_cast<uint32_t>(value));
  put_u32(bytes, pos + 4, static_cast<uint32_t>(value >> 32));
}

EndRecord find_end_record(const std::string& bytes) {
  // rfind takes the last signature in the bytes; the 22-byte check covers the fixed part up to the
  // comment length, whose fields are read at offsets 8, 12, 16 and 20.
  size_t pos = bytes.rfind(std::string_view("PK\x05\x06", 4));
  if (pos == std::string::npos || pos + 22 > bytes.size())
    throw std::runtime_error("no end of central directory record");
  return EndRecord{.pos = pos,
                   .entries = get_u16(bytes, pos + 8),
                   .cd_size = get_u32(bytes, pos + 12),
                   .cd_offset = get_u32(bytes, pos + 16),
                   .comment_length = get_u16(bytes, pos + 20)};
}

}  // namespace quorbit::test
