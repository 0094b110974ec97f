#include "platform/interrupt.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

// Sanitizers catch the crash signals themselves to report where the crash
// happened; their handlers must not be replaced.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define QUORBIT_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || \
    __has_feature(memory_sanitizer)
#define QUORBIT_SANITIZED 1
#endif
#endif

namespace quorbit::platform {

namespace {

// Signals whose default action ends the process, besides the real-time ones.
constexpr int kEnding[] = {
    SIGHUP, SIGINT, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGTERM, SIGXCPU, SIGVTALRM, SIGPROF, SIGIO,
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
#ifdef SIGPWR
    SIGPWR,
#endif
#ifndef QUORBIT_SANITIZED
    // The crash signals.
    SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGSYS, SIGTRAP,
#endif
};

sigset_t handled_set() {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : kEnding) sigaddset(&set, sig);
  for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) sigaddset(&set, sig);
  return set;
}

// What the handler is to do: unlink this path (null: nothing), or, at
// kDisarmed, let the run go on.
char kDisarmed[1];
std::atomic<const char*> g_path{nullptr};
static_assert(std::atomic<const char*>::is_always_lock_free, "read in a signal handler");
std::atomic<bool> g_hold_once_disarmed{false};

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
  // there had been no handler (a fault would also recur as its instruction
  // runs again).
  ::raise(sig);
  errno = saved;
}

}  // namespace

struct RemoveOnInterrupt::Armed {
  std::unique_ptr<char[]> path;  // a fixed address the handler can read
  struct sigaction previous[NSIG] = {};
  bool taken[NSIG] = {};  // the handler was installed for this signal
};

InterruptsHeld::InterruptsHeld() {
  const sigset_t set = handled_set();
  ::sigprocmask(SIG_BLOCK, &set, &previous_);
}

InterruptsHeld::~InterruptsHeld() {
  if (!keep_) ::sigprocmask(SIG_SETMASK, &previous_, nullptr);
}

void hold_signals_once_disarmed() { g_hold_once_disarmed = true; }

RemoveOnInterrupt::RemoveOnInterrupt() = default;

RemoveOnInterrupt::RemoveOnInterrupt(const std::string& path) : armed_(new Armed) {
  armed_->path.reset(new char[path.size() + 1]);
  std::memcpy(armed_->path.get(), path.c_str(), path.size() + 1);
  g_path = armed_->path.get();
  struct sigaction action{};
  action.sa_handler = on_interrupt;
  action.sa_mask = handled_set();  // one handler at a time
  action.sa_flags = SA_RESTART;
  for (int sig = 1; sig < NSIG; ++sig) {
    if (sigismember(&action.sa_mask, sig) != 1) continue;
    ::sigaction(sig, nullptr, &armed_->previous[sig]);
    // Ignored (nohup), or handled by someone else: left as it is.
    if (armed_->previous[sig].sa_handler != SIG_DFL ||
        (armed_->previous[sig].sa_flags & SA_SIGINFO) != 0)
      continue;
    armed_->taken[sig] = ::sigaction(sig, &action, nullptr) == 0;
  }
}

RemoveOnInterrupt::RemoveOnInterrupt(RemoveOnInterrupt&& other) noexcept
    : armed_(std::move(other.armed_)) {}

RemoveOnInterrupt::~RemoveOnInterrupt() { reset(); }

void RemoveOnInterrupt::disarm(InterruptsHeld& held) {
  if (!armed_) return;
  g_path = kDisarmed;
  if (g_hold_once_disarmed) held.keep_until_exit();
}

void RemoveOnInterrupt::reset() {
  if (!armed_) return;
  for (int sig = 1; sig < NSIG; ++sig)
    if (armed_->taken[sig]) ::sigaction(sig, &armed_->previous[sig], nullptr);
  g_path = nullptr;
  armed_.reset();
}

}  // namespace quorbit::platform
