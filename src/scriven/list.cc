#include "scriven/list.h"

#include <unistd.h>

#include <cstdint>
#include <cstring>

#include "platform/file.h"
#include "platform/output.h"
#include "utils/debug_str.h"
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

// Appends UTF-8 `text` with every control character other than tab and line
// feed (C0, DEL and C1) written as \u{hex}, so that a terminal shows the
// escape sequences an archive may carry instead of obeying them.
void append_visible(std::string& chunk, std::string_view text) {
  size_t plain = 0;  // start of the bytes not yet appended
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    char32_t control;
    size_t length = 1;
    if ((c < 0x20 && c != '\t' && c != '\n') || c == 0x7F) {
      control = c;
    } else if (c == 0xC2 && i + 1 < text.size() &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
      // U+0080..U+009F; the next byte of valid UTF-8 is at least 0x80.
      control = static_cast<unsigned char>(text[i + 1]);
      length = 2;
    } else {
      continue;
    }
    chunk.append(text.substr(plain, i - plain));
    utils::append_unicode_escape(chunk, control);
    i += length - 1;
    plain = i + 1;
  }
  chunk.append(text.substr(plain));
}

// Appends stored bytes as text and a line feed: valid UTF-8 as it stands,
// anything else with U+FFFD for each invalid sequence; for a terminal with
// its control characters made visible. A comment gets a backslash before
// each line that would read back as a name, marker or renaming line.
void append_line(std::string& chunk, std::string_view bytes, bool terminal, bool comment) {
  std::string lossy;
  std::string_view text = bytes;
  if (!is_ascii(bytes) && !utils::is_utf8(bytes)) text = lossy = utils::utf8_lossy(bytes);
  auto append = [&](std::string_view part) {
    if (terminal) {
      append_visible(chunk, part);
    } else {
      chunk.append(part);
    }
  };
  if (comment) {
    for_each_listed_piece(text, append);
  } else {
    append(text);
  }
  chunk.push_back('\n');
}

}  // namespace

error::Result<void> list_comments(const std::string& path) {
  QUORBIT_TRY_ASSIGN(zip::ZipArchive archive, zip::ZipArchive::open(path));
  platform::Output out(STDOUT_FILENO);
  // A listing for a file or a pipe is the stored text exactly, for editing;
  // one for reading on a terminal must not let the archive drive it.
  const bool terminal = platform::is_terminal(STDOUT_FILENO);
  std::string chunk;
  chunk.reserve(kChunk + 256);

  // Names and comments are read in place from the central directory the
  // archive holds: no record is decoded, nothing of a local header is read.
  const size_t count = archive.entry_count();
  for (size_t i = 0; i < count; ++i) {
    const zip::StoredRecord record = archive.stored_record(i);
    chunk.append("@ ");
    append_line(chunk, record.file_name, terminal, false);
    if (!record.file_comment.empty()) append_line(chunk, record.file_comment, terminal, true);
    chunk.append(kCommentAboveMarker);
    chunk.push_back('\n');
    if (chunk.size() >= kChunk) {
      QUORBIT_TRY(out.write(chunk));
      chunk.clear();
    }
  }

  chunk.append(kZipCommentMarker);
  chunk.push_back('\n');
  const std::string& comment = archive.info().comment_bytes;
  if (!comment.empty()) append_line(chunk, comment, terminal, true);
  QUORBIT_TRY(out.write(chunk));
  return out.flush();
}

}  // namespace quorbit::scriven
