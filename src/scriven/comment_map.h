// CommentMap: the new comments an edited listing gives, by entry name and for the archive.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "scriven/text_store.h"

namespace quorbit::scriven {

// The name under which the archive comment shows in the map's debug form,
// and under which a block that no entry bears gives the archive comment.
inline constexpr std::string_view kArchiveCommentKey = "ZIP_COMMENT";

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
  // Everything after the first archive comment marker line, as read (a line
  // feed added when the input's last line had no line end); absent without
  // such a line, or when the lines were not read whole.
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
  // one, or 0 when free, so most probes need not look at the names. At a
  // million names std::unordered_map takes five times as long to build and
  // as long again to free (bench/run.sh index).
  std::vector<uint64_t> slots_;
  size_t indexed_ = 0;  // entries_ the index holds; blocks appended follow
  std::optional<std::string> archive_comment_;
  std::optional<std::string_view> archive_section_;
};


}  // namespace quorbit::scriven
