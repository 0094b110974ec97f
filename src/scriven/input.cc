#include "scriven/input.h"

#include <algorithm>
#include <bit>

#include <unistd.h>

#include "platform/file.h"
#include "platform/memory.h"


#include "error/scriven_error.h"
#include "scriven/format.h"
#include "utils/debug_str.h"
#include "utils/log/log.h"
#include "utils/text.h"

namespace quorbit::scriven {

namespace {

constexpr const char* kTarget = "quorbit::scriven";

constexpr size_t kReadChunk = 64 * 1024;
// The most reserved for the input before any of it has arrived: a file may
// claim any size, and the buffer grows geometrically with what is read.
constexpr size_t kFirstReserve = 4 * 1024 * 1024;
// A block end not yet known.
constexpr size_t kNoEnd = std::string_view::npos;

using error::Error;
using error::IoError;
using error::IoResult;
using error::Result;
using error::ScrivenError;

IoError not_utf8() { return IoError::invalid_data("stream did not contain valid UTF-8"); }

// The characters with the Unicode White_Space property.
bool is_white_space(char32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
         cp == 0x205F || cp == 0x3000;
}

bool is_ascii_white_space(char c) { return (c >= 0x09 && c <= 0x0D) || c == 0x20; }

// `text` without white space at its start (when `start`) and at its end.
std::string_view trim_white_space(std::string_view text, bool start) {
  // ASCII white space is cut bytewise; only a non-ASCII character at either
  // edge needs the full decoding below.
  std::string_view cut = text;
  if (start) {
    while (!cut.empty() && is_ascii_white_space(cut.front())) cut.remove_prefix(1);
  }
  while (!cut.empty() && is_ascii_white_space(cut.back())) cut.remove_suffix(1);
  const bool ascii_edges = cut.empty() || (static_cast<unsigned char>(cut.front()) < 0x80 &&
                                           static_cast<unsigned char>(cut.back()) < 0x80);
  if (ascii_edges) return start ? cut : text.substr(0, cut.size());
  size_t first = std::string_view::npos;  // start of the first kept character
  size_t end = 0;                         // end of the last kept character
  size_t pos = 0;
  while (pos < text.size()) {
    size_t at = pos;
    char32_t cp = utils::next_code_point(text, pos);
    if (is_white_space(cp)) continue;
    if (first == std::string_view::npos) first = at;
    end = pos;
  }
  if (first == std::string_view::npos) return {};
  return start ? text.substr(first, end - first) : text.substr(0, end);
}

std::string trim(std::string_view text) { return std::string(trim_white_space(text, true)); }

// Hands out the input one line at a time, each with its line feed.
class LineSource {
 public:
  // `expected` is how many bytes the input is likely to hold, if known.
  explicit LineSource(const ReadSome& read, size_t expected = 0)
      : read_(read), expected_(expected) {
    if (expected > 0) {
      buffer_.reserve(std::min(expected, kFirstReserve) + kReadChunk);
      platform::prefer_huge_pages(buffer_.data(), buffer_.capacity());
    }
  }

  // The next line up to and including its line feed, or up to the end of
  // input; empty once the input has ended.
  IoResult<std::string> next_line() {
    size_t scanned = 0;  // bytes after pos_ known to hold no line feed
    while (true) {
      size_t lf = buffer_.find('\n', pos_ + scanned);
      if (lf != std::string::npos) return take(lf + 1);
      scanned = buffer_.size() - pos_;
      if (ended_) return take(buffer_.size());
      auto more = fill();
      if (!more) return std::unexpected(std::move(more.error()));
    }
  }

  // Everything that is left.
  IoResult<std::string> rest() {
    while (!ended_) {
      auto more = fill();
      if (!more) return std::unexpected(std::move(more.error()));
    }
    if (pos_ == 0) {
      pos_ = buffer_.size();
      return std::move(buffer_);
    }
    return take(buffer_.size());
  }

 private:
  IoResult<void> fill() {
    if (pos_ > 0) {
      buffer_.erase(0, pos_);
      pos_ = 0;
    }
    // Reads into whatever room the buffer has, at least a chunk's worth,
    // without clearing it first.
    const size_t old = buffer_.size();
    if (buffer_.capacity() - old < kReadChunk) grow();
    const size_t room = std::max(kReadChunk, buffer_.capacity() - old);
    IoResult<size_t> got = 0;
    buffer_.resize_and_overwrite(old + room, [&](char* data, size_t) {
      got = read_(std::span<char>(data + old, room));
      return old + (got ? *got : 0);
    });
    if (!got) return std::unexpected(std::move(got.error()));
    if (*got == 0) ended_ = true;
    return {};
  }

  // Makes room in proportion to what has been read: as much again, or, while
  // the input is shorter than expected, up to three times as much but no
  // more than the expected end, so input as long as it claims to be ends
  // up in one buffer of its size after a few moves.
  void grow() {
    const size_t old = buffer_.size();
    size_t want = old + std::max(old, kReadChunk);
    if (expected_ > old) want = std::max(old + kReadChunk, std::min(old * 4, expected_ + kReadChunk));
    std::string bigger;
    bigger.reserve(want);  // from empty, so exactly `want`
    platform::prefer_huge_pages(bigger.data(), bigger.capacity());
    bigger.append(buffer_);
    buffer_.swap(bigger);
  }

  std::string take(size_t end) {
    std::string out = buffer_.substr(pos_, end - pos_);
    pos_ = end;
    return out;
  }

  const ReadSome& read_;
  size_t expected_;  // bytes the input claims to hold; 0 when unknown
  std::string buffer_;
  size_t pos_ = 0;  // start of the unread part of buffer_
  bool ended_ = false;
};

// True when `line` (or the text from its start) names an entry: it begins
// with "@ " and is not the marker that ends an entry block.
bool is_name_line(std::string_view line) {
  return line.starts_with(kNamePrefix) && !line.starts_with(kCommentAboveMarker);
}

// The lines of a text read whole, one at a time, each without its line feed
// and a carriage return before that.
class TextLines {
 public:
  explicit TextLines(std::string_view text) : text_(text) {}

  bool next(std::string_view& line) {
    if (pos_ >= text_.size()) return false;
    const size_t lf = text_.find('\n', pos_);
    if (lf == std::string_view::npos) {
      line = text_.substr(pos_);
      pos_ = text_.size();
      return true;
    }
    line = text_.substr(pos_, lf - pos_);
    if (line.ends_with('\r')) line.remove_suffix(1);
    pos_ = lf + 1;
    return true;
  }

  // Whether the lines view text that the map keeps.
  bool kept() const { return true; }
  // The whole text, and where the next line starts in it.
  std::string_view text() const { return text_; }
  size_t offset() const { return pos_; }

  // How many lines name an entry: a bound on the entry blocks.
  size_t name_lines() const {
    size_t n = 0;
    for (size_t at = 0; at < text_.size();) {
      if (is_name_line(text_.substr(at))) ++n;
      const size_t lf = text_.find('\n', at);
      if (lf == std::string_view::npos) break;
      at = lf + 1;
    }
    return n;
  }

 private:
  std::string_view text_;
  size_t pos_ = 0;
};

// The same for lines already apart.
class ListLines {
 public:
  explicit ListLines(const std::vector<std::string>& lines) : lines_(lines) {}

  bool next(std::string_view& line) {
    if (pos_ >= lines_.size()) return false;
    line = lines_[pos_++];
    return true;
  }

  bool kept() const { return false; }
  std::string_view text() const { return {}; }
  size_t offset() const { return 0; }

  size_t name_lines() const {
    return static_cast<size_t>(std::count_if(lines_.begin(), lines_.end(), is_name_line));
  }

 private:
  const std::vector<std::string>& lines_;
  size_t pos_ = 0;
};

// The whole piped input as one text, which must be UTF-8.
Result<std::string> read_piped(LineSource& source) {
  QUORBIT_TRY_ASSIGN(std::string text, error::lift(source.rest()));
  if (!utils::is_utf8(text)) return std::unexpected(Error(not_utf8()));
  return text;
}

// The terminal's input read line by line into one text: the first line
// without its trailing white space and with a line feed, then every later
// line as read.
Result<std::string> read_from_terminal(LineSource& source) {
  LOG_DEBUG(kTarget, "stdin is terminal");
  QUORBIT_TRY_ASSIGN(std::string first, error::lift(source.next_line()));
  if (!utils::is_utf8(first)) return std::unexpected(Error(not_utf8()));
  if (!first.starts_with(kNamePrefix)) {
    return std::unexpected(
        Error(ScrivenError::invalid_comment_format("first line must start with '@ filename'")));
  }
  std::string text(trim_white_space(first, false));
  text += '\n';
  while (true) {
    QUORBIT_TRY_ASSIGN(std::string line, error::lift(source.next_line()));
    if (line.empty()) break;
    if (!utils::is_utf8(line)) return std::unexpected(Error(not_utf8()));
    text += line;
  }
  return text;
}

// Appends `line` to `out` with "\@" replaced by "@", then "\\" by "\", each
// scan left to right without overlap; true when that changed anything.
bool append_unescaped(std::string& out, std::string_view line) {
  if (line.find('\\') == std::string_view::npos) {
    out += line;
    return false;
  }
  auto replace = [](std::string_view in, char second) {
    std::string result;
    result.reserve(in.size());
    for (size_t i = 0; i < in.size(); ++i) {
      if (in[i] == '\\' && i + 1 < in.size() && in[i + 1] == second) {
        result += second;
        ++i;
      } else {
        result += in[i];
      }
    }
    return result;
  };
  const std::string result = replace(replace(line, '@'), '\\');
  out += result;
  return result != line;
}

Error invalid_arguments(const char* text) { return Error(ScrivenError::invalid_arguments(text)); }

// A block's text from after its name line to the line that ends it, less
// its last line when that is the end marker line (ended by LF or CR LF): the
// comment as the listing printed it. Nothing when the block does not end
// with that line.
std::optional<std::string_view> listed_text(std::string_view block) {
  if (!block.ends_with('\n')) return std::nullopt;
  block.remove_suffix(1);
  if (block.ends_with('\r')) block.remove_suffix(1);
  if (!block.ends_with(kCommentAboveMarker)) return std::nullopt;
  block.remove_suffix(kCommentAboveMarker.size());
  if (!block.empty() && block.back() != '\n') return std::nullopt;
  return block;
}

// Parses into `map`, which keeps the text the lines view when they say so.
template <class Lines>
Result<CommentMap> parse_lines(Lines lines, CommentMap map = {}) {
  // Every entry block starts with a name line, so their number bounds the
  // entries and the index never has to grow.
  map.reserve(lines.name_lines());
  std::string_view current_name;  // empty while no entry block is open
  std::string current_comment;
  std::string_view only_line;     // the block's one comment line, when it has one
  size_t comment_lines = 0;
  bool unescaped = false;         // a comment line changed by un-escaping
  // Where the open block's text starts and ends in the kept text; it ends at
  // the archive marker line, or else at the line that closes the block. A
  // block opened after that marker has no text of its own.
  size_t block_start = 0;
  size_t block_end = kNoEnd;
  bool block_listed = false;
  std::string zip_comment;
  bool in_archive_comment = false;
  // The text after the archive marker, as read; a name line in it opens a
  // block, so the section is then no longer the archive comment alone.
  std::string_view archive_section;
  bool has_archive_section = false;
  // Ends the open block, whose text runs up to `end` at most. Lines that the
  // map keeps are viewed where they are when the comment is one line as it
  // stands; anything else is copied.
  auto close_block = [&](size_t end) {
    if (current_name.empty()) return;
    if (!lines.kept()) {
      map.set_entry(current_name, trim(current_comment));
      return;
    }
    std::optional<std::string_view> listed;
    if (block_listed) {
      const size_t stop = block_end == kNoEnd ? end : block_end;
      listed = listed_text(lines.text().substr(block_start, stop - block_start));
    }
    if (comment_lines == 0) {
      map.set_kept_entry(current_name, {}, listed);
    } else if (comment_lines == 1 && !unescaped) {
      map.set_kept_entry(current_name, trim_white_space(only_line, true), listed);
    } else {
      map.set_kept_entry(current_name, map.keep(trim(current_comment)), listed);
    }
  };

  size_t line_start = lines.offset();
  for (std::string_view line; lines.next(line); line_start = lines.offset()) {
    const InputLine read = classify_line(line);
    using Kind = InputLine::Kind;
    if (read.kind == Kind::kEndMarker || read.kind == Kind::kBlank) continue;
    if (read.kind == Kind::kArchiveMarker) {
      if (!in_archive_comment && lines.kept()) {
        if (!current_name.empty()) block_end = line_start;
        archive_section = lines.text().substr(lines.offset());
        has_archive_section = true;
      }
      in_archive_comment = true;
      continue;
    }
    if (read.kind == Kind::kName) {
      if (read.name.empty())
        return std::unexpected(invalid_arguments("invalid format: @ must be followed by filename"));
      close_block(line_start);
      if (in_archive_comment) has_archive_section = false;
      current_name = read.name;
      map.prefetch(current_name);  // its comment lines are read meanwhile
      current_comment.clear();
      comment_lines = 0;
      unescaped = false;
      block_start = lines.offset();
      block_end = kNoEnd;
      block_listed = !in_archive_comment;
      continue;
    }
    if (read.kind == Kind::kRename) {
      return std::unexpected(invalid_arguments("renaming entries is not supported"));
    }
    if (in_archive_comment) {
      append_unescaped(zip_comment, line);
      zip_comment += '\n';
    } else if (current_name.empty()) {
      return std::unexpected(invalid_arguments("comment line appears before @ filename marker"));
    } else {
      unescaped |= append_unescaped(current_comment, line);
      current_comment += '\n';
      only_line = line;
      ++comment_lines;
    }
  }
  close_block(lines.text().size());
  if (has_archive_section) map.set_archive_section(archive_section);
  if (!zip_comment.empty()) map.set_archive_comment(trim(zip_comment));
  return map;
}

template <class Lines>
std::string debug_of(Lines lines) {
  std::string out = "[";
  for (std::string_view line; lines.next(line);) {
    if (out.size() > 1) out += ", ";
    out += utils::debug_str(line);
  }
  out += "]";
  return out;
}

// Parses the lines with the debug records of the input and the map, and
// refuses an empty map.
template <class Lines>
Result<CommentMap> parse_logged(Lines lines, CommentMap kept = {}) {
  LOG_DEBUG(kTarget, "all_input: ", debug_of(lines));
  QUORBIT_TRY_ASSIGN(CommentMap map, parse_lines(lines, std::move(kept)));
  LOG_DEBUG(kTarget, "comment_map: ", map.debug());
  QUORBIT_TRY(check_comment_map_not_empty(map));
  return map;
}

}  // namespace

InputLine classify_line(std::string_view line) {
  using Kind = InputLine::Kind;
  if (line == kCommentAboveMarker) return {Kind::kEndMarker, {}};
  if (line == kZipCommentMarker) return {Kind::kArchiveMarker, {}};
  if (line.empty()) return {Kind::kBlank, {}};
  if (line.starts_with(kNamePrefix)) {
    std::string_view name = line;
    while (name.starts_with(kNamePrefix)) name.remove_prefix(kNamePrefix.size());
    return {Kind::kName, name};
  }
  if (line.starts_with(kRenamePrefix)) return {Kind::kRename, {}};
  return {Kind::kComment, {}};
}

NameLineReading read_back_name_line(std::string_view name, std::string& buffer) {
  // Most names are plain: neither an "@" nor a "(" to start a prefix or a
  // marker, no line end. They read back as they are, line unbuilt.
  if (!name.empty() && name.front() != kNamePrefix.front() && name.front() != '(' &&
      name.back() != '\r' && name.find('\n') == std::string_view::npos)
    return {1, {InputLine::Kind::kName, name}};
  buffer.assign(kNamePrefix);
  buffer.append(name);
  buffer.push_back('\n');
  // Split as piped input is, the way a listing comes back.
  TextLines lines(buffer);
  std::string_view first;
  lines.next(first);
  size_t count = 1;
  for (std::string_view more; lines.next(more);) ++count;
  return {count, classify_line(first)};
}

ReadSome fd_reader(int fd) {
  return [fd](std::span<char> buf) { return platform::read_some(fd, buf); };
}

void CommentMap::reserve(size_t count) {
  entries_.reserve(count);
  listed_.reserve(count);
  platform::prefer_huge_pages(entries_.data(), entries_.capacity() * sizeof(Entry));
  platform::prefer_huge_pages(listed_.data(), listed_.capacity() * sizeof(listed_[0]));
  if (slots_.size() < 2 * count) rebuild_index(std::bit_ceil(2 * count));
}

namespace {

uint64_t name_hash(std::string_view name) { return std::hash<std::string_view>{}(name); }
uint64_t slot_tag(uint64_t hash) { return hash & 0xFFFFFFFF00000000ull; }
size_t slot_position(uint64_t slot) { return static_cast<size_t>(slot & 0xFFFFFFFF) - 1; }

}  // namespace

size_t CommentMap::slot_of(std::string_view name, uint64_t hash) const {
  const size_t mask = slots_.size() - 1;
  size_t slot = static_cast<size_t>(hash) & mask;
  for (; slots_[slot] != 0; slot = (slot + 1) & mask) {
    if (slot_tag(slots_[slot]) == slot_tag(hash) &&
        entries_[slot_position(slots_[slot])].first == name)
      break;
  }
  return slot;
}

void CommentMap::prefetch(std::string_view name) const {
  if (!slots_.empty()) __builtin_prefetch(&slots_[name_hash(name) & (slots_.size() - 1)]);
}

void CommentMap::rebuild_index(size_t count) {
  std::vector<uint64_t> slots;
  slots.reserve(count);
  platform::prefer_huge_pages(slots.data(), count * sizeof(uint64_t));
  slots.resize(count);
  slots_ = std::move(slots);
  for (size_t i = 0; i < entries_.size(); ++i) {
    const uint64_t hash = name_hash(entries_[i].first);
    slots_[slot_of(entries_[i].first, hash)] = slot_tag(hash) | (i + 1);
  }
}

std::string_view CommentMap::keep(std::string text) {
  kept_->push_back(std::move(text));
  return kept_->back();
}

void CommentMap::set_entry(std::string_view name, std::string_view comment) {
  const std::string_view kept_name = keep(std::string(name));
  set_kept_entry(kept_name, keep(std::string(comment)));
}

void CommentMap::set_kept_entry(std::string_view name, std::string_view comment,
                                std::optional<std::string_view> listed) {
  if (slots_.size() < 2 * (entries_.size() + 1))
    rebuild_index(std::max<size_t>(16, 2 * slots_.size()));
  const uint64_t hash = name_hash(name);
  const size_t slot = slot_of(name, hash);
  if (slots_[slot] != 0) {
    const size_t at = slot_position(slots_[slot]);
    earlier_[at].emplace_back(entries_[at].second, listed_[at]);
    entries_[at].second = comment;
    listed_[at] = listed;
    return;
  }
  entries_.emplace_back(name, comment);
  listed_.push_back(listed);
  slots_[slot] = slot_tag(hash) | entries_.size();
}

size_t CommentMap::block_count(size_t index) const {
  if (earlier_.empty()) return 1;
  auto it = earlier_.find(index);
  return it == earlier_.end() ? 1 : it->second.size() + 1;
}

CommentMap::Block CommentMap::block(size_t index, size_t k) const {
  if (auto it = earlier_.find(index); it != earlier_.end() && k < it->second.size())
    return {&it->second[k].first, it->second[k].second};
  return {&entries_[index].second, listed_[index]};
}

const std::string_view* CommentMap::find(std::string_view name) const {
  auto index = index_of(name);
  return index ? &entries_[*index].second : nullptr;
}

std::optional<size_t> CommentMap::index_of(std::string_view name) const {
  if (slots_.empty()) return std::nullopt;
  const uint64_t held = slots_[slot_of(name, name_hash(name))];
  if (held == 0) return std::nullopt;
  return slot_position(held);
}

std::string CommentMap::debug() const {
  std::string out = "{";
  auto pair = [&](std::string_view key, std::string_view value) {
    if (out.size() > 1) out += ", ";
    out += utils::debug_str(key);
    out += ": ";
    out += utils::debug_str(value);
  };
  for (const auto& [name, comment] : entries_) pair(name, comment);
  if (archive_comment_) pair("ZIP_COMMENT", *archive_comment_);
  out += "}";
  return out;
}

Result<std::vector<std::string>> read_input_lines(const ReadSome& read, bool is_terminal) {
  LineSource source(read);
  QUORBIT_TRY_ASSIGN(const std::string text,
                     is_terminal ? read_from_terminal(source) : read_piped(source));
  std::vector<std::string> lines;
  TextLines text_lines(text);
  for (std::string_view line; text_lines.next(line);) lines.emplace_back(line);
  return lines;
}

Result<std::vector<std::string>> read_input_lines() {
  return read_input_lines(fd_reader(STDIN_FILENO), platform::is_terminal(STDIN_FILENO));
}

Result<CommentMap> parse_comment_map(const std::vector<std::string>& lines) {
  return parse_lines(ListLines(lines));
}

Result<void> check_comment_map_not_empty(const CommentMap& map) {
  if (!map.empty()) return {};
  LOG_WARN(kTarget, "comment_map is empty");
  return std::unexpected(Error(ScrivenError::invalid_comment_format("unexpected input")));
}

std::string debug_lines(const std::vector<std::string>& lines) { return debug_of(ListLines(lines)); }

Result<CommentMap> read_comment_map(const ReadSome& read, bool is_terminal, size_t expected) {
  // Piped input is read whole, a terminal's line by line; either is parsed
  // in place.
  LineSource source(read, expected);
  QUORBIT_TRY_ASSIGN(std::string text,
                     is_terminal ? read_from_terminal(source) : read_piped(source));
  CommentMap map;
  const std::string_view kept = map.keep(std::move(text));
  return parse_logged(TextLines(kept), std::move(map));
}

Result<CommentMap> read_comment_map() {
  return read_comment_map(fd_reader(STDIN_FILENO), platform::is_terminal(STDIN_FILENO),
                          platform::bytes_left(STDIN_FILENO).value_or(0));
}

}  // namespace quorbit::scriven
