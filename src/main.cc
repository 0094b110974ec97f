// The quorbitscriven command: runs the comment editor and turns its result
// into the exit status and the failure report.
#include <csignal>
#include <cstdio>
#include <exception>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include <unistd.h>

#include "error/report.h"
#include "platform/file.h"
#include "platform/interrupt.h"
#include "scriven/run.h"

namespace {

using quorbit::error::Error;

// One run of the editor. An allocation that fails anywhere ends it like any
// other failure: unwinding has released what the run held by the time the
// error is made, the temporary file of a rewrite included, and the message
// fits in the string itself, so making it needs no memory.
quorbit::error::Result<void> run(int argc, char** argv) {
  try {
    std::vector<std::string> args(argv, argv + argc);
    // The process ends as soon as the run does: once a rewritten archive is
    // in place, no signal may turn the finished run into a failure.
    auto result = quorbit::scriven::main(args, quorbit::platform::OnceDisarmed::HoldUntilExit);
    // What the failed run still holds (a temporary file that could not be
    // moved into place) is removed before the report, which then says where
    // it was left if that failed.
    if (!result) result.error().release_attachment();
    return result;
  } catch (const std::bad_alloc&) {
    return std::unexpected(Error::msg("out of memory"));
  } catch (const std::length_error&) {
    // A size past what any allocation could hold.
    return std::unexpected(Error::msg("out of memory"));
  } catch (const std::exception& e) {
    return std::unexpected(Error::msg(e.what()));
  }
}

// Writes the failure report; when even that cannot be allocated, its first
// line alone, written straight from the message.
void report(const Error& err) {
  using quorbit::platform::write_best_effort;
  try {
    write_best_effort(STDERR_FILENO, quorbit::error::failure_report(err));
  } catch (const std::bad_alloc&) {
    write_best_effort(STDERR_FILENO, "Error: ");
    write_best_effort(STDERR_FILENO, err.message());
    write_best_effort(STDERR_FILENO, "\n");
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Before any file is opened: a closed standard descriptor would hand its
  // number to the archive or the temporary file, and log records or the
  // listing would then be written into it.
  if (auto filled = quorbit::platform::open_closed_standard_descriptors(); !filled) {
    report(Error::context(
        "Failed to open /dev/null in place of a closed standard descriptor",
        std::move(filled.error())));
    return 1;
  }
  // A reader that closes the pipe must not kill the run midway through a
  // rewrite; failed writes are handled as errors instead.
  std::signal(SIGPIPE, SIG_IGN);
  // Likewise a write past the file-size limit must fail with an error the
  // rewrite cleans up after, not kill the process and leave its temporary
  // file behind.
  std::signal(SIGXFSZ, SIG_IGN);
  auto result = run(argc, argv);
  if (result) return 0;
  if (!result.error().silent()) report(result.error());
  return 1;
}
