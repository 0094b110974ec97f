#include "scriven/input.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <new>

#include <unistd.h>

#include "error/scriven_error.h"
#include "platform/file.h"
#include "platform/memory.h"
#include "scriven/format.h"
#include "utils/debug_str.h"
#include "utils/log/log.h"
#include "utils/text.h"

namespace quorbit::scriven {

namespace {

constexpr const char* kTarget = "quorbit::scriven";

// The longest text a stored name or comment lists as: each byte that is not
// UTF-8 shows as U+FFFD, three bytes.
constexpr size_t kMaxListedField = 3 * kMaxCommentBytes;
// The longest line of a listing without its line end: a name line, "@ " and
// the longest name as listed. A comment line holds at most a backslash more
// than a line of a comment as listed, which is shorter.
constexpr size_t kMaxLineBytes = kNamePrefix.size() + kMaxListedField;
// The longest text that can stand where the listing printed a stored
// comment: each stored byte prints as three bytes at most, a line feed
// counted with the carriage return an editor may put before it and the
// backslash before the next line; then the first line's backslash and the
// last line's end.
constexpr size_t kMaxListedText = kMaxListedField + 3;
// A block's text after its name line while it may still be as listed: the
// listed comment, then the end marker line and its line end.
constexpr size_t kMaxBlockText = kMaxListedText + kCommentAboveMarker.size() + 2;

constexpr size_t kReadChunk = 64 * 1024;
// The line reader reads into blocks of these sizes: the first small, for
// the usual short input, the others of whole huge pages. A block holds the
// text held for an open entry block (its name line, its text and the line
// that ends it), a longest line being read and room to read behind it.
constexpr size_t kFirstReadBlock = 1 << 20;
constexpr size_t kReadBlock = 4 << 20;
static_assert(kFirstReadBlock >= 3 * (kMaxLineBytes + 2) + kMaxBlockText + kReadChunk);

// Copies go to blocks that grow with what has been kept, up to this size.
constexpr size_t kMinKeptBlock = 64 * 1024;
constexpr size_t kMaxKeptBlock = 32 << 20;
constexpr size_t kHugePage = 2 << 20;

using error::Error;
using error::IoError;
using error::IoResult;
using error::Result;
using error::ScrivenError;

IoError not_utf8() { return IoError::invalid_data("stream did not contain valid UTF-8"); }

// A line's text: the line as read less a line feed and a carriage return
// before it. A last line without a line feed stands as it is.
std::string_view line_text(std::string_view line) {
  if (!line.ends_with('\n')) return line;
  line.remove_suffix(1);
  if (line.ends_with('\r')) line.remove_suffix(1);
  return line;
}

// One line of input: as read, line end included, and its text.
struct Line {
  std::string_view whole;
  std::string_view text;
};

// Reads the input a piece at a time and hands it out a line at a time,
// each checked to be UTF-8. Lines are read into blocks that a text store
// takes over once a line in them is kept, so kept lines are viewed where
// they were read; a block nothing was kept from is used again. Memory thus
// follows what is kept, and input that cannot be a listing costs no more
// than a block.
class LineReader {
 public:
  enum class Status { kLine, kEnd, kTooLong };

  LineReader(const ReadSome& read, std::shared_ptr<TextStore> store)
      : read_(read), store_(std::move(store)), size_(kFirstReadBlock),
        owned_(TextStore::allocate(size_)), block_(owned_.get()) {}

  // Puts the next line in `line`, valid until the next call unless kept.
  // kTooLong: the line's text runs past kMaxLineBytes, and `line` holds its
  // first bytes (more than any marker line), unchecked.
  IoResult<Status> next(Line& line) {
    while (true) {
      const size_t from = pos_ + scanned_;
      if (const void* lf = std::memchr(block_ + from, '\n', end_ - from))
        return take(static_cast<size_t>(static_cast<const char*>(lf) - block_) + 1, line);
      scanned_ = end_ - pos_;
      // Past a longest text and a carriage return that may end it.
      if (scanned_ > kMaxLineBytes + 1) {
        ++count_;
        return too_long(line);
      }
      if (ended_) return pos_ == end_ ? Status::kEnd : take(end_, line);
      if (auto filled = fill(); !filled) return std::unexpected(std::move(filled.error()));
    }
  }

  // Lines handed out so far, the last one included.
  size_t count() const { return count_; }

  // Hands the block that holds the lines handed out so far to the store:
  // views of them stay valid for as long as the store lives.
  void retain() {
    if (owned_ != nullptr) store_->adopt(std::move(owned_));
  }

  // Holds the text from the start of the last line handed out, so that it
  // stays in one piece however far the reading goes on, until release().
  void hold() { hold_ = line_start_; }
  void release() { hold_ = kNone; }
  // The text held, up to the end of the last line handed out.
  std::string_view held() const {
    return std::string_view(block_ + hold_, pos_ - hold_);
  }

 private:
  static constexpr size_t kNone = SIZE_MAX;

  // The line up to `stop`.
  IoResult<Status> take(size_t stop, Line& line) {
    ++count_;
    line.whole = std::string_view(block_ + pos_, stop - pos_);
    line.text = line_text(line.whole);
    if (line.text.size() > kMaxLineBytes) return too_long(line);
    if (stop > checked_) {
      // Every whole line the block holds is checked at once.
      size_t region_end = stop;
      if (line.whole.ends_with('\n'))
        region_end = std::string_view(block_, end_).rfind('\n') + 1;  // at least `stop`
      valid_end_ = checked_ + utils::utf8_prefix(std::string_view(block_ + checked_,
                                                                  region_end - checked_));
      checked_ = region_end;
    }
    if (stop > valid_end_) return std::unexpected(not_utf8());
    line_start_ = pos_;
    pos_ = stop;
    scanned_ = 0;
    return Status::kLine;
  }

  IoResult<Status> too_long(Line& line) {
    line.whole = std::string_view(block_ + pos_, std::min(end_ - pos_, kMaxLineBytes + 2));
    line.text = line.whole;
    return Status::kTooLong;
  }

  // Reads what the input has after the bytes read. When the room behind
  // them runs short, the text still needed (the lines held and the unread
  // bytes) moves to the front, or to a new block when the store has taken
  // the old one. The read writes only into room the block already has.
  IoResult<void> fill() {
    if (size_ - end_ < kReadChunk) {
      const size_t from = std::min(pos_, hold_);
      if (owned_ == nullptr) {
        size_t size = kReadBlock;
        owned_ = TextStore::allocate(size);
        std::memcpy(owned_.get(), block_ + from, end_ - from);
        block_ = owned_.get();
        size_ = size;
      } else {
        std::memmove(block_, block_ + from, end_ - from);
      }
      // line_start_ is set anew with the next line, before any hold().
      for (size_t* at : {&pos_, &end_, &checked_, &valid_end_}) *at -= from;
      if (hold_ != kNone) hold_ -= from;
    }
    IoResult<size_t> got = read_(std::span<char>(block_ + end_, size_ - end_));
    if (!got) return std::unexpected(std::move(got.error()));
    if (*got == 0) ended_ = true;
    end_ += *got;
    return {};
  }

  const ReadSome& read_;
  std::shared_ptr<TextStore> store_;
  size_t size_;
  TextStore::Block owned_;  // the block, until the store takes it
  char* block_;
  size_t line_start_ = 0;  // start of the last line handed out
  size_t pos_ = 0;         // start of the next line
  size_t end_ = 0;         // end of the bytes read
  size_t hold_ = kNone;    // start of the text held
  size_t scanned_ = 0;     // bytes from pos_ known to hold no line feed
  size_t checked_ = 0;     // end of the bytes checked for UTF-8
  size_t valid_end_ = 0;   // end of the valid UTF-8 among them
  size_t count_ = 0;
  bool ended_ = false;
};

// Feeds the lines of `reader` to `sink` as they are read: its line(text,
// whole) takes each line, its too_long(start, number) makes the error for a
// line longer than any line of a listing. From a terminal, the first line
// must begin with "@ " and goes without its trailing white space.
template <class Sink>
Result<void> feed_lines(LineReader& reader, bool is_terminal, Sink& sink) {
  Line line;
  using Status = LineReader::Status;
  if (is_terminal) {
    LOG_DEBUG(kTarget, "stdin is terminal");
    QUORBIT_TRY_ASSIGN(const Status status, error::lift(reader.next(line)));
    if (status == Status::kEnd || !line.whole.starts_with(kNamePrefix)) {
      return std::unexpected(
          Error(ScrivenError::invalid_comment_format("first line must start with '@ filename'")));
    }
    if (status == Status::kTooLong) return std::unexpected(sink.too_long(line.whole, 1));
    QUORBIT_TRY(sink.line(utils::trim_trailing_white_space(line.whole), line.whole));
  }
  while (true) {
    QUORBIT_TRY_ASSIGN(const Status status, error::lift(reader.next(line)));
    if (status == Status::kEnd) return {};
    if (status == Status::kTooLong) return std::unexpected(sink.too_long(line.whole, reader.count()));
    QUORBIT_TRY(sink.line(line.text, line.whole));
  }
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

Error too_long(const std::string& what) {
  return Error(ScrivenError::invalid_comment_format(
      what + " is longer than " + std::to_string(kMaxCommentBytes) + " bytes"));
}

Error line_too_long(size_t number) {
  return Error(ScrivenError::invalid_comment_format(
      "line " + std::to_string(number) + " is longer than any line of a listing (" +
      std::to_string(kMaxLineBytes) + " bytes)"));
}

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

// The comment lines of one block, or of the archive comment, as the reader
// takes them: un-escaped, each with a line feed, to be trimmed at the end.
// It holds no more than the longest comment a block can give and white
// space that the trimming may still remove.
class CommentLines {
 public:
  // Adds one comment line; false once the comment, trimmed, is longer than
  // any stored comment can list as, so that no input can make it fit.
  bool add(std::string_view line) {
    ++lines_;
    if (tail_cut_) return utils::trim_white_space(line).empty();
    if (append_unescaped(text_, line) || lines_ > 1) as_read_ = false;
    text_ += '\n';
    return text_.size() <= kMaxListedField || fit();
  }

  // How many lines were added.
  size_t lines() const { return lines_; }
  // True while the text is the one line added, as read, and a line feed.
  bool as_read() const { return as_read_; }
  std::string_view text() const { return text_; }
  std::string_view trimmed() const { return utils::trim_white_space(text_); }

  void clear() {
    text_.clear();
    lines_ = 0;
    as_read_ = true;
    tail_cut_ = false;
  }

 private:
  // Drops the white space that trimming will remove: at the start, and at
  // the end when it alone makes the text too long, after which any more
  // text would make it too long.
  bool fit() {
    as_read_ = false;
    const std::string_view kept = utils::trim_white_space(text_);
    if (kept.size() > kMaxListedField) return false;
    if (kept.empty()) {
      text_.clear();
      return true;
    }
    text_.erase(0, static_cast<size_t>(kept.data() - text_.data()));
    if (text_.size() > kMaxListedField) {
      text_.resize(kept.size());
      tail_cut_ = true;
    }
    return true;
  }

  std::string text_;
  size_t lines_ = 0;
  bool as_read_ = true;
  bool tail_cut_ = false;
};

// Reads the lines of a listing, in order, into a comment map. Of each
// block it keeps its name, its comment, and, while it may still be what the
// listing printed, its text as read; nothing else, so memory follows what
// the map holds, not the input. Given the line reader, it views the kept
// lines where they were read.
class ListingParser {
 public:
  // `reader`: the lines' reader, or null for lines given apart, which keep
  // no text as read.
  explicit ListingParser(LineReader* reader, std::shared_ptr<TextStore> store)
      : reader_(reader), map_(std::move(store)) {}

  Result<void> line(std::string_view text, std::string_view whole) {
    const InputLine read = classify_line(text);
    using Kind = InputLine::Kind;
    switch (read.kind) {
      case Kind::kName:
        if (read.name.empty())
          return std::unexpected(invalid_arguments("invalid format: @ must be followed by filename"));
        close_block(whole.size());
        // A name line after the archive marker opens a block, so the text
        // after the marker is no longer the archive comment alone.
        stop_section();
        open_ = true;
        comment_.clear();
        listed_.reset();
        if (reader_ == nullptr) {
          name_ = map_.keep(read.name);
          return {};
        }
        name_ = read.name;
        reader_->retain();
        // A block opened after the archive marker has no text of its own.
        if (!in_archive_) {
          reader_->hold();
          holding_block_ = true;
          text_at_ = whole.size();
        }
        return {};
      case Kind::kRename:
        return std::unexpected(invalid_arguments("renaming entries is not supported"));
      case Kind::kArchiveMarker:
        if (!in_archive_) {
          // The open block's text ends here; the archive's begins.
          end_block_text(whole.size());
          in_archive_ = true;
          if (reader_ != nullptr) {
            reader_->hold();
            holding_section_ = true;
            section_at_ = whole.size();
          }
          return {};
        }
        break;
      case Kind::kEndMarker:
      case Kind::kBlank:
      case Kind::kComment:
        break;
    }
    if (holding_block_) {
      const size_t held = reader_->held().size();
      if (read.kind == Kind::kComment && comment_.lines() == 0) only_line_at_ = held - whole.size();
      // Longer than any listed comment: the block is read as edited.
      if (held - text_at_ > kMaxBlockText) release_block();
    } else if (holding_section_ && reader_->held().size() - section_at_ > kMaxListedText) {
      stop_section();
    }
    if (read.kind != Kind::kComment) return {};
    if (in_archive_) {
      if (!zip_comment_.add(text)) return std::unexpected(too_long("zip file comment"));
    } else if (!open_) {
      return std::unexpected(invalid_arguments("comment line appears before @ filename marker"));
    } else if (!comment_.add(text)) {
      return std::unexpected(too_long("comment of " + std::string(name_)));
    }
    return {};
  }

  // The error for a line longer than any line of a listing, of which
  // `start` is the beginning: what its kind of line makes it.
  Error too_long_line(std::string_view start, size_t number) const {
    const InputLine read = classify_line(start);
    if (read.kind == InputLine::Kind::kRename)
      return invalid_arguments("renaming entries is not supported");
    if (read.kind != InputLine::Kind::kComment) return line_too_long(number);
    if (in_archive_) return too_long("zip file comment");
    if (!open_) return invalid_arguments("comment line appears before @ filename marker");
    return too_long("comment of " + std::string(name_));
  }

  CommentMap finish() {
    close_block(0);
    if (holding_section_) {
      map_.set_archive_section(reader_->held().substr(section_at_));
      reader_->retain();
      stop_section();
    }
    if (zip_comment_.lines() > 0) map_.set_archive_comment(std::string(zip_comment_.trimmed()));
    map_.index_blocks();
    return std::move(map_);
  }

 private:
  void release_block() {
    reader_->release();
    holding_block_ = false;
  }

  void stop_section() {
    if (!holding_section_) return;
    reader_->release();
    holding_section_ = false;
  }

  // Ends the open block's text before the last `after` bytes held (the line
  // that ends it), keeping it when it is what a listing prints.
  void end_block_text(size_t after) {
    if (!holding_block_) return;
    const std::string_view held = reader_->held();
    listed_ = listed_text(held.substr(text_at_, held.size() - after - text_at_));
    if (listed_) reader_->retain();
    release_block();
  }

  void close_block(size_t after) {
    if (!open_) return;
    end_block_text(after);
    std::string_view comment;
    if (comment_.lines() > 0) {
      const std::string_view trimmed = comment_.trimmed();
      // A comment that is one line as it stands is viewed where it was read,
      // within the block's kept text.
      const size_t at = only_line_at_ - text_at_ +
                        static_cast<size_t>(trimmed.data() - comment_.text().data());
      if (comment_.as_read() && !trimmed.empty() && listed_ && at + trimmed.size() <= listed_->size()) {
        comment = listed_->substr(at, trimmed.size());
      } else {
        comment = map_.keep(trimmed);
      }
    }
    map_.append_block(name_, comment, listed_);
    open_ = false;
  }

  LineReader* reader_;
  CommentMap map_;
  // The open block: its name, its comment lines and, once its text has
  // ended as listed, that text. While the reader holds its text: where the
  // text after the name line begins, and its first comment line, in what
  // the reader holds.
  bool open_ = false;
  std::string_view name_;
  CommentLines comment_;
  bool holding_block_ = false;
  size_t text_at_ = 0;
  size_t only_line_at_ = 0;
  std::optional<std::string_view> listed_;
  // The archive comment and, while the reader holds it, the text after the
  // archive marker line.
  bool in_archive_ = false;
  CommentLines zip_comment_;
  bool holding_section_ = false;
  size_t section_at_ = 0;
};

// Takes the lines into a parser, with the debug record of the lines read.
class ParsingSink {
 public:
  ParsingSink(LineReader& reader, std::shared_ptr<TextStore> store)
      : parser_(&reader, std::move(store)), debugging_(log::max_level() >= log::Level::Debug) {}

  Result<void> line(std::string_view text, std::string_view whole) {
    if (debugging_) {
      if (!lines_.empty()) lines_ += ", ";
      lines_ += utils::debug_str(text);
    }
    auto taken = parser_.line(text, whole);
    if (!taken) log_lines();
    return taken;
  }
  Error too_long(std::string_view start, size_t number) {
    log_lines();
    return parser_.too_long_line(start, number);
  }
  // Logs the lines taken so far.
  void log_lines() { LOG_DEBUG(kTarget, "all_input: [", lines_, "]"); }

  ListingParser& parser() { return parser_; }

 private:
  ListingParser parser_;
  bool debugging_;
  std::string lines_;  // their debug forms, while debugging
};

// Keeps the lines as they are.
struct LineListSink {
  std::vector<std::string> lines;
  Result<void> line(std::string_view text, std::string_view) {
    lines.emplace_back(text);
    return {};
  }
  Error too_long(std::string_view, size_t number) { return line_too_long(number); }
};

std::string debug_list(const std::vector<std::string>& lines) {
  std::string out = "[";
  for (const std::string& line : lines) {
    if (out.size() > 1) out += ", ";
    out += utils::debug_str(line);
  }
  out += "]";
  return out;
}

// Makes room in `v` for one more element: twice as much, asking for huge
// pages, so that a vector of many entries costs few page faults as it grows.
template <class T>
void make_room(std::vector<T>& v) {
  if (v.size() < v.capacity()) return;
  std::vector<T> bigger;
  bigger.reserve(std::max<size_t>(64, 2 * v.capacity()));
  platform::prefer_huge_pages(bigger.data(), bigger.capacity() * sizeof(T));
  bigger.insert(bigger.end(), std::make_move_iterator(v.begin()), std::make_move_iterator(v.end()));
  v.swap(bigger);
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
  // The built line ends with a line feed, so each line feed ends one line.
  const size_t count = static_cast<size_t>(std::count(buffer.begin(), buffer.end(), '\n'));
  const size_t first_end = buffer.find('\n') + 1;
  return {count, classify_line(line_text(std::string_view(buffer).substr(0, first_end)))};
}

ReadSome fd_reader(int fd) {
  return [fd](std::span<char> buf) { return platform::read_some(fd, buf); };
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

void CommentMap::rebuild_index(size_t count) {
  std::vector<uint64_t> slots;
  slots.reserve(count);
  platform::prefer_huge_pages(slots.data(), count * sizeof(uint64_t));
  slots.resize(count);
  slots_ = std::move(slots);
  for (size_t i = 0; i < indexed_; ++i) {
    const uint64_t hash = name_hash(entries_[i].first);
    slots_[slot_of(entries_[i].first, hash)] = slot_tag(hash) | (i + 1);
  }
}

TextStore::Block TextStore::allocate(size_t& size) {
  const size_t align = size >= kHugePage ? kHugePage : alignof(std::max_align_t);
  size = (size + align - 1) / align * align;
  Block block(static_cast<char*>(std::aligned_alloc(align, size)));
  if (block == nullptr) throw std::bad_alloc();
  platform::prefer_huge_pages(block.get(), size);
  return block;
}

std::string_view TextStore::keep(std::string_view text) {
  if (text.empty()) return {};
  if (left_ < text.size()) {
    // Blocks grow with what has been copied, so a large input takes few.
    size_t size = std::max(text.size(), std::clamp(kept_, kMinKeptBlock, kMaxKeptBlock));
    Block block = allocate(size);
    char* start = block.get();
    adopt(std::move(block));
    next_ = start;
    left_ = size;
  }
  char* at = next_;
  std::memcpy(at, text.data(), text.size());
  next_ += text.size();
  left_ -= text.size();
  kept_ += text.size();
  return std::string_view(at, text.size());
}

void CommentMap::set_entry(std::string_view name, std::string_view comment) {
  const std::string_view kept_name = keep(name);
  set_kept_entry(kept_name, keep(comment));
}

void CommentMap::append_block(std::string_view name, std::string_view comment,
                              std::optional<std::string_view> listed) {
  make_room(entries_);
  make_room(listed_);
  entries_.emplace_back(name, comment);
  listed_.push_back(listed);
}

void CommentMap::index_blocks() {
  if (indexed_ == entries_.size()) return;
  // The index is made for every block at once: no name is hashed twice.
  if (slots_.size() < 2 * entries_.size()) rebuild_index(std::bit_ceil(2 * entries_.size()));
  constexpr size_t kAhead = 8;  // names whose slots are loaded ahead
  size_t kept = indexed_;
  for (size_t i = indexed_; i < entries_.size(); ++i) {
    if (i + kAhead < entries_.size())
      __builtin_prefetch(&slots_[name_hash(entries_[i + kAhead].first) & (slots_.size() - 1)]);
    const Entry entry = entries_[i];
    const std::optional<std::string_view> listed = listed_[i];
    const uint64_t hash = name_hash(entry.first);
    const size_t slot = slot_of(entry.first, hash);
    if (slots_[slot] != 0) {
      // A name given again keeps its place and takes the later block.
      const size_t at = slot_position(slots_[slot]);
      earlier_[at].emplace_back(entries_[at].second, listed_[at]);
      entries_[at].second = entry.second;
      listed_[at] = listed;
      continue;
    }
    entries_[kept] = entry;
    listed_[kept] = listed;
    slots_[slot] = slot_tag(hash) | ++kept;
  }
  entries_.resize(kept);
  listed_.resize(kept);
  indexed_ = kept;
}

void CommentMap::set_kept_entry(std::string_view name, std::string_view comment,
                                std::optional<std::string_view> listed) {
  index_blocks();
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
  append_block(name, comment, listed);
  slots_[slot] = slot_tag(hash) | ++indexed_;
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
  LineReader reader(read, std::make_shared<TextStore>());
  LineListSink sink;
  QUORBIT_TRY(feed_lines(reader, is_terminal, sink));
  return std::move(sink.lines);
}

Result<std::vector<std::string>> read_input_lines() {
  return read_input_lines(fd_reader(STDIN_FILENO), platform::is_terminal(STDIN_FILENO));
}

Result<CommentMap> parse_comment_map(const std::vector<std::string>& lines) {
  ListingParser parser(nullptr, std::make_shared<TextStore>());
  for (const std::string& line : lines) QUORBIT_TRY(parser.line(line, line));
  return parser.finish();
}

Result<void> check_comment_map_not_empty(const CommentMap& map) {
  if (!map.empty()) return {};
  LOG_WARN(kTarget, "comment_map is empty");
  return std::unexpected(Error(ScrivenError::invalid_comment_format("unexpected input")));
}

std::string debug_lines(const std::vector<std::string>& lines) { return debug_list(lines); }

Result<CommentMap> read_comment_map(const ReadSome& read, bool is_terminal) {
  // Lines are parsed as they arrive: input that cannot be a listing stops
  // the reading at the line that shows it.
  auto store = std::make_shared<TextStore>();
  LineReader reader(read, store);
  ParsingSink sink(reader, store);
  QUORBIT_TRY(feed_lines(reader, is_terminal, sink));
  sink.log_lines();
  CommentMap map = sink.parser().finish();
  LOG_DEBUG(kTarget, "comment_map: ", map.debug());
  QUORBIT_TRY(check_comment_map_not_empty(map));
  return map;
}

Result<CommentMap> read_comment_map() {
  return read_comment_map(fd_reader(STDIN_FILENO), platform::is_terminal(STDIN_FILENO));
}

}  // namespace quorbit::scriven
