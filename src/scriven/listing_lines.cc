#include "scriven/listing_lines.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "error/scriven_error.h"
#include "platform/file.h"
#include "scriven/format.h"
#include "utils/log/log.h"
#include "utils/text.h"

namespace quorbit::scriven {

namespace {

constexpr const char* kTarget = "quorbit::scriven";

constexpr size_t kReadChunk = 64 * 1024;
// U+FEFF in UTF-8.
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
// The reader reads into blocks of these sizes: the first small, for the
// usual short input, the others of whole huge pages. A block holds the text
// held for an open entry block (its name line, its text and the line that
// ends it), a longest line being read and room to read behind it.
constexpr size_t kFirstBlock = 1 << 20;
constexpr size_t kBlock = 4 << 20;
static_assert(kFirstBlock >= 3 * (kMaxLineBytes + 2) + kMaxBlockText + kReadChunk);

using error::Error;
using error::IoError;
using error::IoResult;
using error::Result;

}  // namespace

std::string_view line_text(std::string_view line) {
  if (!line.ends_with('\n')) return line;
  line.remove_suffix(1);
  if (line.ends_with('\r')) line.remove_suffix(1);
  return line;
}

ReadSome fd_reader(int fd) {
  return [fd](std::span<char> buf) { return platform::read_some(fd, buf); };
}

LineReader::LineReader(const ReadSome& read, std::shared_ptr<TextStore> store)
    : read_(read), store_(std::move(store)), size_(kFirstBlock),
      owned_(TextStore::allocate(size_)), block_(owned_.get()) {}

IoResult<LineReader::Status> LineReader::next(Line& line) {
  if (!started_) {
    // A byte order mark that an editor put before the first line (Notepad's
    // "UTF-8 with BOM") is no part of it: no listing text can begin with one.
    // Only a start that may still be one waits for more bytes: a terminal's
    // first line is taken as soon as it is typed.
    while (end_ < kByteOrderMark.size() && !ended_ &&
           kByteOrderMark.starts_with(std::string_view(block_, end_))) {
      if (auto filled = fill(); !filled) return std::unexpected(std::move(filled.error()));
    }
    if (std::string_view(block_, end_).starts_with(kByteOrderMark))
      pos_ = checked_ = valid_end_ = kByteOrderMark.size();
    started_ = true;
  }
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

// The line up to `stop`.
IoResult<LineReader::Status> LineReader::take(size_t stop, Line& line) {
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
  if (stop > valid_end_)
    return std::unexpected(IoError::invalid_data("stream did not contain valid UTF-8"));
  line_start_ = pos_;
  pos_ = stop;
  scanned_ = 0;
  return Status::kLine;
}

LineReader::Status LineReader::too_long(Line& line) {
  line.whole = std::string_view(block_ + pos_, std::min(end_ - pos_, kMaxLineBytes + 2));
  line.text = line.whole;
  return Status::kTooLong;
}

// Reads what the input has after the bytes read. When the room behind them
// runs short, the text still needed (the lines held and the unread bytes)
// moves to the front, or to a new block when the store has taken the old
// one. The read writes only into room the block already has.
IoResult<void> LineReader::fill() {
  if (size_ - end_ < kReadChunk) {
    const size_t from = std::min(pos_, hold_);
    if (owned_ == nullptr) {
      size_t size = kBlock;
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

Result<void> feed_lines(LineReader& reader, bool is_terminal, LineSink& sink) {
  Line line;
  using Status = LineReader::Status;
  if (is_terminal) {
    LOG_DEBUG(kTarget, "stdin is terminal");
    QUORBIT_TRY_ASSIGN(const Status status, error::lift(reader.next(line)));
    if (status == Status::kEnd || !line.whole.starts_with(kNamePrefix)) {
      return std::unexpected(Error(
          error::ScrivenError::invalid_comment_format("first line must start with '@ filename'")));
    }
    if (status == Status::kTooLong) return std::unexpected(sink.too_long(line.whole, 1));
    QUORBIT_TRY(sink.line(utils::trim_trailing_white_space(line.whole), line.whole));
  }
  while (true) {
    QUORBIT_TRY_ASSIGN(const Status status, error::lift(reader.next(line)));
    if (status == Status::kEnd) return {};
    if (status == Status::kTooLong)
      return std::unexpected(sink.too_long(line.whole, reader.count()));
    QUORBIT_TRY(sink.line(line.text, line.whole));
  }
}

Error line_too_long(size_t number) {
  return Error(error::ScrivenError::invalid_comment_format(
      "line " + std::to_string(number) + " is longer than any line of a listing (" +
      std::to_string(kMaxLineBytes) + " bytes)"));
}

Result<std::vector<std::string>> read_input_lines(const ReadSome& read, bool is_terminal) {
  // Keeps the lines as they are.
  struct Lines : LineSink {
    std::vector<std::string> lines;
    Result<void> line(std::string_view text, std::string_view) override {
      lines.emplace_back(text);
      return {};
    }
    Error too_long(std::string_view, size_t number) override { return line_too_long(number); }
  };
  LineReader reader(read, std::make_shared<TextStore>());
  Lines sink;
  QUORBIT_TRY(feed_lines(reader, is_terminal, sink));
  return std::move(sink.lines);
}

Result<std::vector<std::string>> read_input_lines() {
  return read_input_lines(fd_reader(STDIN_FILENO), platform::is_terminal(STDIN_FILENO));
}

}  // namespace quorbit::scriven
