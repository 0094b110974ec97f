// Reading edited comments: the lines of standard input in the listing format,
// and the new comments they give for the entries and for the archive.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "error/error.h"

namespace quorbit::scriven {

// The longest comment a ZIP record can hold, in bytes.
inline constexpr size_t kMaxCommentBytes = 65535;

// Reads up to buf.size() bytes into `buf` and returns how many; 0 means the
// input has ended.
using ReadSome = std::function<error::IoResult<size_t>(std::span<char> buf)>;

// A reader on a file descriptor (not owned), retrying interrupted reads.
ReadSome fd_reader(int fd);

// Text that comment maps view: blocks of memory that never move, freed
// together when the last map viewing them goes. Texts are copied in one at
// a time, or whole blocks handed over: the input reader's, so that lines
// are viewed where they were read.
class TextStore {
 public:
  struct Free {
    void operator()(char* block) const { std::free(block); }
  };
  using Block = std::unique_ptr<char, Free>;

  // A block of at least `size` bytes, `size` set to its size: rounded up to
  // whole huge pages and asked to be backed by them when it is large.
  // Throws std::bad_alloc.
  static Block allocate(size_t& size);

  // Copies `text` in and returns the copy.
  std::string_view keep(std::string_view text);
  // Takes over a block that kept texts view.
  void adopt(Block&& block) { blocks_.push_back(std::move(block)); }

 private:
  std::vector<Block> blocks_;
  char* next_ = nullptr;  // free room in the block copies go to
  size_t left_ = 0;
  size_t kept_ = 0;  // bytes copied in
};

// The new comments given by the input. Entry comments are kept apart from
// the archive comment, so an entry may be named anything, "ZIP_COMMENT"
// included. Names are the texts read, compared byte for byte.
//
// Each entry block also carries, when it ends with the end marker line, its
// comment text exactly as read: the lines between the name line and that
// marker, line ends included. A block whose text is what the listing printed
// for an entry's stored comment leaves that comment as stored.
class CommentMap {
 public:
  using Entry = std::pair<std::string_view, std::string_view>;  // name, comment
  // One block given for a name: its comment, and its text as read.
  struct Block {
    const std::string_view* comment;
    std::optional<std::string_view> listed;
  };

  CommentMap() : store_(std::make_shared<TextStore>()) {}
  // A map whose texts are kept in `store`.
  explicit CommentMap(std::shared_ptr<TextStore> store) : store_(std::move(store)) {}

  // Sets the comment of `name`, keeping copies of both. A name given again
  // keeps its place and takes the new comment; a new name goes after the
  // others.
  void set_entry(std::string_view name, std::string_view comment);
  // The same without copies: all must view text the map's store keeps.
  // `listed` is the block's text as read, when it has one.
  void set_kept_entry(std::string_view name, std::string_view comment,
                      std::optional<std::string_view> listed = std::nullopt);
  // Keeps a copy of `text` for as long as the map or a copy of it lives,
  // and returns it; entries may then view it.
  std::string_view keep(std::string_view text) { return store_->keep(text); }
  void set_archive_comment(std::string comment) { archive_comment_ = std::move(comment); }
  // The text after the archive comment marker line, as read (kept text).
  void set_archive_section(std::string_view text) { archive_section_ = text; }
  // Adds a block without looking its name up, as set_kept_entry would once
  // index_blocks() has run, which must be before the map is read.
  void append_block(std::string_view name, std::string_view comment,
                    std::optional<std::string_view> listed);
  // Indexes the names of the blocks appended, merging the blocks of a name
  // given more than once: the name keeps its first place.
  void index_blocks();

  // The comment given for `name`, or null when the input does not name it.
  const std::string_view* find(std::string_view name) const;
  // The position of `name` in entries(), when the input names it.
  std::optional<size_t> index_of(std::string_view name) const;
  // Names with their comments, in the order the names first appeared.
  const std::vector<Entry>& entries() const { return entries_; }
  // The archive comment given below the marker line; absent when the input
  // has no such section (the rewritten archive then has no comment).
  const std::optional<std::string>& archive_comment() const { return archive_comment_; }
  // Everything after the first archive comment marker line, as read; absent
  // without such a line, or when the lines were not read whole.
  const std::optional<std::string_view>& archive_section() const { return archive_section_; }

  // How many blocks the input gives for the name at `index` of entries(),
  // and the `k`-th of them in input order; the last gives entries()' comment.
  size_t block_count(size_t index) const;
  Block block(size_t index, size_t k) const;

  // True when the input gives neither an entry nor an archive comment.
  bool empty() const { return entries_.empty() && !archive_comment_; }

  // {"name": "comment", ...} in entry order, the archive comment last under
  // the key "ZIP_COMMENT"; each text in its debug form.
  std::string debug() const;

 private:
  // The slot of `name` (whose hash is `hash`) in slots_, or the free slot
  // where it would go.
  size_t slot_of(std::string_view name, uint64_t hash) const;
  // Rehashes into `count` slots (a power of two).
  void rebuild_index(size_t count);

  // The texts the entries view; shared by copies of the map.
  std::shared_ptr<TextStore> store_;
  std::vector<Entry> entries_;
  std::vector<std::optional<std::string_view>> listed_;  // beside entries_
  // For a name given more than once: its earlier blocks, by position in
  // entries_, as (comment, listed text).
  using EarlierBlock = std::pair<std::string_view, std::optional<std::string_view>>;
  std::unordered_map<size_t, std::vector<EarlierBlock>> earlier_;
  // Open-addressed index by name, kept at most half full: each slot holds
  // the upper half of the name's hash over its position in entries_ plus
  // one, or 0 when free, so most probes need not look at the names.
  std::vector<uint64_t> slots_;
  size_t indexed_ = 0;  // entries_ the index holds; blocks appended follow
  std::optional<std::string> archive_comment_;
  std::optional<std::string_view> archive_section_;
};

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

// How the name line that the listing prints for an entry named `name` ("@ ",
// the name, a line feed) reads back: how many lines the reader splits it
// into, and what it takes the first of them for. The result views `name`,
// or `buffer`, where the line is built when the name is not a plain one.
struct NameLineReading {
  size_t lines;
  InputLine first;
};
NameLineReading read_back_name_line(std::string_view name, std::string& buffer);

// Reads the input to its end as lines without their line ends. Input must be
// valid UTF-8. From a terminal, the first line must begin with "@ " and is
// kept without its trailing white space.
error::Result<std::vector<std::string>> read_input_lines(const ReadSome& read, bool is_terminal);
// The same for standard input, testing whether it is a terminal.
error::Result<std::vector<std::string>> read_input_lines();

// Parses the lines into the comment map. Fails at the first malformed line.
error::Result<CommentMap> parse_comment_map(const std::vector<std::string>& lines);

// Fails with "unexpected input" (after a warning record) when the map is empty.
error::Result<void> check_comment_map_not_empty(const CommentMap& map);

// ["line", ...] with each line in its debug form.
std::string debug_lines(const std::vector<std::string>& lines);

// The whole first stage of the write mode: reads the lines and parses each
// as it comes, logs the lines and the map, and refuses an empty map. Input
// that can no longer be a listing stops the reading with the error that
// shows it: a line longer than any line of a listing, a comment line before
// the first name line, a comment longer than any comment can be listed.
error::Result<CommentMap> read_comment_map(const ReadSome& read, bool is_terminal);
// The same for standard input.
error::Result<CommentMap> read_comment_map();

}  // namespace quorbit::scriven
