// Fuzz entry: opens and lists an archive made of arbitrary bytes, as a single
// file, as a lone last volume and as a two-volume set split where the input
// says.
//
// Input: two bytes (little-endian) choosing the split point, then the bytes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "support.h"
#include "zip/archive.h"

namespace quorbit::fuzz {

namespace open_archive_detail {

// Every error must carry a message a user can read.
inline int check_error(const error::Error& e) {
  QUORBIT_FUZZ_CHECK(!e.message().empty() || !e.causes().empty(), "error without any text");
  return 0;
}

inline int list(const std::string& path) {
  auto archive = zip::ZipArchive::open(path);
  if (!archive) return check_error(archive.error());

  const auto& headers = archive->headers();
  for (size_t i = 0; i < headers.size(); ++i) {
    auto entry = archive->get_zip_file(headers[i]);
    if (!entry) {
      check_error(entry.error());
      continue;
    }
    (void)entry->name();
    (void)entry->comments();
    auto start = entry->data_start();
    auto end = entry->data_end();
    if (start) {
      QUORBIT_FUZZ_CHECK(*start >= entry->local_header_offset(), "data starts before its header");
    }
    if (start && end) {
      QUORBIT_FUZZ_CHECK(*end >= *start, "data ends before it starts");
    }
    auto raw = archive->by_index_raw(i);
    QUORBIT_FUZZ_CHECK(raw.has_value() || !raw.error().message().empty(), "silent by_index_raw failure");
  }
  // One past the last entry is refused, not read.
  QUORBIT_FUZZ_CHECK(!archive->by_index_raw(headers.size()).has_value(), "index past the end accepted");
  (void)archive->info().true_total_entries();
  return 0;
}

}  // namespace open_archive_detail

inline int open_archive(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const size_t choice = static_cast<size_t>(data[0]) | static_cast<size_t>(data[1]) << 8;
  const std::string bytes = bytes_of(data + 2, size - 2);
  const std::string dir = ScratchDir::get().fresh("open");

  // A name without a volume extension: the single-file road.
  write_file(dir + "/x.dat", bytes);
  open_archive_detail::list(dir + "/x.dat");
  ::unlink((dir + "/x.dat").c_str());

  // The ".zip" name alone: a set of one volume.
  write_file(dir + "/x.zip", bytes);
  open_archive_detail::list(dir + "/x.zip");

  // Two volumes, through either name.
  const size_t split = choice % (bytes.size() + 1);
  write_file(dir + "/x.z01", std::string_view(bytes).substr(0, split));
  write_file(dir + "/x.zip", std::string_view(bytes).substr(split));
  open_archive_detail::list(dir + "/x.zip");
  open_archive_detail::list(dir + "/x.z01");
  return 0;
}

}  // namespace quorbit::fuzz
