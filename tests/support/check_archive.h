// Verifies an archive with three readers that share no code with this
// project: Python's zipfile (every entry's data against its CRC), `7z t`,
// and bsdtar reading the archive as a stream from standard input, as a pipe
// would deliver it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quorbit::test {

// One entry as zipfile reads it; name and comment are the stored bytes.
struct CheckedEntry {
  std::string name;
  std::string comment;
  uint32_t crc = 0;
  uint16_t method = 0;
  uint64_t compressed_size = 0;
  uint16_t flags = 0;
  std::string data;  // the content, when asked for
};

struct ArchiveCheck {
  bool ok = false;
  std::string message;  // which reader refused the archive, and what it said
  std::vector<CheckedEntry> entries;  // central directory order
  std::string archive_comment;        // stored bytes
};

struct CheckOptions {
  // False skips the bsdtar stream read, which cannot find entries behind
  // leading bytes (a self-extracting layout), nor stored data whose size
  // only a descriptor without signature or with 8-byte sizes gives, nor
  // decrypt bzip2 data.
  bool streaming = true;
  std::optional<std::string> password;  // for encrypted entries
  // The archive is the last volume of a set: only 7z reads those.
  bool volume_set = false;
  // False skips 7z, which finds no archive behind a stub of many megabytes.
  bool seven_zip = true;
  bool with_data = false;  // fill in each entry's content
  // 7z must not even warn. It warns, yet passes, about layouts it reads but
  // does not expect: a stub before the archive, 8-byte sizes in a data
  // descriptor.
  bool no_7z_warnings = false;
};

// Bytes as lowercase hex digits, and back ("-" stands for no bytes), as the
// checker's script takes and prints them.
std::string to_hex(const std::string& bytes);
std::string from_hex(const std::string& hex);

// Use as: auto check = check_archive(path); EXPECT_TRUE(check.ok) << check.message;
ArchiveCheck check_archive(const std::string& path, const CheckOptions& options = {});

// The bytes of one entry's local record, split where the central directory's
// sizes say: local header with name and extra field, the stored data, and
// what follows up to the next local header or the central directory (the
// data descriptor, when there is one).
struct LocalRecord {
  std::string header;
  std::string data;
  std::string trailer;
  std::string whole() const { return header + data + trailer; }
};

// Every entry's local record, in central directory order, found by zipfile.
std::vector<LocalRecord> local_records(const std::string& path);

}  // namespace quorbit::test
