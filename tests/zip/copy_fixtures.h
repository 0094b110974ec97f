// Archives made byte by byte for the writer and copy tests, with real CRC-32
// values so independent tools accept them, plus checks through those tools.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "support/archives.h"
#include "support/process.h"
#include "zip/bytes.h"

namespace quorbit::zip::copytest {

inline std::string u16le(uint16_t v) {
  std::string s;
  put_u16(s, v);
  return s;
}
inline std::string u32le(uint32_t v) {
  std::string s;
  put_u32(s, v);
  return s;
}
inline std::string u64le(uint64_t v) {
  std::string s;
  put_u64(s, v);
  return s;
}

inline uint32_t crc_of(const std::string& data) {
  return static_cast<uint32_t>(
      ::crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
}

enum class Descriptor { None, Signed, Unsigned, SignedWide, UnsignedWide };

struct Entry {
  std::string name;
  std::string data;  // stored (method 0) unless `method` says otherwise
  std::string comment;
  uint16_t method = 0;
  Descriptor descriptor = Descriptor::None;
  std::string local_extra;
  std::string central_extra;
  std::optional<uint32_t> central_size;  // a size the directory claims instead
};

inline std::string descriptor_bytes(Descriptor form, uint32_t crc, uint64_t size) {
  switch (form) {
    case Descriptor::None: return "";
    case Descriptor::Signed: return u32le(0x08074b50) + u32le(crc) + u32le(uint32_t(size)) + u32le(uint32_t(size));
    case Descriptor::Unsigned: return u32le(crc) + u32le(uint32_t(size)) + u32le(uint32_t(size));
    case Descriptor::SignedWide: return u32le(0x08074b50) + u32le(crc) + u64le(size) + u64le(size);
    case Descriptor::UnsignedWide: return u32le(crc) + u64le(size) + u64le(size);
  }
  return "";
}

// The bytes of one entry as stored: local header, name, extra, data and
// data descriptor.
inline std::string local_record(const Entry& e) {
  const bool deferred = e.descriptor != Descriptor::None;
  const uint32_t crc = crc_of(e.data);
  const auto size = static_cast<uint32_t>(e.data.size());
  std::string s = u32le(0x04034b50) + u16le(20) + u16le(deferred ? 8 : 0) + u16le(e.method) +
                  u16le(0x6000) + u16le(0x5821) + u32le(deferred ? 0 : crc) +
                  u32le(deferred ? 0 : size) + u32le(deferred ? 0 : size) +
                  u16le(uint16_t(e.name.size())) + u16le(uint16_t(e.local_extra.size()));
  return s + e.name + e.local_extra + e.data + descriptor_bytes(e.descriptor, crc, e.data.size());
}

inline std::string central_record(const Entry& e, uint32_t offset, uint16_t disk) {
  const bool deferred = e.descriptor != Descriptor::None;
  const auto size = e.central_size.value_or(static_cast<uint32_t>(e.data.size()));
  std::string s = u32le(0x02014b50) + u16le(0x031E) + u16le(20) + u16le(deferred ? 8 : 0) +
                  u16le(e.method) + u16le(0x6000) + u16le(0x5821) + u32le(crc_of(e.data)) +
                  u32le(size) + u32le(size) + u16le(uint16_t(e.name.size())) +
                  u16le(uint16_t(e.central_extra.size())) + u16le(uint16_t(e.comment.size())) +
                  u16le(disk) + u16le(0) + u32le(0x81A40000) + u32le(offset);
  return s + e.name + e.central_extra + e.comment;
}

struct Built {
  std::vector<std::string> volumes;  // one for a single archive; the last holds the directory
  std::vector<std::string> records;  // each entry's local record
  std::string entries;               // all local records back to back, after the prefix
};

// Lays out `prefix`, the entries and the directory. With `split_at` set,
// the bytes up to that position (counting from the first entry) form the
// first volume of a two-volume set, and offsets count within each volume.
inline Built build(const std::vector<Entry>& entries, const std::string& comment = "",
                   const std::string& prefix = "", size_t split_at = 0) {
  Built b;
  std::vector<uint64_t> offsets;
  for (const Entry& e : entries) {
    offsets.push_back(prefix.size() + b.entries.size());
    b.records.push_back(local_record(e));
    b.entries += b.records.back();
  }
  std::string all = prefix + b.entries;
  const uint64_t first_len = split_at ? prefix.size() + split_at : 0;
  std::string directory;
  for (size_t i = 0; i < entries.size(); ++i) {
    const bool second = split_at && offsets[i] >= first_len;
    directory += central_record(entries[i], uint32_t(second ? offsets[i] - first_len : offsets[i]),
                                second ? 1 : 0);
  }
  const uint16_t disk = split_at ? 1 : 0;
  const uint64_t dir_offset = all.size() - first_len;
  const auto count = uint16_t(entries.size());
  all += directory + u32le(0x06054b50) + u16le(disk) + u16le(disk) + u16le(count) + u16le(count) +
         u32le(uint32_t(directory.size())) + u32le(uint32_t(dir_offset)) +
         u16le(uint16_t(comment.size())) + comment;
  if (split_at) {
    b.volumes = {all.substr(0, first_len), all.substr(first_len)};
  } else {
    b.volumes = {all};
  }
  return b;
}

// Python's zipfile reads every entry and checks its CRC-32; prints the
// names and comments so tests can compare them.
inline test::RunResult python_check(const std::string& path) {
  return test::run_program(
      {test::find_program("python3"), "-c",
       "import sys, zipfile\n"
       "z = zipfile.ZipFile(sys.argv[1])\n"
       "bad = z.testzip()\n"
       "assert bad is None, bad\n"
       "for i in z.infolist(): print(i.filename, i.comment.decode('latin-1'), sep='|')\n"
       "print('#', z.comment.decode('latin-1'))\n",
       path});
}

inline test::RunResult seven_zip_check(const std::string& path) {
  return test::run_program({test::find_program("7z"), "t", path});
}

}  // namespace quorbit::zip::copytest
