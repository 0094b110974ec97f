/*
 * Manages throwaway directories and small file helpers for the tests. TempDir makes a unique
 * directory under TMPDIR or /tmp. When destroyed, it first gives back owner permissions a test
 * removed and then deletes the whole tree. OtherFileSystemDir makes a directory under /dev/shm
 * only when that lies on a different device from a given path. The free functions read and write
 * whole files, list names in sorted order, and recognise the command's temporary file names.
 */
#include "support/temp_dir.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace quorbit::test {

namespace {

std::string tmp_base() {
  const char* base = std::getenv("TMPDIR");
  // An unset or empty TMPDIR both fall back to /tmp.
  return base && *base ? base : "/tmp";
}

}  // namespace

TempDir::TempDir() : TempDir(tmp_base()) {}

TempDir::TempDir(const std::string& base) {
  std::string pattern = base + "/quorbit-test-XXXXXX";
  // mkdtemp replaces the XXXXXX in the buffer itself, so pattern then holds the created path.
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed in " + base);
  path_ = pattern;
}

TempDir::~TempDir() {
  // Every error goes into ec, so the destructor never throws; a failed removal leaves the
  // directory behind silently.
  std::error_code ec;
  // Restore permissions a test may have taken away, so removal succeeds.
  for (auto it = std::filesystem::recursive_directory_iterator(
           path_, std::filesystem::directory_options::skip_permission_denied, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    // Symlinked directories are skipped, so permissions outside the tree are never changed.
    if (it->is_directory(ec) && !it->is_symlink(ec))
      std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add, ec);
  }
  // The root itself is not visited by the iterator, so it gets its owner permissions back here.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(path_, ec);
}

OtherFileSystemDir::OtherFileSystemDir(const std::string& here) {
  struct stat a{}, b{};
  // When either stat fails or both paths share a device, no directory is made and path stays as it
  // was.
  if (::stat(here.c_str(), &a) != 0 || ::stat("/dev/shm", &b) != 0 || a.st_dev == b.st_dev) return;
  path = dir_.emplace("/dev/shm").path();
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void write_file(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) throw std::runtime_error("cannot write " + path);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::vector<std::string> list_dir(const std::string& path) {
  std::vector<std::string> names;
  if (DIR* d = ::opendir(path.c_str())) {
    while (dirent* e = ::readdir(d)) {
      std::string n = e->d_name;
      if (n != "." && n != "..") names.push_back(n);
    }
    ::closedir(d);
  }
  // Sorted so listings compare equal whatever order readdir yields; a directory that cannot be
  // opened gives an empty list.
  std::sort(names.begin(), names.end());
  return names;
}

bool is_temp_name(std::string_view name) {
  // Exactly ten characters: ".tmp" followed by six letters or digits, as in ".tmpA1b2C3".
  if (name.size() != 10 || !name.starts_with(".tmp")) return false;
  for (char c : name.substr(4))
    if (!std::isalnum(static_cast<unsigned char>(c))) return false;
  return true;
}

}  // namespace quorbit::test
