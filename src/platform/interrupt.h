// Removal of a file when the process is interrupted. While a file is armed,
// SIGINT, SIGTERM and SIGHUP unlink it and then end the process as the
// signal does by default (a shell reports 128 + the signal's number). A
// signal the process was started ignoring (nohup) stays ignored. One file
// at a time per process.
#pragma once

#include <signal.h>

#include <memory>
#include <string>

namespace quorbit::platform {

// Holds SIGINT, SIGTERM and SIGHUP back while it lives; one that arrives
// meanwhile is delivered when it ends.
class InterruptsHeld {
 public:
  InterruptsHeld();
  ~InterruptsHeld();
  InterruptsHeld(const InterruptsHeld&) = delete;
  InterruptsHeld& operator=(const InterruptsHeld&) = delete;

 private:
  sigset_t previous_;
};

class RemoveOnInterrupt {
 public:
  RemoveOnInterrupt() = default;  // arms nothing
  // Installs the handlers with `path` as the file to remove. Made while
  // InterruptsHeld, right after the file was created, no signal finds the
  // file without its removal armed.
  explicit RemoveOnInterrupt(const std::string& path);
  RemoveOnInterrupt(RemoveOnInterrupt&& other) noexcept;
  RemoveOnInterrupt& operator=(RemoveOnInterrupt&&) = delete;
  ~RemoveOnInterrupt() { reset(); }

  // The path no longer names the file (it was renamed into place): until
  // reset, the signals are ignored and the run goes on. Call while
  // InterruptsHeld, together with the rename.
  void disarm();
  // Puts the previous handling back.
  void reset();

 private:
  std::unique_ptr<char[]> path_;  // a fixed address the handler can read
  bool armed_ = false;
  struct sigaction previous_[3] = {};
};

}  // namespace quorbit::platform
