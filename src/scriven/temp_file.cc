#include "scriven/temp_file.h"

#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <thread>

#include "utils/debug_str.h"

namespace quorbit::scriven {

namespace {

constexpr int kMaxAttempts = 65536;
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

// splitmix64: a fast generator; names only need to avoid collisions.
struct Rng {
  uint64_t state;
  uint64_t next() {
    uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // Uniform in [0, n).
  uint32_t below(uint32_t n) {
    uint64_t limit = UINT64_MAX - UINT64_MAX % n;
    uint64_t v;
    do v = next();
    while (v >= limit);
    return static_cast<uint32_t>(v % n);
  }
};

// One generator per thread, seeded from the clock and the thread's identity;
// each creation forks a generator of its own from it.
Rng fork_thread_rng() {
  thread_local Rng rng{static_cast<uint64_t>(
                           std::chrono::steady_clock::now().time_since_epoch().count()) ^
                       (std::hash<std::thread::id>{}(std::this_thread::get_id()) << 1)};
  return Rng{rng.next()};
}

std::string absolute_dir(const std::string& dir) {
  if (!dir.empty() && dir[0] == '/') return dir;
  std::string cwd(4096, '\0');
  while (::getcwd(cwd.data(), cwd.size()) == nullptr) {
    if (errno != ERANGE) return {};
    cwd.resize(cwd.size() * 2);
  }
  cwd.resize(std::char_traits<char>::length(cwd.c_str()));
  if (dir.empty()) return cwd;
  return cwd + (cwd.back() == '/' ? "" : "/") + dir;
}

}  // namespace

error::Result<TempFile> TempFile::create_in(
    const std::string& dir, std::optional<platform::OnceDisarmed> remove_on_interrupt) {
  std::string base = absolute_dir(dir);
  if (base.empty()) return std::unexpected(error::Error(error::IoError::from_errno(errno)));
  if (base.back() != '/') base += '/';
  Rng rng = fork_thread_rng();
  for (int attempt = 0; attempt < kMaxAttempts; ++attempt) {
    if (attempt == 3) {
      uint64_t seed;
      if (::getrandom(&seed, sizeof seed, 0) == static_cast<ssize_t>(sizeof seed)) rng.state = seed;
    }
    std::string path = base + ".tmp";
    for (int i = 0; i < 6; ++i) path += kAlphabet[rng.below(62)];
    // No interrupt may find the file created but its removal not armed. The
    // removal is armed (and allocates) before the file exists, so nothing
    // can fail between its creation and its owner taking it; while the
    // interrupts are held, a name that turns out to be taken is disarmed
    // before any handler could remove another's file.
    std::optional<platform::InterruptsHeld> held;
    if (remove_on_interrupt) held.emplace();
    auto guard = remove_on_interrupt
                     ? platform::RemoveOnInterrupt(path, *remove_on_interrupt)
                     : platform::RemoveOnInterrupt();
    auto file = platform::File::create_new(path, 0600);
    if (file) return TempFile(std::move(path), std::move(*file), std::move(guard));
    if (file.error().kind() == error::IoErrorKind::Os && file.error().os_code() == EEXIST) continue;
    return std::unexpected(
        error::Error::msg(file.error().text() + " at path " + utils::debug_path(path)));
  }
  std::string shown = base.size() > 1 ? base.substr(0, base.size() - 1) : base;
  return std::unexpected(
      error::Error::msg("too many temporary files exist at path " + utils::debug_path(shown)));
}

TempFile::TempFile(TempFile&& other) noexcept
    : path_(std::move(other.path_)),
      file_(std::move(other.file_)),
      guard_(std::move(other.guard_)),
      keep_(other.keep_) {
  other.keep_ = true;
}

TempFile::~TempFile() { (void)remove_now(); }

int TempFile::remove_now() noexcept {
  platform::InterruptsHeld held;
  int failed = 0;
  if (!keep_ && !path_.empty()) failed = platform::unlink_quietly(path_);
  if (failed == ENOENT) failed = 0;  // gone already: nothing is left behind
  keep_ = true;
  guard_.reset();
  return failed;
}

std::string TempFile::release() {
  const int failed = remove_now();
  if (failed == 0) return {};
  return "Temporary file left at " + utils::debug_path(path_) +
         ": could not remove it: " + error::IoError::from_errno(failed).text();
}

error::Error TempFile::discard(error::Error failure) {
  failure.add_note(release());
  return failure;
}

error::IoResult<void> TempFile::persist(const std::string& target) {
  // Once renamed, the path names the archive: the rename and the disarming
  // happen with no interrupt between them.
  platform::InterruptsHeld held;
  auto renamed = platform::rename_path(path_, target);
  if (renamed) {
    keep_ = true;
    guard_.disarm(held);
  }
  return renamed;
}

}  // namespace quorbit::scriven
