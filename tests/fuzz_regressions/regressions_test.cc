// Replays the inputs kept in fuzz/regressions/<target>/ through the entry
// functions the fuzz targets run, so that every input that once crashed,
// hung or broke a property stays fixed in the normal suite (and is checked
// by the sanitizers in the sanitizer build). Also runs the archive entries on
// the test fixtures, so their property checks are known to hold on sound
// archives and not merely to be skipped.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <sys/stat.h>

#include "../../fuzz/cli_args.h"
#include "../../fuzz/comment_input.h"
#include "../../fuzz/log_filter.h"
#include "../../fuzz/open_archive.h"
#include "../../fuzz/rewrite_archive.h"
#include "support/archives.h"
#include "support/temp_dir.h"

namespace quorbit::fuzz {
namespace {

using test::TempDir;

struct Target {
  const char* name;
  int (*run)(const uint8_t*, size_t);
};

constexpr Target kTargets[] = {
    {"open_archive", open_archive},   {"rewrite_archive", rewrite_archive},
    {"comment_input", comment_input}, {"cli_args", cli_args},
    {"log_filter", log_filter},
};

void record_failure(const std::string& what) { ADD_FAILURE() << what; }

class FuzzRegressions : public ::testing::Test {
 protected:
  void SetUp() override { failure_hook() = record_failure; }
  void TearDown() override { failure_hook() = nullptr; }

  static void run(const Target& target, const std::string& input) {
    target.run(reinterpret_cast<const uint8_t*>(input.data()), input.size());
  }
};

bool is_dir(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Every directory under fuzz/regressions/ names a target and holds inputs,
// and every one of them runs: a misnamed or emptied directory fails here
// instead of passing with nothing run.
TEST_F(FuzzRegressions, SavedInputsRunClean) {
  const std::string root = std::string(QUORBIT_SOURCE_DIR) + "/fuzz/regressions";
  ASSERT_TRUE(is_dir(root)) << root;
  size_t ran = 0;
  for (const std::string& target : test::list_dir(root)) {
    const Target* t = nullptr;
    for (const Target& known : kTargets)
      if (target == known.name) t = &known;
    ASSERT_NE(t, nullptr) << root << "/" << target << " names no fuzz target";
    const std::string dir = root + "/" + target;
    ASSERT_TRUE(is_dir(dir)) << dir;
    size_t ran_here = 0;
    for (const std::string& name : test::list_dir(dir)) {
      SCOPED_TRACE(target + "/" + name);
      run(*t, test::read_file(dir + "/" + name));
      ++ran_here;
    }
    EXPECT_GT(ran_here, 0u) << dir << " holds no input";
    ran += ran_here;
  }
  EXPECT_GT(ran, 0u) << "no saved input under " << root;
}

// The control bytes the archive entries read first: the rewrite entry's
// mode byte (two volumes or one), then the split point.
std::string archive_input(const std::string& first, const std::string& last, bool rewrite) {
  std::string input;
  if (rewrite) input += static_cast<char>(first.empty() ? 0 : 1);
  input += static_cast<char>(first.size() & 0xFF);
  input += static_cast<char>(first.size() >> 8 & 0xFF);
  return input + first + last;
}

TEST_F(FuzzRegressions, ArchiveEntriesHoldOnSoundArchives) {
  TempDir dir;
  for (const std::string& fixture : test::listable_fixtures()) {
    // Inputs are small in fuzzing; the split point is two bytes.
    if (fixture == "zip64-count") continue;
    SCOPED_TRACE(fixture);
    const std::string path = dir.file(fixture + ".zip");
    test::make_fixture_at(path, fixture);
    std::string first;
    if (fixture == "volume-set") first = test::read_file(dir.file(fixture + ".z01"));
    const std::string last = test::read_file(path);
    ASSERT_LT(first.size(), 0x10000u);
    run(kTargets[0], archive_input(first, last, false));
    run(kTargets[1], archive_input(first, last, true));
    // The run succeeded, so the properties of a rewritten archive were checked.
    const std::string rewritten = test::read_file(ScratchDir::get().path() + "/rewrite/x.zip");
    EXPECT_TRUE(rewritten.ends_with(rewrite_detail::kNewComment));
  }
}

}  // namespace
}  // namespace quorbit::fuzz
