// Temporary directories removed with their contents when the object ends,
// and whole-file reads and writes. Needs no GoogleTest: the fuzz targets
// build this file too. Failures throw std::runtime_error.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorbit::test {

// A fresh directory under $TMPDIR (or /tmp), or under `base`.
class TempDir {
 public:
  TempDir();
  explicit TempDir(const std::string& base);
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string file(std::string_view name) const { return path_ + "/" + std::string(name); }

 private:
  std::string path_;
};

// A fresh directory on another file system than `here` (under /dev/shm),
// for a rename that must fail; `path` is empty when there is none.
struct OtherFileSystemDir {
  explicit OtherFileSystemDir(const std::string& here);
  std::string path;

 private:
  std::optional<TempDir> dir_;
};

std::string read_file(const std::string& path);
void write_file(const std::string& path, std::string_view bytes);
// Names in a directory, sorted, without "." and "..".
std::vector<std::string> list_dir(const std::string& path);

// Whether `name` is one the command gives its temporary files: ".tmp" and
// six ASCII letters or digits.
bool is_temp_name(std::string_view name);

}  // namespace quorbit::test
