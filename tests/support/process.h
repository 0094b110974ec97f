// Runs a program as a user would and captures what it prints.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace quorbit::test {

struct RunResult {
  int status = -1;  // exit status, or 128 + signal number
  std::string out;
  std::string err;
};

struct RunOptions {
  std::string input;                 // written to standard input, then closed
  bool close_stdin = false;          // give the program no standard input at all
  std::string input_file;            // when set: standard input reads this file instead
  bool close_stdout = false;         // start the program with standard output closed
  bool close_stderr = false;         // and standard error; `out`/`err` stay empty
  // Variables to set ("" values are set empty) or, with nullopt, to unset.
  // The logging and colour variables are unset unless named here.
  std::map<std::string, std::optional<std::string>> env;
  std::string cwd;                   // empty: the test's own
  // When positive, the program's allocations fail from this one on (counted
  // from 1, once its libraries are loaded), as when memory runs out. Not
  // under AddressSanitizer, which keeps the allocator to itself.
  long fail_allocations_from = 0;
};

// Runs `argv` (argv[0] is the program path and also its first argument).
RunResult run_program(const std::vector<std::string>& argv, const RunOptions& options = {});

// Runs the built quorbitscriven with `args` after its name.
RunResult run_scriven(const std::vector<std::string>& args, const RunOptions& options = {});

std::string scriven_binary();

// Runs the built quorbitscriven with `args` under strace, whose options
// `strace_args` inject system-call faults ("-P", path, "-e",
// "inject=openat:error=EIO", say); nullopt where strace is missing or may
// not trace. LeakSanitizer cannot work under a tracer, so it is off.
std::optional<RunResult> run_scriven_traced(const std::vector<std::string>& strace_args,
                                            const std::vector<std::string>& args,
                                            const RunOptions& options = {});

class TempDir;
// Runs the built quorbitscriven with `args` as an ordinary user (nobody) when
// the tests run as root, so that permission bits mean what they say, and as
// the test's own user otherwise. Opens `dir` to others for that. nullopt when
// it cannot be arranged: no setpriv, or that user cannot reach `dir` or the
// command.
std::optional<RunResult> run_unprivileged(const TempDir& dir, const std::vector<std::string>& args,
                                          const RunOptions& options = {});

}  // namespace quorbit::test
