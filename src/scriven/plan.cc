#include "scriven/plan.h"

#include <algorithm>
#include <unordered_map>
#include <utility>

#include "error/scriven_error.h"
#include "scriven/format.h"
#include "scriven/listing_grammar.h"
#include "utils/debug_str.h"
#include "utils/text.h"
#include "zip/records.h"

namespace quorbit::scriven {

namespace {

// The end record's signature as it stands in a file.
constexpr std::string_view kEndRecordSignatureBytes("PK\x05\x06", 4);

using error::Error;
using error::Result;

Error invalid_comment(std::string text) {
  return Error(error::ScrivenError::invalid_comment_format(std::move(text)));
}

// A name as listed: the stored bytes when they are UTF-8 (the usual case,
// without a copy), else their lossy reading kept in `storage`.
std::string_view listed_name(std::string_view stored, std::string& storage) {
  if (utils::is_utf8(stored)) return stored;
  storage = utils::utf8_lossy(stored);
  return storage;
}

// True when `text` is how `stored` lists: the bytes themselves, or their
// lossy reading when they are not UTF-8.
bool lists_as(std::string_view text, std::string_view stored) {
  if (text == stored) return true;
  return !utils::is_utf8(stored) && text == utils::utf8_lossy(stored);
}

// True when a block's text as read is what the listing printed for the
// stored comment: nothing for an empty one, else its listed form (the lossy
// text, escaped lines and all) and a line feed, its lines ended by LF or
// CR LF.
bool listed_unchanged(const std::optional<std::string_view>& listed, std::string_view stored) {
  if (!listed) return false;
  if (stored.empty()) return listed->empty();
  if (is_listed_form(*listed, stored)) return true;
  return !utils::is_utf8(stored) && is_listed_form(*listed, utils::utf8_lossy(stored));
}

Error misread_name(std::string_view name, const std::string& as) {
  return Error(error::IoError::invalid_data("the name line of entry " + utils::debug_str(name) +
                                            " reads back as " + as));
}

// A rewrite ends the new file at its own end record: bytes after the old
// one's are dropped, which trailing junk may be, but not a later archive
// that could not be read (damaged, or cut short).
Result<void> refuse_later_end_record(const zip::ZipArchive& archive) {
  const auto at = archive.info().later_end_record;
  if (!at) return {};
  return std::unexpected(Error(error::IoError::invalid_data(
      "an end record at offset " + std::to_string(*at) +
      " follows the archive's and cannot be read: a rewrite would drop the bytes after the "
      "archive")));
}

// Chooses the comment of entry `i` from `block`, once: the stored one when
// the block leaves it as listed or gives its text; else the block's
// comment, which must fit its 16-bit length field and keep the entry's
// central record within what readers accept.
Result<void> choose(CommentPlan& plan, size_t i, const zip::StoredRecord& record,
                    const CommentMap::Block& block) {
  plan.given[i] = block.comment;
  const std::string_view comment = *block.comment;
  if (listed_unchanged(block.listed, record.file_comment) ||
      lists_as(comment, record.file_comment)) {
    plan.keeps_stored[i] = true;
    return {};
  }
  const size_t fixed = zip::kCentralHeaderSize + record.file_name.size() + record.extra_field.size();
  if (comment.size() > zip::kMaxFieldLength ||
      (!comment.empty() && fixed + comment.size() > zip::kMaxCentralRecordSize)) {
    std::string lossy;
    const std::string name(listed_name(record.file_name, lossy));
    if (comment.size() > zip::kMaxFieldLength)
      return std::unexpected(comment_too_long("comment of " + name));
    const size_t room = zip::kMaxCentralRecordSize - std::min(fixed, zip::kMaxCentralRecordSize);
    return std::unexpected(invalid_comment(
        "comment of " + name + " would make its central directory record longer than " +
        std::to_string(zip::kMaxCentralRecordSize) + " bytes: it can take at most " +
        std::to_string(room) + " bytes"));
  }
  plan.new_comment_bytes += comment.size();
  return {};
}

// Decides every entry's comment and the archive comment. `lowest_offset`
// gets the lowest local header offset of all entries, UINT64_MAX for none.
Result<CommentPlan> plan_comments(const zip::ZipArchive& archive, const CommentMap& map,
                                  uint64_t& lowest_offset) {
  CommentPlan plan;
  const size_t count = archive.entry_count();
  plan.given.assign(count, nullptr);
  plan.keeps_stored.assign(count, false);
  const auto& entries = map.entries();
  std::vector<uint32_t> bearers(entries.size());  // entries bearing each input name
  // Entries whose name the input gives in several blocks: (entry, name).
  std::vector<std::pair<size_t, size_t>> repeated;
  size_t next = 0;  // an edited listing names the entries in stored order
  std::string lossy;
  lowest_offset = UINT64_MAX;
  for (size_t i = 0; i < count; ++i) {
    const zip::StoredRecord record = archive.stored_record(i);
    const std::string_view name = listed_name(record.file_name, lossy);
    lowest_offset = std::min(lowest_offset, record.local_header_offset);
    std::optional<size_t> index;
    if (next < entries.size() && entries[next].first == name) {
      index = next++;
    } else {
      index = map.index_of(name);
    }
    if (!index) continue;
    ++bearers[*index];
    if (map.block_count(*index) > 1) {
      repeated.emplace_back(i, *index);
      continue;
    }
    QUORBIT_TRY(choose(plan, i, record, map.block(*index, 0)));
  }
  // Blocks given for a name as often as entries bear it go to those entries
  // one each, in order, as the listing printed them; otherwise the last
  // block goes to all of them.
  std::vector<uint32_t> taken(entries.size());
  for (const auto& [i, index] : repeated) {
    const size_t blocks = map.block_count(index);
    const size_t k = bearers[index] == blocks ? taken[index]++ : blocks - 1;
    QUORBIT_TRY(choose(plan, i, archive.stored_record(i), map.block(index, k)));
  }
  // Input names that match no entry are refused, all of them named. A
  // block named ZIP_COMMENT that no entry bears gives the archive comment,
  // unless the section below the marker gives one.
  std::optional<std::string> given_archive = map.archive_comment();
  std::string unknown;
  for (size_t k = 0; k < entries.size(); ++k) {
    if (bearers[k] > 0) continue;
    if (entries[k].first != kArchiveCommentKey) {
      unknown += unknown.empty() ? "following entries not found in zip file: " : ", ";
      unknown += entries[k].first;
    } else if (!given_archive) {
      given_archive = std::string(entries[k].second);
    }
  }
  if (!unknown.empty()) return std::unexpected(invalid_comment(std::move(unknown)));

  const zip::Bytes& stored = archive.info().comment_bytes;
  if ((!stored.empty() && listed_unchanged(map.archive_section(), stored)) ||
      (given_archive && lists_as(*given_archive, stored))) {
    plan.archive = CommentPlan::Archive::kStored;
  } else if (given_archive) {
    if (given_archive->size() > zip::kMaxFieldLength)
      return std::unexpected(comment_too_long("zip file comment"));
    // Most readers take the last end record signature in a file for the
    // end record, so one in the comment would hide the real one.
    if (given_archive->find(kEndRecordSignatureBytes) != std::string::npos) {
      return std::unexpected(invalid_comment(
          "zip file comment holds the end record signature \"PK\\x05\\x06\", which readers "
          "would take for the end of the archive"));
    }
    plan.archive = CommentPlan::Archive::kGiven;
    plan.given_archive = std::move(*given_archive);
  }
  return plan;
}

// Bytes before the first local header (a self-extracting stub, say), when
// every entry lies in the one file that was opened. A stub at the start of
// a set's first volume stays with that volume.
uint64_t prefix_length(const zip::ArchiveDisks& disks, uint64_t lowest_offset) {
  if (disks.is_set()) return 0;
  return lowest_offset == UINT64_MAX ? 0 : lowest_offset;
}

}  // namespace

Result<Plan> make_plan(const zip::ZipArchive& archive, const CommentMap& map) {
  QUORBIT_TRY(refuse_later_end_record(archive));
  QUORBIT_TRY(check_name_lines(archive));
  uint64_t lowest_offset = UINT64_MAX;
  QUORBIT_TRY_ASSIGN(CommentPlan comments, plan_comments(archive, map, lowest_offset));
  // Entries sharing bytes would be copied once each.
  QUORBIT_TRY_ASSIGN(zip::EntryExtents extents, zip::EntryExtents::read(archive));
  const uint64_t prefix = prefix_length(*archive.disks(), lowest_offset);
  return Plan{.comments = std::move(comments), .extents = std::move(extents), .prefix = prefix};
}

// An entry whose line reads as a name other than its own is refused only
// when that name is another entry's: a line that reads as no entry's name
// is left to the check of the input's names, and entries that share one
// name keep their blocks in order.
Result<void> check_name_lines(const zip::ZipArchive& archive) {
  const size_t count = archive.entry_count();
  // Entries whose line reads as a name other than their own: usually none.
  std::vector<std::pair<size_t, std::string>> renamed;
  std::string lossy, line;
  for (size_t i = 0; i < count; ++i) {
    // Whether a name reads back as itself turns on its ASCII bytes alone,
    // which its listed form keeps: most names pass on their stored bytes,
    // without the test for UTF-8.
    const std::string_view stored = archive.stored_record(i).file_name;
    NameLineReading reading = read_back_name_line(stored, line);
    if (reading.lines == 1 && reading.first.kind == InputLine::Kind::kName &&
        !reading.first.name.empty() && reading.first.name == stored)
      continue;
    const std::string_view name = listed_name(stored, lossy);
    reading = read_back_name_line(name, line);
    if (reading.lines > 1) return std::unexpected(misread_name(name, "more than one line"));
    if (reading.first.kind != InputLine::Kind::kName)
      return std::unexpected(misread_name(name, "a marker line"));
    // "@ " alone, which the reader refuses whatever follows.
    const std::string_view as = reading.first.name;
    if (as.empty()) return std::unexpected(misread_name(name, "a name line without a name"));
    if (as == name) continue;
    if (as == kArchiveCommentKey) {
      return std::unexpected(misread_name(
          name, utils::debug_str(as) + ", which gives the archive comment"));
    }
    renamed.emplace_back(i, as);
  }
  if (renamed.empty()) return {};
  std::unordered_map<std::string_view, size_t> by_name;  // name read -> first in renamed
  for (size_t k = 0; k < renamed.size(); ++k) by_name.try_emplace(renamed[k].second, k);
  size_t first = renamed.size();
  for (size_t i = 0; i < count; ++i) {
    const auto it = by_name.find(listed_name(archive.stored_record(i).file_name, lossy));
    if (it != by_name.end()) first = std::min(first, it->second);
  }
  if (first == renamed.size()) return {};
  const std::string_view name =
      listed_name(archive.stored_record(renamed[first].first).file_name, lossy);
  return std::unexpected(
      misread_name(name, "the name of entry " + utils::debug_str(renamed[first].second)));
}

std::vector<std::string> collect_entry_names(const zip::ZipArchive& archive) {
  std::vector<std::string> names;
  names.reserve(archive.entry_count());
  std::string lossy;
  for (size_t i = 0; i < archive.entry_count(); ++i)
    names.emplace_back(listed_name(archive.stored_record(i).file_name, lossy));
  return names;
}

}  // namespace quorbit::scriven
