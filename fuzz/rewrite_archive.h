// Fuzz entry: the whole write run on an archive made of arbitrary bytes, with
// a fixed input that changes only the archive comment.
//
// When the run succeeds, the new archive opens, lists the same entries with
// the same comments, carries the new archive comment, and holds each entry's
// local record (header, name, extra field, data) byte for byte as the source
// did. When it fails, every file is as it was. Either way no temporary file
// is left behind.
//
// Input: one byte whose low bit asks for a two-volume set, two bytes
// (little-endian) choosing the split point, then the bytes.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>

#include "scriven/listing_grammar.h"
#include "scriven/rewrite.h"
#include "support.h"
#include "support/listing.h"
#include "zip/archive.h"

namespace quorbit::fuzz {

namespace rewrite_detail {

inline constexpr std::string_view kNewComment = "comment set by the fuzzer";

inline const scriven::CommentMap& comment_map() {
  static const scriven::CommentMap map = [] {
    auto parsed = scriven::parse_comment_map(
        {std::string(test::kBelowLine), std::string(kNewComment)});
    if (!parsed) fail("the fixed comment input does not parse");
    return std::move(*parsed);
  }();
  return map;
}

// What the source listed for one entry.
struct SourceEntry {
  std::string name;
  std::string comment;
  uint32_t disk = 0;
  uint64_t offset = 0;
  uint64_t compressed = 0;
};

inline std::map<std::string, std::string> snapshot(const std::string& dir) {
  std::map<std::string, std::string> files;
  for (const std::string& name : list_dir(dir)) files[name] = read_file(dir + "/" + name);
  return files;
}

inline bool has_temp_file(const std::string& dir) {
  auto names = list_dir(dir);
  return std::any_of(names.begin(), names.end(), [](const std::string& n) { return n.starts_with(".tmp"); });
}

// The local record (fixed header, name, extra field, data) that starts at
// `pos` in `bytes`, or nullopt when it does not fit.
inline std::optional<std::string_view> local_record(std::string_view bytes, uint64_t pos,
                                                    uint64_t compressed) {
  if (pos > bytes.size() || bytes.size() - pos < 30) return std::nullopt;
  auto u16 = [&](uint64_t at) {
    return static_cast<uint64_t>(static_cast<uint8_t>(bytes[at])) |
           static_cast<uint64_t>(static_cast<uint8_t>(bytes[at + 1])) << 8;
  };
  const uint64_t head = 30 + u16(pos + 26) + u16(pos + 28);
  if (bytes.size() - pos < head || bytes.size() - pos - head < compressed) return std::nullopt;
  return bytes.substr(pos, head + compressed);
}

}  // namespace rewrite_detail

inline int rewrite_archive(const uint8_t* data, size_t size) {
  using namespace rewrite_detail;
  if (size < 3) return 0;
  const bool two_volumes = data[0] & 1;
  const size_t choice = static_cast<size_t>(data[1]) | static_cast<size_t>(data[2]) << 8;
  const std::string bytes = bytes_of(data + 3, size - 3);
  const std::string dir = ScratchDir::get().fresh("rewrite");
  const std::string path = dir + "/x.zip";

  size_t split = 0;
  if (two_volumes) {
    split = choice % (bytes.size() + 1);
    write_file(dir + "/x.z01", std::string_view(bytes).substr(0, split));
  }
  write_file(path, std::string_view(bytes).substr(split));
  const auto before = snapshot(dir);

  // The listing of the source, taken the way the run itself opens it.
  std::vector<SourceEntry> source;
  std::string source_comment;
  {
    auto archive = zip::ZipArchive::open(path);
    if (archive) {
      source_comment = archive->info().comment_bytes;
      for (const auto& h : archive->headers()) {
        uint32_t disk = h.disk_number_start;
        if (disk == 0xFFFF && h.zip64 && h.zip64->disk_start) disk = *h.zip64->disk_start;
        source.push_back({h.file_name, h.file_comment, disk, h.true_local_header_offset(),
                          h.true_compressed_size()});
      }
    }
  }

  bool succeeded = false;
  {
    // A failed rename leaves the temporary file to the error until it is
    // released, so the directory is looked at only after that.
    auto result = scriven::rewrite_archive(path, dir, comment_map());
    succeeded = result.has_value();
    if (!succeeded) {
      QUORBIT_FUZZ_CHECK(!result.error().message().empty() || !result.error().causes().empty(),
                         "failure without any text");
    }
  }
  QUORBIT_FUZZ_CHECK(!has_temp_file(dir), succeeded ? "after success" : "after failure");
  if (!succeeded) {
    QUORBIT_FUZZ_CHECK(snapshot(dir) == before, "a failed run changed the files");
    return 0;
  }

  // Only the last volume is replaced.
  if (two_volumes) {
    QUORBIT_FUZZ_CHECK(read_file(dir + "/x.z01") == before.at("x.z01"), "first volume changed");
    ::unlink((dir + "/x.z01").c_str());
  }
  const std::string written = read_file(path);
  auto reopened = zip::ZipArchive::open(path);
  QUORBIT_FUZZ_CHECK(reopened.has_value(), "the new archive does not open: " + reopened.error().message());
  QUORBIT_FUZZ_CHECK(reopened->info().comment_bytes == kNewComment, "archive comment not set");
  const auto& headers = reopened->headers();
  QUORBIT_FUZZ_CHECK(headers.size() == source.size(), "entry count changed");

  // Where a source record may lie in the volumes laid end to end: by its
  // volume number, or in the last volume when the set is read as one file.
  const std::string joined = two_volumes ? bytes : before.at("x.zip");
  const uint64_t last_start = split;
  for (size_t i = 0; i < headers.size(); ++i) {
    const SourceEntry& s = source[i];
    const auto& h = headers[i];
    const std::string at = " (entry " + std::to_string(i) + ")";
    QUORBIT_FUZZ_CHECK(h.file_name == s.name, "entry name changed" + at);
    QUORBIT_FUZZ_CHECK(h.file_comment == s.comment, "entry comment changed" + at);
    QUORBIT_FUZZ_CHECK(h.true_compressed_size() == s.compressed, "compressed size changed" + at);

    std::vector<uint64_t> candidates = {last_start + s.offset};
    if (two_volumes && s.disk == 0) candidates.push_back(s.offset);
    bool matched = false;
    for (uint64_t pos : candidates) {
      auto old_record = local_record(joined, pos, s.compressed);
      if (!old_record) continue;
      const uint64_t new_pos = h.true_local_header_offset();
      if (new_pos > written.size() || written.size() - new_pos < old_record->size()) continue;
      if (std::string_view(written).substr(new_pos, old_record->size()) == *old_record) matched = true;
    }
    QUORBIT_FUZZ_CHECK(matched, "local record not copied as stored" + at);
  }
  return 0;
}

}  // namespace quorbit::fuzz
