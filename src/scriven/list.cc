#include "scriven/list.h"

#include <unistd.h>

#include <cstdint>
#include <cstring>

#include "platform/output.h"
#include "utils/text.h"
#include "zip/archive.h"

namespace quorbit::scriven {

namespace {

// Listing text is gathered in chunks of about this size before it is handed
// to the output, so each name or comment costs one append.
constexpr size_t kChunk = 1 << 20;

bool is_ascii(std::string_view bytes) {
  const char* p = bytes.data();
  size_t n = bytes.size();
  uint64_t high = 0;
  for (; n >= 8; p += 8, n -= 8) {
    uint64_t word;
    std::memcpy(&word, p, 8);
    high |= word;
  }
  for (; n > 0; ++p, --n) high |= static_cast<unsigned char>(*p);
  return (high & 0x8080808080808080ull) == 0;
}

// Appends stored bytes as text and a line feed: valid UTF-8 as it stands,
// anything else with U+FFFD for each invalid sequence.
void append_line(std::string& chunk, std::string_view bytes) {
  if (is_ascii(bytes) || utils::is_utf8(bytes)) {
    chunk.append(bytes);
  } else {
    chunk.append(utils::utf8_lossy(bytes));
  }
  chunk.push_back('\n');
}

}  // namespace

error::Result<void> list_comments(const std::string& path) {
  QUORBIT_TRY_ASSIGN(zip::ZipArchive archive, zip::ZipArchive::open(path));
  platform::Output out(STDOUT_FILENO);
  std::string chunk;
  chunk.reserve(kChunk + 256);

  // Names and comments are read in place from the central directory the
  // archive holds: no record is decoded, nothing of a local header is read.
  const size_t count = archive.entry_count();
  for (size_t i = 0; i < count; ++i) {
    const zip::StoredRecord record = archive.stored_record(i);
    chunk.append("@ ");
    append_line(chunk, record.file_name);
    if (!record.file_comment.empty()) append_line(chunk, record.file_comment);
    chunk.append(kCommentAboveMarker);
    chunk.push_back('\n');
    if (chunk.size() >= kChunk) {
      QUORBIT_TRY(out.write(chunk));
      chunk.clear();
    }
  }

  chunk.append(kZipCommentMarker);
  chunk.push_back('\n');
  const std::string& comment = archive.info().comment;
  if (!comment.empty()) {
    chunk.append(comment);
    chunk.push_back('\n');
  }
  QUORBIT_TRY(out.write(chunk));
  return out.flush();
}

}  // namespace quorbit::scriven
