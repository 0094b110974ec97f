/*
 * Checks TempFile, which creates a .tmp-named file in a directory. The file is removed when the
 * object is destroyed unless persist has renamed it onto a target, and until then it is also
 * removed when one of the tested signals arrives. Calls go in the order create_in, writing through
 * file(), then persist, and a failed persist leaves the file for destruction to remove. Signal and
 * fault behaviour is tested in forked children whose exit status the parent reads, because a
 * signal would otherwise end the test process itself. Results are judged by listing the TempDir
 * afterwards.
 */
#include "scriven/temp_file.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <signal.h>
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace quorbit::scriven {
namespace {

using test::is_temp_name;
using test::list_dir;
using test::read_file;
using test::TempDir;
using test::write_file;

// With no slash, rfind gives npos, and npos + 1 wraps to 0, so the whole path is returned.
std::string base_name(const std::string& path) { return path.substr(path.rfind('/') + 1); }

// The fifty files stay alive in a vector so that none is removed before the name and directory
// counts are checked; each must be empty, owner-only and directly inside the directory.
TEST(TempFile, NamedDotTmpAndSixLettersOrDigitsOwnerOnly) {
  TempDir dir;
  std::set<std::string> names;
  std::vector<TempFile> files;
  for (int i = 0; i < 50; ++i) {
    auto temp = TempFile::create_in(dir.path());
    ASSERT_TRUE(temp) << temp.error().message();
    EXPECT_EQ(temp->path().rfind(dir.path() + "/", 0), 0u) << temp->path();
    EXPECT_TRUE(is_temp_name(base_name(temp->path()))) << temp->path();
    struct stat st{};
    ASSERT_EQ(::stat(temp->path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(st.st_size, 0);
    names.insert(temp->path());
    files.push_back(std::move(*temp));
  }
  EXPECT_EQ(names.size(), 50u);
  EXPECT_EQ(list_dir(dir.path()).size(), 50u);
}

// A file that leaves scope without persist is deleted, even after its ownership moved to another
// object; a persisted one becomes the target and leaves no .tmp file behind.
TEST(TempFile, RemovedWhenDroppedKeptWhenPersisted) {
  TempDir dir;
  std::string dropped;
  {
    auto temp = TempFile::create_in(dir.path());
    ASSERT_TRUE(temp);
    dropped = temp->path();
    ASSERT_TRUE(temp->file().write_all(std::span<const uint8_t>(
        reinterpret_cast<const uint8_t*>("data"), 4)));
    // A moved-from file hands its duty to remove over.
    TempFile moved(std::move(*temp));
    EXPECT_EQ(moved.path(), dropped);
  }
  EXPECT_EQ(::access(dropped.c_str(), F_OK), -1);

  std::string target = dir.file("archive.zip");
  write_file(target, "old");
  {
    auto temp = TempFile::create_in(dir.path());
    ASSERT_TRUE(temp);
    ASSERT_TRUE(temp->file().write_all(std::span<const uint8_t>(
        reinterpret_cast<const uint8_t*>("new"), 3)));
    ASSERT_TRUE(temp->persist(target));
  }
  EXPECT_EQ(read_file(target), "new");
  EXPECT_EQ(list_dir(dir.path()), std::vector<std::string>{"archive.zip"});
}

// persist cannot replace a non-empty directory, and the file must survive that failure. Assigning
// an error to the expected destroys the TempFile, and that removes the file.
TEST(TempFile, FailedPersistLeavesFileToBeRemovedLater) {
  TempDir dir;
  auto temp = TempFile::create_in(dir.path());
  ASSERT_TRUE(temp);
  // A directory cannot be replaced by a file.
  ::mkdir(dir.file("occupied").c_str(), 0755);
  write_file(dir.file("occupied/x"), "x");
  EXPECT_FALSE(temp->persist(dir.file("occupied")));
  EXPECT_EQ(::access(temp->path().c_str(), F_OK), 0);
  std::string path = temp->path();
  temp = std::unexpected(error::Error::msg("released"));
  EXPECT_EQ(::access(path.c_str(), F_OK), -1);
}

TEST(TempFile, ATakenNameIsNeverReused) {
  TempDir dir;
  // Seed this thread's generator, then let a child made from this very
  // state take the name the parent will draw first.
  ASSERT_TRUE(TempFile::create_in(dir.path()));
  // The child reports its path through the pipe and leaves with _exit, so its TempFile is never
  // destroyed and its file stays for the parent to find.
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    auto temp = TempFile::create_in(dir.path());
    if (!temp) ::_exit(1);
    (void)temp->file().write_all(
        std::span<const uint8_t>(reinterpret_cast<const uint8_t*>("child"), 5));
    (void)!::write(pipe_fds[1], temp->path().data(), temp->path().size());
    ::_exit(0);  // no destructors: the child's file stays
  }
  ::close(pipe_fds[1]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  char buf[4096];
  ssize_t n = ::read(pipe_fds[0], buf, sizeof buf);
  ::close(pipe_fds[0]);
  ASSERT_GT(n, 0);
  std::string child_path(buf, static_cast<size_t>(n));

  // The parent now draws the name the child already took, so create_in must move on to another
  // name, leaving both files.
  auto temp = TempFile::create_in(dir.path());
  ASSERT_TRUE(temp) << temp.error().message();
  EXPECT_NE(temp->path(), child_path);
  EXPECT_EQ(read_file(child_path), "child");
  EXPECT_EQ(list_dir(dir.path()).size(), 2u);
}

// Forks a child whose end by a signal leaves no core file; 0 in the child.
pid_t fork_without_core() {
  const pid_t pid = ::fork();
  if (pid == 0) {
    const struct rlimit no_core{0, 0};
    ::setrlimit(RLIMIT_CORE, &no_core);
  }
  return pid;
}

// Each child writes, may persist, then raises a signal. Before persist, every listed signal
// removes the file and ends the child, so the target stays "old". After persist, nothing is
// removed and the child reaches _exit(0).
TEST(TempFile, InterruptRemovesItUntilItIsPersisted) {
  struct Case {
    const char* name;
    bool persist;
    int sig;
    int status;          // as a shell reports it
    std::string target;  // afterwards
    bool ended = false;  // the signal comes after the file's end, in a
                         // process that holds signals once it is persisted
  };
  // In the last row the TempFile is already destroyed before the signal arrives, and HoldUntilExit
  // still keeps SIGTERM from ending the child, so it exits with 0.
  const Case cases[] = {
      {"interrupted while written", false, SIGINT, 128 + SIGINT, "old"},
      {"terminated while written", false, SIGTERM, 128 + SIGTERM, "old"},
      {"hung up while written", false, SIGHUP, 128 + SIGHUP, "old"},
      {"quit while written", false, SIGQUIT, 128 + SIGQUIT, "old"},
      {"user signal while written", false, SIGUSR2, 128 + SIGUSR2, "old"},
      {"alarm while written", false, SIGALRM, 128 + SIGALRM, "old"},
      {"real-time signal while written", false, SIGRTMIN + 1, 128 + SIGRTMIN + 1, "old"},
      // The name now belongs to the archive: nothing is removed and the
      // run goes on.
      {"interrupted after the rename", true, SIGINT, 0, "new"},
      {"terminated after the file's end", true, SIGTERM, 0, "new", true},
  };
  for (const Case& c : cases) {
    TempDir dir;
    std::string target = dir.file("archive.zip");
    write_file(target, "old");
    const pid_t pid = fork_without_core();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      auto temp = TempFile::create_in(dir.path(), c.ended ? platform::OnceDisarmed::HoldUntilExit
                                                          : platform::OnceDisarmed::Restore);
      if (!temp) ::_exit(120);
      if (!temp->file().write_all(std::span<const uint8_t>(
              reinterpret_cast<const uint8_t*>("new"), 3)))
        ::_exit(121);
      if (c.persist && !temp->persist(target)) ::_exit(122);
      if (c.ended) temp = std::unexpected(error::Error::msg("ended"));
      ::raise(c.sig);
      ::_exit(0);
    }
    int wstatus = 0;
    ASSERT_EQ(::waitpid(pid, &wstatus, 0), pid) << c.name;
    // Turns a death by signal into the shell's form, 128 plus the signal number, so SIGTERM gives
    // 143, matching the table.
    int status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    EXPECT_EQ(status, c.status) << c.name;
    EXPECT_EQ(list_dir(dir.path()), std::vector<std::string>{"archive.zip"}) << c.name;
    EXPECT_EQ(read_file(target), c.target) << c.name;
  }
}

// After the rename the handlers stay until the file's end, doing nothing
// more; a fault there must still end the process rather than return to
// the faulting instruction, again and again.
TEST(TempFile, FaultAfterTheRenameStillEndsTheProcess) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer keeps the fault signals to itself";
#endif
  TempDir dir;
  const std::string target = dir.file("archive.zip");
  write_file(target, "old");
  const pid_t pid = fork_without_core();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    auto temp = TempFile::create_in(dir.path(), platform::OnceDisarmed::Restore);
    if (!temp || !temp->persist(target)) ::_exit(120);
    // The write through a null pointer faults after the rename; the child must die of SIGSEGV
    // rather than loop in a handler.
    volatile int* nowhere = nullptr;
    *nowhere = 1;
    ::_exit(0);
  }
  int wstatus = 0;
  pid_t done = 0;
  // A process caught in the loop is ended after a while instead of waited for.
  for (int i = 0; i < 500 && done == 0; ++i) {
    done = ::waitpid(pid, &wstatus, WNOHANG);
    if (done == 0) ::usleep(20'000);
  }
  if (done == 0) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &wstatus, 0);
    FAIL() << "the fault did not end the process";
  }
  ASSERT_TRUE(WIFSIGNALED(wstatus));
  EXPECT_EQ(WTERMSIG(wstatus), SIGSEGV);
  // After persist the target holds the temporary's content, which is empty because nothing was
  // written.
  EXPECT_EQ(read_file(target), "");
}

// An empty or relative directory is resolved against the current directory when create_in runs, so
// the paths stay correct after chdir moves back.
TEST(TempFile, RelativeDirectoriesAreTakenFromTheCurrentOne) {
  TempDir dir;
  ::mkdir(dir.file("sub").c_str(), 0755);
  char old_cwd[4096];
  ASSERT_NE(::getcwd(old_cwd, sizeof old_cwd), nullptr);
  ASSERT_EQ(::chdir(dir.path().c_str()), 0);
  auto here = TempFile::create_in("");
  auto below = TempFile::create_in("sub");
  ASSERT_EQ(::chdir(old_cwd), 0);
  ASSERT_TRUE(here);
  ASSERT_TRUE(below);
  // "/.tmp" is 5 characters and "/sub/.tmp" is 9, so each prefix check covers the directory and
  // the start of the file name.
  EXPECT_EQ(here->path().substr(0, dir.path().size() + 5), dir.path() + "/.tmp") << here->path();
  EXPECT_EQ(below->path().substr(0, dir.path().size() + 9), dir.path() + "/sub/.tmp")
      << below->path();
}

// A message is the system error, then " at path " and the attempted file path in double quotes,
// with quote and tab escaped as the third row shows. The part after the directory is a
// 10-character name that is_temp_name accepts, then the closing quote, 11 characters in all.
TEST(TempFile, DirectoryThatCannotHoldTheFile) {
  TempDir dir;
  write_file(dir.file("plain"), "a file");
  struct Case {
    const char* name;
    std::string dir;
    std::string text;
  };
  const Case cases[] = {
      {"missing", dir.file("missing"), "No such file or directory (os error 2)"},
      {"regular file", dir.file("plain"), "Not a directory (os error 20)"},
      {"quoted and escaped", dir.file("quote\"d\ttab"), "No such file or directory (os error 2)"},
  };
  for (const Case& c : cases) {
    auto temp = TempFile::create_in(c.dir);
    ASSERT_FALSE(temp) << c.name;
    const std::string& msg = temp.error().message();
    std::string shown_dir = c.dir;
    if (std::string(c.name) == "quoted and escaped") shown_dir = dir.file("quote\\\"d\\ttab");
    std::string head = c.text + " at path \"" + shown_dir + "/";
    ASSERT_EQ(msg.rfind(head, 0), 0u) << c.name << ": " << msg;
    std::string rest = msg.substr(head.size());
    EXPECT_TRUE(rest.size() == 11 && is_temp_name(rest.substr(0, 10)) && rest.back() == '"')
        << c.name << ": " << msg;
    EXPECT_TRUE(temp.error().causes().empty()) << c.name;
  }
  // A failed creation leaves nothing behind beside the file made beforehand.
  EXPECT_EQ(list_dir(dir.path()), std::vector<std::string>{"plain"});
}

}  // namespace
}  // namespace quorbit::scriven
