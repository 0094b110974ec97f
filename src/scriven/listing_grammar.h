// The listing grammar: what each line of an edited listing is, and how lines make a comment map.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error/error.h"
#include "scriven/comment_map.h"
#include "scriven/listing_lines.h"
#include "scriven/text_store.h"

namespace quorbit::scriven {

// What the reader takes one line of input for.
struct InputLine {
  enum class Kind {
    kEndMarker,      // kCommentAboveMarker: ignored
    kArchiveMarker,  // kZipCommentMarker: the archive comment follows
    kBlank,          // no bytes: ignored
    kName,           // "@ " and a name: opens that entry's block
    kRename,         // "@=": refused
    kComment,        // anything else: one line of a comment
  };
  Kind kind;
  // kName only: the line less every leading "@ "; empty when nothing
  // follows them, which the reader refuses.
  std::string_view name;
};
InputLine classify_line(std::string_view line);

// The refusal of a comment that no 16-bit length field can hold: "`what`
// is longer than 65535 bytes", where `what` is "comment of " and the entry's
// name, or "zip file comment".
error::Error comment_too_long(const std::string& what);

// How the name line that the listing prints for an entry named `name` ("@ ",
// the name, a line feed) reads back: how many lines the reader splits it
// into, and what it takes the first of them for. The result views `name`,
// or `buffer`, where the line is built when the name is not a plain one.
struct NameLineReading {
  size_t lines;
  InputLine first;
};
NameLineReading read_back_name_line(std::string_view name, std::string& buffer);

// The comment lines of one block, or of the archive comment, as the reader
// takes them: un-escaped ("\@" stands for "@", then "\\" for "\"), each with
// a line feed, to be trimmed of white space at the end. It holds no more
// than the longest comment a block can give and white space that the
// trimming may still remove.
class CommentLines {
 public:
  // Adds one comment line; false once the comment, trimmed, is longer than
  // any stored comment can list as, so that no input can make it fit.
  bool add(std::string_view line);
  // How many lines were added.
  size_t lines() const { return lines_; }
  // True while the text is the one line added, as read, and a line feed.
  bool as_read() const { return as_read_; }
  std::string_view text() const { return text_; }
  std::string_view trimmed() const;
  void clear();

 private:
  bool fit();

  std::string text_;
  size_t lines_ = 0;
  bool as_read_ = true;
  bool tail_cut_ = false;
};

// Reads the lines of a listing, in order, into a comment map. Of each block
// it keeps its name, its comment, and, while it may still be what the
// listing printed, its text as read; nothing else, so memory follows what
// the map holds, not the input. Given the line reader, it views the kept
// lines where they were read. Fails at the first line that cannot belong
// to a listing: a malformed line, a comment line before any name line, a
// comment longer than any stored comment can list as.
class ListingParser {
 public:
  // `reader`: the lines' reader, or null for lines given apart, which keep
  // no text as read. The map keeps its texts in `store`.
  ListingParser(LineReader* reader, std::shared_ptr<TextStore> store)
      : reader_(reader), map_(std::move(store)) {}

  // Takes the next line: its text and, from the reader, the line as read.
  error::Result<void> line(std::string_view text, std::string_view whole);
  // The error for line `number`, longer than any line of a listing, of
  // which `start` is the beginning: what its kind of line makes it.
  error::Error too_long_line(std::string_view start, size_t number) const;
  // The map of the lines taken.
  CommentMap finish();

 private:
  void release_block();
  void stop_section();
  void end_block_text(size_t after);
  void close_block(size_t after);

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

// Parses lines given apart into the comment map. Fails at the first
// malformed line.
error::Result<CommentMap> parse_comment_map(const std::vector<std::string>& lines);

}  // namespace quorbit::scriven
