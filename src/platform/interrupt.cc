#include "platform/interrupt.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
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

// The real-time signals below SIGRTMIN, which the C library keeps for its
// threads (32 and 33): its calls refuse to handle, block or raise them, yet
// a kill() of either ends the process by default. This single-threaded
// command never uses them, so they are handled through the system calls
// themselves, where the kernel's sigaction layout is known.
#if defined(__linux__) && defined(__SIGRTMIN) && (defined(__x86_64__) || defined(__aarch64__))
#define QUORBIT_RESERVED_SIGNALS 1
#endif

// Adds `sig` to `set` as the kernel reads it, also where sigaddset refuses.
void add_signal(sigset_t& set, int sig) {
  constexpr int kBits = sizeof(unsigned long) * CHAR_BIT;
  unsigned long word;
  char* at = reinterpret_cast<char*>(&set) + (sig - 1) / kBits * sizeof word;
  std::memcpy(&word, at, sizeof word);
  word |= 1ul << ((sig - 1) % kBits);
  std::memcpy(at, &word, sizeof word);
}

#ifdef QUORBIT_RESERVED_SIGNALS

int first_reserved() { return __SIGRTMIN; }

// The kernel's signal set is the first NSIG - 1 bits of a sigset_t.
constexpr long kKernelSetBytes = (NSIG - 1) / CHAR_BIT;

// The kernel's own form of a signal action, large enough for any layout:
// its handler comes first.
struct alignas(16) KernelAction {
  unsigned char bytes[64] = {};
};

int kernel_action(int sig, const KernelAction* action, KernelAction* previous) {
  return static_cast<int>(::syscall(SYS_rt_sigaction, sig, action, previous, kKernelSetBytes));
}

bool is_default(const KernelAction& action) {
  void* handler;
  std::memcpy(&handler, action.bytes, sizeof handler);
  return handler == nullptr;  // SIG_DFL
}

// sigprocmask without the C library's filter, so the reserved signals are
// held too. True when the mask was changed.
bool set_mask(int how, const sigset_t* set, sigset_t* previous) {
  return ::syscall(SYS_rt_sigprocmask, how, set, previous, kKernelSetBytes) == 0;
}

// Gives `sig` its default action, from within a handler too.
void take_default(int sig) {
  const KernelAction fallback;  // SIG_DFL
  kernel_action(sig, &fallback, nullptr);
}

#else

// Elsewhere the C library's own calls, which leave the reserved signals be.
int first_reserved() { return SIGRTMIN; }

bool set_mask(int how, const sigset_t* set, sigset_t* previous) {
  return ::sigprocmask(how, set, previous) == 0;
}

void take_default(int sig) {
  struct sigaction fallback{};
  fallback.sa_handler = SIG_DFL;
  ::sigaction(sig, &fallback, nullptr);
}

#endif

sigset_t handled_set() {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : kEnding) add_signal(set, sig);
  for (int sig = first_reserved(); sig <= SIGRTMAX; ++sig) add_signal(set, sig);
  return set;
}

// What the handler is to do: unlink this path (null: nothing), or, at
// kDisarmed, let the run go on.
char kDisarmed[1];
std::atomic<const char*> g_path{nullptr};
static_assert(std::atomic<const char*>::is_always_lock_free, "read in a signal handler");

// True for the signals a faulting instruction raises: it runs again when
// the handler returns, so it must then meet the default action.
bool is_fault(int sig) {
  return sig == SIGSEGV || sig == SIGBUS || sig == SIGILL || sig == SIGFPE || sig == SIGSYS ||
         sig == SIGTRAP;
}

// Only async-signal-safe calls: the path was prepared before the signal.
void on_interrupt(int sig) {
  const char* path = g_path;
  if (path == kDisarmed) {
    // The run goes on, but a fault would recur here forever.
    if (is_fault(sig)) take_default(sig);
    return;
  }
  g_path = nullptr;  // nothing is left for a second signal to remove
  const int saved = errno;
  if (path != nullptr) ::unlink(path);
  take_default(sig);
  // Pending until the handler returns, then it ends the process as if
  // there had been no handler (a fault would also recur as its instruction
  // runs again). kill() sends the reserved signals too, which raise()
  // refuses.
  ::kill(::getpid(), sig);
  errno = saved;
}

}  // namespace

struct RemoveOnInterrupt::Armed {
  std::unique_ptr<char[]> path;  // a fixed address the handler can read
  OnceDisarmed once_disarmed = OnceDisarmed::Restore;
  struct sigaction previous[NSIG] = {};
  bool taken[NSIG] = {};  // the handler was installed for this signal
#ifdef QUORBIT_RESERVED_SIGNALS
  KernelAction reserved_previous[NSIG] = {};  // of the reserved signals
#endif
};

InterruptsHeld::InterruptsHeld() {
  const sigset_t set = handled_set();
  held_ = set_mask(SIG_BLOCK, &set, &previous_);
}

InterruptsHeld::~InterruptsHeld() {
  // Without a hold there is no previous mask to go back to: putting back
  // the unfilled one would release signals the process held itself. A
  // restore that fails leaves the signals held, which is the safe side.
  if (held_ && !keep_) (void)set_mask(SIG_SETMASK, &previous_, nullptr);
}

RemoveOnInterrupt::RemoveOnInterrupt() = default;

RemoveOnInterrupt::RemoveOnInterrupt(const std::string& path, OnceDisarmed once_disarmed)
    : armed_(new Armed) {
  armed_->once_disarmed = once_disarmed;
  armed_->path.reset(new char[path.size() + 1]);
  std::memcpy(armed_->path.get(), path.c_str(), path.size() + 1);
  g_path = armed_->path.get();
  struct sigaction action{};
  action.sa_handler = on_interrupt;
  action.sa_mask = handled_set();  // one handler at a time
  action.sa_flags = SA_RESTART;
  int model = 0;  // a signal whose handler now stands, as the kernel has it
  for (int sig = 1; sig < NSIG; ++sig) {
    if (sigismember(&action.sa_mask, sig) != 1) continue;
    ::sigaction(sig, nullptr, &armed_->previous[sig]);
    // Ignored (nohup), or handled by someone else: left as it is.
    if (armed_->previous[sig].sa_handler != SIG_DFL ||
        (armed_->previous[sig].sa_flags & SA_SIGINFO) != 0)
      continue;
    armed_->taken[sig] = ::sigaction(sig, &action, nullptr) == 0;
    if (armed_->taken[sig] && model == 0) model = sig;
  }
#ifdef QUORBIT_RESERVED_SIGNALS
  // The reserved signals get the kernel's copy of an installed action: the
  // same handler, flags, mask and return path as the C library set up.
  KernelAction installed;
  if (model == 0 || kernel_action(model, nullptr, &installed) != 0) return;
  for (int sig = first_reserved(); sig < SIGRTMIN; ++sig) {
    KernelAction& previous = armed_->reserved_previous[sig];
    if (kernel_action(sig, nullptr, &previous) != 0 || !is_default(previous)) continue;
    armed_->taken[sig] = kernel_action(sig, &installed, nullptr) == 0;
  }
#endif
}

RemoveOnInterrupt::RemoveOnInterrupt(RemoveOnInterrupt&& other) noexcept
    : armed_(std::move(other.armed_)) {}

RemoveOnInterrupt::~RemoveOnInterrupt() { reset(); }

void RemoveOnInterrupt::disarm(InterruptsHeld& held) {
  if (!armed_) return;
  g_path = kDisarmed;
  if (armed_->once_disarmed == OnceDisarmed::HoldUntilExit) held.keep_until_exit();
}

void RemoveOnInterrupt::reset() {
  if (!armed_) return;
  for (int sig = 1; sig < NSIG; ++sig) {
    if (!armed_->taken[sig]) continue;
#ifdef QUORBIT_RESERVED_SIGNALS
    if (sig >= first_reserved() && sig < SIGRTMIN) {
      kernel_action(sig, &armed_->reserved_previous[sig], nullptr);
      continue;
    }
#endif
    ::sigaction(sig, &armed_->previous[sig], nullptr);
  }
  g_path = nullptr;
  armed_.reset();
}

}  // namespace quorbit::platform
