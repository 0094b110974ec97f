#include "support/archives.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <stdexcept>
#include <string_view>

#include "support/process.h"

namespace quorbit::test {

namespace {

const char* const kFixtures[] = {
    "stored",     "deflated",        "bzip2",        "lzma",         "example",
    "no-comments", "zip64-count",    "zip64-size",   "descriptors",  "directories",
    "duplicates", "non-utf8",        "unicode",      "multiline",    "markers",
    "leading-junk", "trailing-junk", "nested-zip-last", "7z",        "7z-commented",
    "bsdtar",     "bsdtar-commented", "bsdtar-zip64", "volume-set", "joined",   "joined-zip64",
    "joined-landing", "joined-zip64-beside",
};

std::string script_path() { return std::string(QUORBIT_SOURCE_DIR) + "/tests/support/fixtures.py"; }

}  // namespace

std::vector<std::string> listable_fixtures() {
  return std::vector<std::string>(std::begin(kFixtures), std::end(kFixtures));
}

std::vector<std::string> verifiable_fixtures() {
  std::vector<std::string> names;
  for (const char* name : kFixtures) {
    if (std::string_view(name) != "volume-set") names.emplace_back(name);
  }
  return names;
}

std::string find_program(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string dirs = path && *path ? path : "/usr/local/bin:/usr/bin:/bin";
  size_t start = 0;
  while (start <= dirs.size()) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    std::string candidate = dirs.substr(start, end - start) + "/" + name;
    if (end > start && ::access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  throw std::runtime_error(name + " not found on PATH");
}

std::string run_fixture_script(const std::vector<std::string>& args) {
  static const std::string python = find_program("python3");
  std::vector<std::string> argv = {python, script_path()};
  argv.insert(argv.end(), args.begin(), args.end());
  RunResult r = run_program(argv);
  if (r.status != 0) {
    std::string what = "fixtures.py";
    for (const auto& a : args) what += " " + a;
    throw std::runtime_error(what + " failed (status " + std::to_string(r.status) + "): " + r.err);
  }
  return r.out;
}

namespace {

// Each fixture is built once per test process, as f.zip (with companions
// such as f.z01) in a directory of its own, and copied from there: many tests
// build the same few, and the builder's start-up dominates. The cache is
// removed when the process ends.
const std::string& built_fixture(const std::string& name) {
  static const TempDir cache;
  static std::map<std::string, std::string> built;
  auto it = built.find(name);
  if (it == built.end()) {
    const std::string dir = cache.file(name);
    if (::mkdir(dir.c_str(), 0700) != 0) throw std::runtime_error("cannot create " + dir);
    run_fixture_script({"build", name, dir + "/f.zip"});
    it = built.emplace(name, dir).first;
  }
  return it->second;
}

}  // namespace

void make_fixture_at(const std::string& path, const std::string& name) {
  const std::string& dir = built_fixture(name);
  // Companions take the archive's name without ".zip", as the builder names them.
  const std::string base = path.ends_with(".zip") ? path.substr(0, path.size() - 4) : path;
  for (const std::string& file : list_dir(dir))
    write_file(file == "f.zip" ? path : base + file.substr(1), read_file(dir + "/" + file));
}

std::string make_fixture(const TempDir& dir, const std::string& name) {
  std::string path = dir.file(name + ".zip");
  make_fixture_at(path, name);
  return path;
}

void make_many_at(const std::string& path, size_t count) {
  run_fixture_script({"many", path, std::to_string(count)});
}

std::string expected_listing(const std::string& path) { return run_fixture_script({"listing", path}); }

uint16_t get_u16(const std::string& bytes, size_t pos) {
  return static_cast<uint16_t>(static_cast<uint8_t>(bytes.at(pos)) |
                               static_cast<uint8_t>(bytes.at(pos + 1)) << 8);
}

uint32_t get_u32(const std::string& bytes, size_t pos) {
  return get_u16(bytes, pos) | static_cast<uint32_t>(get_u16(bytes, pos + 2)) << 16;
}

uint64_t get_u64(const std::string& bytes, size_t pos) {
  return get_u32(bytes, pos) | static_cast<uint64_t>(get_u32(bytes, pos + 4)) << 32;
}

void put_u16(std::string& bytes, size_t pos, uint16_t value) {
  bytes.at(pos) = static_cast<char>(value & 0xFF);
  bytes.at(pos + 1) = static_cast<char>(value >> 8);
}

void put_u32(std::string& bytes, size_t pos, uint32_t value) {
  put_u16(bytes, pos, static_cast<uint16_t>(value));
  put_u16(bytes, pos + 2, static_cast<uint16_t>(value >> 16));
}

void put_u64(std::string& bytes, size_t pos, uint64_t value) {
  put_u32(bytes, pos, static_cast<uint32_t>(value));
  put_u32(bytes, pos + 4, static_cast<uint32_t>(value >> 32));
}

EndRecord find_end_record(const std::string& bytes) {
  size_t pos = bytes.rfind(std::string_view("PK\x05\x06", 4));
  if (pos == std::string::npos || pos + 22 > bytes.size())
    throw std::runtime_error("no end of central directory record");
  return EndRecord{.pos = pos,
                   .entries = get_u16(bytes, pos + 8),
                   .cd_size = get_u32(bytes, pos + 12),
                   .cd_offset = get_u32(bytes, pos + 16),
                   .comment_length = get_u16(bytes, pos + 20)};
}

}  // namespace quorbit::test
