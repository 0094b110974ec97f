// Removal of a file when a signal ends the process. While a file is armed,
// every signal whose default action ends the process unlinks it and then
// ends the process as that signal does by default (a shell reports 128 + the
// signal's number): all of them but SIGKILL, which cannot be caught, and
// SIGPIPE and SIGXFSZ, which the command ignores so that the failed write is
// reported instead. The real-time ones the C library keeps for itself (32
// and 33) are included on Linux for x86-64 and arm64, whose kernel signal
// action layout is known, once any other signal could be taken over. In a sanitizer build the crash signals (SIGSEGV, SIGBUS,
// ...) stay with the sanitizer's own handlers. Only a signal whose action is
// the default one is taken over: one the process was started ignoring
// (nohup) stays ignored. One file at a time per process.
#pragma once

#include <signal.h>

#include <memory>
#include <string>

namespace quorbit::platform {

// Holds every signal that removes an armed file back while it lives; one
// that arrives meanwhile is delivered when it ends. Where the system refuses
// to change the signal mask, nothing is held and nothing is put back.
class InterruptsHeld {
 public:
  InterruptsHeld();
  ~InterruptsHeld();
  InterruptsHeld(const InterruptsHeld&) = delete;
  InterruptsHeld& operator=(const InterruptsHeld&) = delete;

  // Keeps the signals held after this object ends, until the process exits.
  void keep_until_exit() { keep_ = true; }

 private:
  sigset_t previous_;
  bool held_ = false;  // the mask was changed, and previous_ is what it was
  bool keep_ = false;
};

// What becomes of the signals once an armed file has been moved into place.
enum class OnceDisarmed {
  // Put back as they were (a test, a fuzzer: the process goes on).
  Restore,
  // Held until the process exits, for a process that ends as soon as its
  // run does (the command): none can turn a run that has succeeded into a
  // failure.
  HoldUntilExit,
};

class RemoveOnInterrupt {
 public:
  RemoveOnInterrupt();  // arms nothing
  // Installs the handlers with `path` as the file to remove. Made while
  // InterruptsHeld, right after the file was created, no signal finds the
  // file without its removal armed.
  RemoveOnInterrupt(const std::string& path, OnceDisarmed once_disarmed);
  RemoveOnInterrupt(RemoveOnInterrupt&& other) noexcept;
  RemoveOnInterrupt& operator=(RemoveOnInterrupt&&) = delete;
  ~RemoveOnInterrupt();

  // The path no longer names the file (it was renamed into place): until
  // reset, the signals are ignored and the run goes on; with
  // OnceDisarmed::HoldUntilExit, `held` keeps them held until the process
  // exits. Call while `held`, together with the rename.
  void disarm(InterruptsHeld& held);
  // Puts the previous handling back.
  void reset();

 private:
  struct Armed;
  std::unique_ptr<Armed> armed_;
};

}  // namespace quorbit::platform
