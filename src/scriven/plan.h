// The plan of a rewrite: every decision about the new archive (each entry's
// comment, the archive comment, where each entry's bytes lie, the bytes kept
// in front) and every reason to refuse it, made before any file is created.
// The writing only carries the plan out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error/error.h"
#include "scriven/input.h"
#include "zip/archive.h"
#include "zip/entry_extents.h"

namespace quorbit::scriven {

// What the new archive's comments are, each decided once.
struct CommentPlan {
  // Per entry, in stored order: the comment the input gives for it, or null
  // when the input does not name it; views into the comment map.
  std::vector<const std::string_view*> given;
  // Per entry: the stored comment stays, byte for byte, though the input
  // names the entry (its block is as listed, or gives the stored text).
  std::vector<bool> keeps_stored;
  // Bytes of the comments that take the place of stored ones.
  size_t new_comment_bytes = 0;

  // The new archive's comment: none, the stored one, or the input's.
  enum class Archive { kNone, kStored, kGiven };
  Archive archive = Archive::kNone;
  std::string given_archive;  // kGiven only

  // The comment that takes the place of entry `i`'s stored one, if any.
  std::optional<std::string_view> new_comment(size_t i) const {
    if (given[i] == nullptr || keeps_stored[i]) return std::nullopt;
    return *given[i];
  }
};

struct Plan {
  CommentPlan comments;
  // Where each entry's bytes lie, read while refusing entries that share
  // bytes.
  zip::EntryExtents extents;
  // Bytes before the first local header that the new file keeps.
  uint64_t prefix = 0;
};

// Plans the rewrite of `archive` with the comments of `map`, or refuses it:
// an end record after the archive that cannot be read, names the listing
// cannot carry (check_name_lines), a changed comment too long for its
// length field or for its central record, input names that match no entry,
// a changed archive comment holding the end record's signature, entries
// that share bytes. Reads the archive; creates nothing.
error::Result<Plan> make_plan(const zip::ZipArchive& archive, const CommentMap& map);

// Refuses an archive whose listing would not read back block for block, and
// names the entry: one whose name line reads back as more than one line, as
// a marker line, as a name line without a name, as the archive comment's
// name or as the name of another entry.
error::Result<void> check_name_lines(const zip::ZipArchive& archive);

// The entry names as listed: each stored name read as UTF-8, invalid
// sequences replaced by U+FFFD, in stored order.
std::vector<std::string> collect_entry_names(const zip::ZipArchive& archive);

}  // namespace quorbit::scriven
