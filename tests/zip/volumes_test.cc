/*
 * Checks how the volume names of a split archive are formed, derived from a given path and
 * recognised, and how the volumes present on disk are listed. Numbered volumes take the base path
 * plus .z and at least two digits, and the last volume takes .zip. volume_names_for strips such an
 * extension from the final path component to get the base. find_volumes is run against real files
 * in a temporary directory.
 */
#include "zip/volumes.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace quorbit::zip {
namespace {

TEST(VolumeNames, NumbersVolumesWithAtLeastTwoDigits) {
  VolumeNames names{.base = "dir/a"};
  EXPECT_EQ(names.numbered(1), "dir/a.z01");
  EXPECT_EQ(names.numbered(10), "dir/a.z10");
  // Three-digit numbers are written in full, so 100 gives .z100.
  EXPECT_EQ(names.numbered(100), "dir/a.z100");
  EXPECT_EQ(names.last(), "dir/a.zip");
  names.upper_case = true;
  EXPECT_EQ(names.numbered(2), "dir/a.Z02");
  EXPECT_EQ(names.last(), "dir/a.ZIP");
}

TEST(VolumeNames, BaseNameComesFromTheLastComponent) {
  struct Case {
    const char* path;
    const char* base;
    const char* first;
    const char* last;
  };
  // Only .zip or .z with two or more digits, in either case, is stripped, and only from the last
  // component, so a directory named dir.zip or an extension like .zst stays in the base. A path
  // given as a numbered volume such as a.z100 still yields a.z01 as the first volume. a.Zip keeps
  // its spelling for the last name while numbered names use Z.
  const Case cases[] = {
      {"a.zip", "a", "a.z01", "a.zip"},
      {"a.z01", "a", "a.z01", "a.zip"},
      {"a.z100", "a", "a.z01", "a.zip"},
      {"x/y.tar.zst", "x/y.tar.zst", "x/y.tar.zst.z01", "x/y.tar.zst.zip"},
      {"A.ZIP", "A", "A.Z01", "A.ZIP"},
      {"A.Z01", "A", "A.Z01", "A.ZIP"},
      {"a.Zip", "a", "a.Z01", "a.Zip"},
      {"dir.z/a", "dir.z/a", "dir.z/a.z01", "dir.z/a.zip"},
      {"dir.zip/a", "dir.zip/a", "dir.zip/a.z01", "dir.zip/a.zip"},
      {"a.zb.c", "a.zb.c", "a.zb.c.z01", "a.zb.c.zip"},
      {"a", "a", "a.z01", "a.zip"},
      {"d/.zip", "d/", "d/.z01", "d/.zip"},
  };
  for (const Case& c : cases) {
    VolumeNames names = volume_names_for(c.path);
    EXPECT_EQ(names.base, c.base) << c.path;
    EXPECT_EQ(names.numbered(1), c.first) << c.path;
    EXPECT_EQ(names.last(), c.last) << c.path;
  }
}

TEST(VolumeNames, ExtensionMarksVolumePaths) {
  struct Case {
    const char* path;
    bool volume;
  };
  // A single digit after .z, other letters or a longer suffix such as .zipx do not count, nor does
  // a bare .zip with nothing before it, although volume_names_for still strips it from d/.zip
  // above.
  const Case cases[] = {
      {"a.zip", true},   {"a.ZIP", true},   {"a.z01", true},  {"a.Z99", true},
      {"a.z100", true},  {"a.zip/.", true}, {"a.zap", false}, {"a.zst/", false},
      {"a.zxp", false},  {"a.z0x", false},  {"a.z1", false},  {"a.zipx", false},
      {"a.jar", false},  {"a", false},      {".zip", false},  {"dir.zip/a", false},
      {"..", false},
  };
  for (const Case& c : cases) EXPECT_EQ(has_volume_extension(c.path), c.volume) << c.path;
}

// The paths of the volumes found.
std::vector<std::string> paths_of(const std::vector<FoundVolume>& found) {
  std::vector<std::string> paths;
  for (const FoundVolume& v : found) paths.push_back(v.path);
  return paths;
}

TEST(FindVolumes, StopsAtTheFirstGapButStillFindsTheLastVolume) {
  quorbit::test::TempDir dir;
  // a.z03 is missing, so a.z04 is never reached, yet a.zip is listed after a.z02.
  for (const char* n : {"a.z01", "a.z02", "a.z04", "a.zip"}) quorbit::test::write_file(dir.file(n), "x");
  EXPECT_EQ(paths_of(find_volumes(volume_names_for(dir.file("a.zip")))),
            (std::vector<std::string>{dir.file("a.z01"), dir.file("a.z02"), dir.file("a.zip")}));
}

TEST(FindVolumes, SearchesPastTwoDigits) {
  quorbit::test::TempDir dir;
  std::vector<std::string> expected;
  for (unsigned n = 1; n <= 100; ++n) {
    // Names come from numbered, so the hundredth file is a.z100.
    VolumeNames names{.base = dir.file("a")};
    std::string name = names.numbered(n);
    quorbit::test::write_file(name, "");
    expected.push_back(name);
  }
  // Nothing else exists: no last volume is listed.
  EXPECT_EQ(paths_of(find_volumes(volume_names_for(dir.file("a.z01")))), expected);
  // With no files at all for b, nothing is found.
  EXPECT_TRUE(find_volumes(volume_names_for(dir.file("b.zip"))).empty());
}

}  // namespace
}  // namespace quorbit::zip
