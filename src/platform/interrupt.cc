#include "platform/interrupt.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <iterator>

namespace quorbit::platform {

namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

// What the handler is to do: unlink this path (null: nothing), or, at
// kDisarmed, let the run go on.
char kDisarmed[1];
std::atomic<const char*> g_path{nullptr};
static_assert(std::atomic<const char*>::is_always_lock_free, "read in a signal handler");

sigset_t interrupt_set() {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : kSignals) sigaddset(&set, sig);
  return set;
}

// Only async-signal-safe calls: the path was prepared before the signal.
void on_interrupt(int sig) {
  const char* path = g_path;
  if (path == kDisarmed) return;
  g_path = nullptr;  // nothing is left for a second signal to remove
  const int saved = errno;
  if (path != nullptr) ::unlink(path);
  struct sigaction fallback{};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  ::sigaction(sig, &fallback, nullptr);
  // Pending until the handler returns, then it ends the process as if
  // there had been no handler.
  ::raise(sig);
  errno = saved;
}

}  // namespace

InterruptsHeld::InterruptsHeld() {
  const sigset_t set = interrupt_set();
  ::sigprocmask(SIG_BLOCK, &set, &previous_);
}

InterruptsHeld::~InterruptsHeld() { ::sigprocmask(SIG_SETMASK, &previous_, nullptr); }

RemoveOnInterrupt::RemoveOnInterrupt(const std::string& path)
    : path_(new char[path.size() + 1]), armed_(true) {
  std::memcpy(path_.get(), path.c_str(), path.size() + 1);
  g_path = path_.get();
  struct sigaction action{};
  action.sa_handler = on_interrupt;
  action.sa_mask = interrupt_set();  // one handler at a time
  action.sa_flags = SA_RESTART;
  for (size_t i = 0; i < std::size(kSignals); ++i) {
    ::sigaction(kSignals[i], nullptr, &previous_[i]);
    if (previous_[i].sa_handler != SIG_IGN) ::sigaction(kSignals[i], &action, nullptr);
  }
}

RemoveOnInterrupt::RemoveOnInterrupt(RemoveOnInterrupt&& other) noexcept
    : path_(std::move(other.path_)), armed_(other.armed_) {
  std::memcpy(previous_, other.previous_, sizeof previous_);
  other.armed_ = false;
}

void RemoveOnInterrupt::disarm() {
  if (armed_) g_path = kDisarmed;
}

void RemoveOnInterrupt::reset() {
  if (!armed_) return;
  for (size_t i = 0; i < std::size(kSignals); ++i) ::sigaction(kSignals[i], &previous_[i], nullptr);
  g_path = nullptr;
  armed_ = false;
}

}  // namespace quorbit::platform
