// Reading the input a line at a time, each line with its line end, checked and bounded.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "error/error.h"
#include "scriven/text_store.h"

namespace quorbit::scriven {

// Reads up to buf.size() bytes into `buf` and returns how many; 0 means the
// input has ended.
using ReadSome = std::function<error::IoResult<size_t>(std::span<char> buf)>;

// A reader on a file descriptor (not owned), retrying interrupted reads.
ReadSome fd_reader(int fd);

// A line's text: the line as read less a line feed and a carriage return
// before it. A last line without a line feed stands as it is.
std::string_view line_text(std::string_view line);

// One line of input: as read, line end included, and its text.
struct Line {
  std::string_view whole;
  std::string_view text;
};

// Reads the input a piece at a time and hands it out a line at a time. Lines
// are read into blocks that the store takes over once a line in them is
// kept, so kept lines are viewed where they were read; a block nothing was
// kept from is read into again. Memory thus follows what is kept, and input
// that cannot be a listing costs no more than a block.
class LineReader {
 public:
  enum class Status { kLine, kEnd, kTooLong };

  LineReader(const ReadSome& read, std::shared_ptr<TextStore> store);

  // Puts the next line in `line`, valid until the next call unless kept. A
  // byte order mark before the first line is dropped.
  // Fails when the line is not UTF-8 or the read fails. kTooLong: the
  // line's text runs past kMaxLineBytes, and `line` holds its first bytes
  // (more than any marker line), unchecked.
  error::IoResult<Status> next(Line& line);

  // Lines handed out so far, the last one included.
  size_t count() const { return count_; }

  // Hands the block that holds the lines handed out so far to the store:
  // views of them stay valid for as long as the store lives.
  void retain() {
    if (owned_ != nullptr) store_->adopt(std::move(owned_));
  }

  // Holds the text from the start of the last line handed out, so that it
  // stays in one piece however far the reading goes on, until release().
  // The text held must stay within kMaxLineBytes and kMaxBlockText.
  void hold() { hold_ = line_start_; }
  void release() { hold_ = kNone; }
  // The text held, up to the end of the last line handed out.
  std::string_view held() const { return std::string_view(block_ + hold_, pos_ - hold_); }

 private:
  static constexpr size_t kNone = SIZE_MAX;

  error::IoResult<Status> take(size_t stop, Line& line);
  Status too_long(Line& line);
  error::IoResult<void> fill();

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
  bool started_ = false;  // the start was looked at for a byte order mark
  bool ended_ = false;
};

// What takes the lines of the input, one at a time.
class LineSink {
 public:
  virtual ~LineSink() = default;
  virtual error::Result<void> line(std::string_view text, std::string_view whole) = 0;
  // The error for line `number`, longer than any line of a listing, which
  // begins with `start`.
  virtual error::Error too_long(std::string_view start, size_t number) = 0;
};

// Feeds the lines of `reader` to `sink` as they are read, until the input
// ends or a line fails. From a terminal, the first line must begin with "@ "
// and goes without its trailing white space.
error::Result<void> feed_lines(LineReader& reader, bool is_terminal, LineSink& sink);

// The error for line `number` when nothing more can be said of it than
// that it is longer than any line of a listing.
error::Error line_too_long(size_t number);

// Reads the input to its end as lines without their line ends, by the rules
// of feed_lines.
error::Result<std::vector<std::string>> read_input_lines(const ReadSome& read, bool is_terminal);
// The same for standard input, testing whether it is a terminal.
error::Result<std::vector<std::string>> read_input_lines();

}  // namespace quorbit::scriven
