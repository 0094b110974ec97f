// Verifies an archive with three readers that share no code with this
// project: Python's zipfile (every entry's data against its CRC), `7z t`,
// and bsdtar reading the archive as a stream from standard input, as a pipe
// would deliver it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quorbit::test {

// One entry as zipfile reads it; name and comment are the stored bytes.
struct CheckedEntry {
  std::string name;
  std::string comment;
  uint32_t crc = 0;
};

struct ArchiveCheck {
  bool ok = false;
  std::string message;  // which reader refused the archive, and what it said
  std::vector<CheckedEntry> entries;  // central directory order
  std::string archive_comment;        // stored bytes
};

// Use as: auto check = check_archive(path); EXPECT_TRUE(check.ok) << check.message;
// `streaming` false skips the bsdtar stream read, which cannot find entries
// behind leading bytes (a self-extracting layout).
ArchiveCheck check_archive(const std::string& path, bool streaming = true);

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
