// The quorbitscriven command: runs the comment editor and turns its result
// into the exit status and the failure report.
#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include <unistd.h>

#include "error/report.h"
#include "platform/file.h"
#include "scriven/run.h"

int main(int argc, char** argv) {
  // Before any file is opened: a closed standard descriptor would hand its
  // number to the archive or the temporary file, and log records or the
  // listing would then be written into it.
  if (auto filled = quorbit::platform::open_closed_standard_descriptors(); !filled) {
    quorbit::platform::write_best_effort(
        STDERR_FILENO, quorbit::error::failure_report(quorbit::error::Error::context(
                           "Failed to open /dev/null in place of a closed standard descriptor",
                           std::move(filled.error()))));
    return 1;
  }
  // A reader that closes the pipe must not kill the run midway through a
  // rewrite; failed writes are handled as errors instead.
  std::signal(SIGPIPE, SIG_IGN);
  // Likewise a write past the file-size limit must fail with an error the
  // rewrite cleans up after, not kill the process and leave its temporary
  // file behind.
  std::signal(SIGXFSZ, SIG_IGN);
  std::vector<std::string> args(argv, argv + argc);
  auto result = quorbit::scriven::main(args);
  if (result) return 0;
  if (!result.error().silent()) {
    quorbit::platform::write_best_effort(STDERR_FILENO,
                                         quorbit::error::failure_report(result.error()));
  }
  return 1;
}
