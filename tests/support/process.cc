/*
 * Starts programs in a child process with a controlled environment and standard streams, feeds
 * them input, and collects their output and exit status. build_env settles the environment.
 * run_program does the fork and exec, then runs a poll loop that writes input and reads both
 * outputs at once until all of them are closed, and finally reaps the child. run_scriven,
 * run_scriven_traced and run_unprivileged each build an argv and end in run_program. The last two
 * return nullopt when the tool they need is missing or cannot do its work.
 */
#include "support/process.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <stdexcept>

#include "support/archives.h"
#include "support/temp_dir.h"

extern char** environ;

namespace quorbit::test {

namespace {

// These are removed from the inherited environment before options.env is applied, so output does
// not depend on the caller's logging or colour settings; naming one in options.env sets it again.
const char* const kScrubbed[] = {"RUST_LOG", "RUST_LOG_STYLE", "NO_COLOR", "CLICOLOR",
                                 "CLICOLOR_FORCE", "CI", "TERM"};

// Copies environ into a map, so a later setting replaces an earlier one by name and the result
// comes out sorted by name; entries without '=' are dropped.
std::vector<std::string> build_env(const RunOptions& options) {
  std::map<std::string, std::string> vars;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string kv = *e;
    auto eq = kv.find('=');
    if (eq != std::string::npos) vars[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  for (const char* name : kScrubbed) vars.erase(name);
  for (const auto& [name, value] : options.env) {
    if (value) vars[name] = *value;
    else vars.erase(name);
  }
  // Set after options.env is applied, so this replaces any LD_PRELOAD given there.
  if (options.fail_allocations_from > 0) {
    vars["LD_PRELOAD"] = QUORBIT_FAULTS_PRELOAD;
    vars["QUORBIT_TEST_FAIL_ALLOC_FROM"] = std::to_string(options.fail_allocations_from);
  }
  std::vector<std::string> env;
  for (const auto& [k, v] : vars) env.push_back(k + "=" + v);
  return env;
}

}  // namespace

std::string scriven_binary() { return QUORBIT_BINARY; }

RunResult run_program(const std::vector<std::string>& argv, const RunOptions& options) {
  ::signal(SIGPIPE, SIG_IGN);  // the program may close its input early
  int in_pipe[2], out_pipe[2], err_pipe[2];
  // All pipes are close-on-exec: the copies dup2 places on 0, 1 and 2 lose that flag and stay open
  // in the new program, while the original descriptors close at exec.
  if (::pipe2(in_pipe, O_CLOEXEC) || ::pipe2(out_pipe, O_CLOEXEC) || ::pipe2(err_pipe, O_CLOEXEC))
    throw std::runtime_error("pipe failed");
  std::vector<std::string> env = build_env(options);
  // These pointers point into argv and env, which stay alive across the fork, so they remain valid
  // in the child until execve.
  std::vector<char*> c_argv, c_env;
  for (const auto& a : argv) c_argv.push_back(const_cast<char*>(a.c_str()));
  c_argv.push_back(nullptr);
  for (const auto& e : env) c_env.push_back(const_cast<char*>(e.c_str()));
  c_env.push_back(nullptr);

  pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    // The program starts as a shell would start it: an ignored signal stays
    // ignored across exec, and this process ignores SIGPIPE for itself.
    struct sigaction default_action{};
    default_action.sa_handler = SIG_DFL;
    ::sigaction(SIGPIPE, &default_action, nullptr);
    // Standard input is chosen in this order: closed, file, pipe. A file that cannot be opened, or
    // a failed chdir, exits with 126 before exec; a failed execve exits with 127.
    if (options.close_stdin) {
      ::close(STDIN_FILENO);
    } else if (!options.input_file.empty()) {
      int fd = ::open(options.input_file.c_str(), O_RDONLY);
      if (fd < 0 || ::dup2(fd, STDIN_FILENO) < 0) ::_exit(126);
      // With stdin already closed, open can return 0 itself; that descriptor is then the input and
      // must stay open.
      if (fd != STDIN_FILENO) ::close(fd);
    } else {
      ::dup2(in_pipe[0], STDIN_FILENO);
    }
    if (options.close_stdout) ::close(STDOUT_FILENO);
    else ::dup2(out_pipe[1], STDOUT_FILENO);
    if (options.close_stderr) ::close(STDERR_FILENO);
    else ::dup2(err_pipe[1], STDERR_FILENO);
    if (!options.cwd.empty() && ::chdir(options.cwd.c_str()) != 0) ::_exit(126);
    ::execve(c_argv[0], c_argv.data(), c_env.data());
    ::_exit(127);
  }
  ::close(in_pipe[0]);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);

  RunResult result;
  size_t written = 0;
  int in_fd = in_pipe[1];
  // Never block on a full input pipe while the program waits for us to
  // drain its output.
  ::fcntl(in_fd, F_SETFL, ::fcntl(in_fd, F_GETFL) | O_NONBLOCK);
  // Empty input closes the write end at once, so the program reads end of file on its first read.
  if (options.input.empty()) {
    ::close(in_fd);
    in_fd = -1;
  }
  // The loop runs until both outputs have reached end of file or failed, and input has been fully
  // written or given up.
  int open_outputs = 2;
  while (open_outputs > 0 || in_fd >= 0) {
    pollfd fds[3];
    int n = 0;
    int out_idx = -1, err_idx = -1, in_idx = -1;
    if (out_pipe[0] >= 0) { out_idx = n; fds[n++] = {out_pipe[0], POLLIN, 0}; }
    if (err_pipe[0] >= 0) { err_idx = n; fds[n++] = {err_pipe[0], POLLIN, 0}; }
    if (in_fd >= 0) { in_idx = n; fds[n++] = {in_fd, POLLOUT, 0}; }
    // Any poll failure other than EINTR stops the collecting and goes straight to waiting for the
    // child.
    if (::poll(fds, static_cast<nfds_t>(n), -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    auto drain = [&](int idx, int& fd, std::string& sink) {
      // POLLHUP and POLLERR also trigger a read, so a closed write end shows up as a read of 0 and
      // the pipe is closed; read errors other than EINTR close it as well.
      if (idx < 0 || !(fds[idx].revents & (POLLIN | POLLHUP | POLLERR))) return;
      char buf[65536];
      ssize_t got = ::read(fd, buf, sizeof buf);
      if (got > 0) {
        sink.append(buf, static_cast<size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        ::close(fd);
        fd = -1;
        --open_outputs;
      }
    };
    drain(out_idx, out_pipe[0], result.out);
    drain(err_idx, err_pipe[0], result.err);
    if (in_idx >= 0 && (fds[in_idx].revents & (POLLOUT | POLLERR | POLLHUP))) {
      // The write is non-blocking, so a partial write advances `written` and the rest goes on a
      // later POLLOUT; an error such as EPIPE (the program closed its input, and SIGPIPE is
      // ignored here) closes the pipe, as does finishing.
      ssize_t put = ::write(in_fd, options.input.data() + written, options.input.size() - written);
      if (put > 0) written += static_cast<size_t>(put);
      if ((put < 0 && errno != EAGAIN && errno != EINTR) || written == options.input.size()) {
        ::close(in_fd);
        in_fd = -1;
      }
    }
  }
  int wstatus = 0;
  while (::waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
  }
  // An exit with 3 gives 3; death by signal 9 gives 128 + 9 = 137.
  result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  return result;
}

RunResult run_scriven(const std::vector<std::string>& args, const RunOptions& options) {
  std::vector<std::string> argv{scriven_binary()};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_program(argv, options);
}

std::optional<RunResult> run_scriven_traced(const std::vector<std::string>& strace_args,
                                            const std::vector<std::string>& args,
                                            const RunOptions& options) {
  std::string strace;
  try {
    strace = find_program("strace");
  } catch (const std::exception&) {
    return std::nullopt;
  }
  // -f follows child processes, -qq quiets strace's own messages, and -o /dev/null discards the
  // trace, so err holds only the program's standard error.
  std::vector<std::string> argv = {strace, "-f", "-qq", "-o", "/dev/null"};
  argv.insert(argv.end(), strace_args.begin(), strace_args.end());
  argv.push_back(scriven_binary());
  argv.insert(argv.end(), args.begin(), args.end());
  RunOptions traced = options;
  const char* asan = std::getenv("ASAN_OPTIONS");
  // Appends detect_leaks=0 to the test's own ASAN_OPTIONS rather than replacing them; this also
  // overrides any ASAN_OPTIONS given in options.env.
  traced.env["ASAN_OPTIONS"] =
      asan && *asan ? std::string(asan) + ":detect_leaks=0" : std::string("detect_leaks=0");
  RunResult r = run_program(argv, traced);
  // Standard error that mentions ptrace but does not begin with the program's "Error: " prefix is
  // taken as strace failing to trace.
  if (!r.err.starts_with("Error: ") && r.err.find("ptrace") != std::string::npos) return std::nullopt;
  return r;
}

std::optional<RunResult> run_unprivileged(const TempDir& dir, const std::vector<std::string>& args,
                                          const RunOptions& options) {
  if (::geteuid() != 0) return run_scriven(args, options);
  std::string setpriv;
  try {
    setpriv = find_program("setpriv");
  } catch (const std::exception&) {
    return std::nullopt;
  }
  ::chmod(dir.path().c_str(), 0755);
  const std::vector<std::string> as_nobody = {setpriv, "--reuid=65534", "--regid=65534",
                                              "--clear-groups"};
  // The user must reach the directory and the command: a parent directory
  // closed to others rules that out.
  std::vector<std::string> probe = as_nobody;
  // Runs `test -x` on the directory and the binary as that user; any nonzero status gives nullopt.
  probe.insert(probe.end(), {find_program("test"), "-x", dir.path(), "-a", "-x", scriven_binary()});
  if (run_program(probe).status != 0) return std::nullopt;
  std::vector<std::string> argv = as_nobody;
  argv.push_back(scriven_binary());
  argv.insert(argv.end(), args.begin(), args.end());
  return run_program(argv, options);
}

}  // namespace quorbit::test
