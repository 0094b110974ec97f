#include "scriven/rewrite.h"

#include <algorithm>
#include <memory>
#include <new>
#include <unordered_map>

#include "error/scriven_error.h"
#include "platform/file.h"
#include "scriven/format.h"
#include "scriven/listing_grammar.h"
#include "scriven/temp_file.h"
#include "utils/debug_str.h"
#include "utils/log/log.h"
#include "utils/text.h"
#include "zip/archive.h"
#include "zip/entry_extents.h"
#include "zip/writer.h"

namespace quorbit::scriven {

namespace {

constexpr const char* kTarget = "quorbit::scriven";
// The name under which a listing's reader may give the archive comment.
constexpr std::string_view kArchiveCommentKey = "ZIP_COMMENT";

using error::Error;
using error::Result;

// The directory part of `path`: empty for a bare file name, "/" for a file
// in the root.
std::string parent_of(const std::string& path) {
  size_t end = path.size();
  while (end > 1 && path[end - 1] == '/') --end;  // trailing separators
  size_t slash = path.rfind('/', end - 1);
  if (slash == std::string::npos) return "";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// What the input means for each entry, worked out in one pass over the
// stored records before anything is created.
struct Plan {
  std::vector<const std::string_view*> new_comments;  // the input's comment, or null
  std::vector<bool> keep_stored;                 // the input leaves the comment as listed
  std::vector<std::string> unknown;              // input names matching no entry
  std::optional<std::string> archive_comment;    // the input's, when it gives one
  bool keep_archive_comment = false;             // the input leaves it as listed
  uint64_t lowest_offset = UINT64_MAX;           // of all local headers
};

Error too_long(const std::string& what) {
  return Error(error::ScrivenError::invalid_comment_format(
      what + " is longer than " + std::to_string(kMaxCommentBytes) + " bytes"));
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

// Refuses an archive whose listing would not read back block for block: an
// entry whose name line reads back as more than one line, as a marker line,
// as the archive comment's name or as the name of another entry. A line that
// reads as no entry's name is left to the check of the input's names, and
// entries that share one name keep their blocks in order.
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
        reading.first.name == stored)
      continue;
    const std::string_view name = listed_name(stored, lossy);
    reading = read_back_name_line(name, line);
    if (reading.lines > 1) return std::unexpected(misread_name(name, "more than one line"));
    if (reading.first.kind != InputLine::Kind::kName)
      return std::unexpected(misread_name(name, "a marker line"));
    // An empty name fails the input's own check, which names it.
    const std::string_view as = reading.first.name;
    if (as == name || as.empty()) continue;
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

// Chooses the comment of entry `i` from `block`: the stored one when the
// block leaves it as listed, which always fits; else the block's comment,
// which must fit its 16-bit length field unless it lists as the stored one.
Result<void> choose(Plan& plan, size_t i, const zip::StoredRecord& record,
                    const CommentMap::Block& block) {
  plan.new_comments[i] = block.comment;
  if (listed_unchanged(block.listed, record.file_comment)) {
    plan.keep_stored[i] = true;
    return {};
  }
  const std::string_view& comment = *block.comment;
  if (comment.size() > kMaxCommentBytes && !lists_as(comment, record.file_comment)) {
    std::string lossy;
    const std::string_view name = listed_name(record.file_name, lossy);
    return std::unexpected(too_long("comment of " + std::string(name)));
  }
  return {};
}

Result<Plan> make_plan(const zip::ZipArchive& archive, const CommentMap& map) {
  Plan plan;
  const size_t count = archive.entry_count();
  plan.new_comments.assign(count, nullptr);
  plan.keep_stored.assign(count, false);
  const auto& entries = map.entries();
  std::vector<uint32_t> bearers(entries.size());  // entries bearing each input name
  // Entries whose name the input gives in several blocks: (entry, name).
  std::vector<std::pair<size_t, size_t>> repeated;
  size_t next = 0;  // an edited listing names the entries in stored order
  std::string lossy;
  for (size_t i = 0; i < count; ++i) {
    const zip::StoredRecord record = archive.stored_record(i);
    const std::string_view name = listed_name(record.file_name, lossy);
    plan.lowest_offset = std::min(plan.lowest_offset, record.local_header_offset);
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
  // A block named ZIP_COMMENT that no entry bears gives the archive comment,
  // unless the section below the marker gives one.
  plan.archive_comment = map.archive_comment();
  for (size_t k = 0; k < entries.size(); ++k) {
    if (bearers[k] > 0) continue;
    if (entries[k].first != kArchiveCommentKey) {
      plan.unknown.emplace_back(entries[k].first);
    } else if (!plan.archive_comment) {
      plan.archive_comment = std::string(entries[k].second);
    }
  }
  const zip::ArchiveInfo& info = archive.info();
  if (!info.comment_bytes.empty() && listed_unchanged(map.archive_section(), info.comment_bytes)) {
    plan.archive_comment = info.comment;
    plan.keep_archive_comment = true;
  } else if (plan.archive_comment && plan.archive_comment->size() > kMaxCommentBytes &&
             !lists_as(*plan.archive_comment, info.comment_bytes)) {
    return std::unexpected(too_long("zip file comment"));
  }
  return plan;
}

// Bytes before the first local header (a self-extracting stub, say), when
// every entry lies in the one file that was opened. A stub at the start of
// a set's first volume stays with that volume.
uint64_t prefix_length(const zip::EntryExtents& extents, const Plan& plan) {
  if (extents.from_volume_set()) return 0;
  return plan.lowest_offset == UINT64_MAX ? 0 : plan.lowest_offset;
}

// Writes the new archive into `temp`, complete and on storage, with the
// archive's permissions: everything but the rename.
Result<void> write_new_archive(zip::ZipArchive& archive, const Plan& plan,
                               zip::EntryExtents& extents, const CommentMap& comment_map,
                               TempFile& temp);

}  // namespace

std::vector<std::string> collect_entry_names(const zip::ZipArchive& archive) {
  std::vector<std::string> names;
  names.reserve(archive.entry_count());
  std::string lossy;
  for (size_t i = 0; i < archive.entry_count(); ++i)
    names.emplace_back(listed_name(archive.stored_record(i).file_name, lossy));
  return names;
}

Result<void> rewrite_archive(const std::string& zip_path,
                             const std::optional<std::string>& temp_path,
                             const CommentMap& comment_map) {
  QUORBIT_TRY_ASSIGN(zip::ZipArchive archive, zip::ZipArchive::open(zip_path));
  // The file that was read is the one replaced: for a volume set its last
  // volume, which holds the central directory, whichever name was given.
  const std::string target = archive.opened_path();
  // The new archive ends at its own end record: bytes after the old one's
  // are dropped, which trailing junk may be, but not a later archive that
  // could not be read (damaged, or cut short).
  if (const auto at = archive.info().later_end_record) {
    return std::unexpected(Error(error::IoError::invalid_data(
        "an end record at offset " + std::to_string(*at) +
        " follows the archive's and cannot be read: a rewrite would drop the bytes after the "
        "archive")));
  }
  QUORBIT_TRY(check_name_lines(archive));
  // Its directory, synced after the rename: made now, since nothing after
  // the rename may fail, not even for want of memory.
  const std::string target_dir = parent_of(target);
  QUORBIT_TRY_ASSIGN(const Plan plan, make_plan(archive, comment_map));
  // Entries sharing bytes would be copied once each: refused before
  // anything is created.
  QUORBIT_TRY_ASSIGN(zip::EntryExtents extents, zip::EntryExtents::read(archive));
  // From here until the rename, an interrupt removes the temporary file.
  QUORBIT_TRY_ASSIGN(TempFile temp,
                     TempFile::create_in(temp_path ? *temp_path : target_dir, true));
  if (auto written = write_new_archive(archive, plan, extents, comment_map, temp); !written) {
    return std::unexpected(temp.discard(std::move(written.error())));
  }
  if (auto renamed = temp.persist(target); !renamed) {
    return std::unexpected(
        Error::persist(std::move(renamed.error()), std::make_unique<TempFile>(std::move(temp))));
  }
  // The rename has replaced the archive, so the run has succeeded whatever
  // follows. Syncing the directory makes the rename itself durable; a
  // directory the user may write but not read cannot be opened for it, and
  // reporting a failure then would claim the archive was left alone. Only
  // the warning needs memory; without it the warning is lost, nothing else.
  try {
    if (auto synced = platform::sync_directory(target_dir); !synced) {
      LOG_WARN(kTarget, "could not sync directory ", target_dir.empty() ? "." : target_dir, ": ",
               synced.error().text());
    }
  } catch (const std::bad_alloc&) {
  }
  return {};
}

namespace {

Result<void> write_new_archive(zip::ZipArchive& archive, const Plan& plan,
                               zip::EntryExtents& extents, const CommentMap& comment_map,
                               TempFile& temp) {
  // The writer writes through the handle that created the file: reopening
  // its name would follow whatever another user of the directory put there.
  QUORBIT_TRY_ASSIGN(platform::File output, error::lift(temp.file().try_clone()));
  QUORBIT_TRY_ASSIGN(zip::ZipWriter writer,
                     zip::ZipWriter::from_file(std::move(output), temp.path()));

  if (!plan.unknown.empty()) {
    std::string text = "following entries not found in zip file: ";
    for (size_t i = 0; i < plan.unknown.size(); ++i) text += (i ? ", " : "") + plan.unknown[i];
    return std::unexpected(Error(error::ScrivenError::invalid_comment_format(text)));
  }

  if (uint64_t prefix = prefix_length(extents, plan); prefix > 0) {
    QUORBIT_TRY(writer.copy_prefix(*archive.file(), prefix));
  }

  const size_t count = archive.entry_count();
  // The new directory is the old one with the input's comments in place of
  // some old ones: room for both means it never has to move.
  size_t new_comment_bytes = 0;
  for (const auto& [name, comment] : comment_map.entries()) new_comment_bytes += comment.size();
  writer.reserve_directory(archive.directory_size() + new_comment_bytes);
  for (size_t i = 0; i < count; ++i) {
    // A comment the input leaves as listed keeps its stored bytes, which
    // may not be UTF-8.
    std::optional<std::string_view> new_comment;
    if (const std::string_view* comment = plan.new_comments[i]) {
      const std::string_view stored = archive.stored_record(i).file_comment;
      const bool keep = plan.keep_stored[i] || lists_as(*comment, stored);
      LOG_DEBUG(kTarget, "file ", utils::utf8_lossy(archive.stored_record(i).file_name),
                " found in comment map, new_comments: ",
                keep ? utils::utf8_lossy(stored) : std::string(*comment));
      if (!keep) new_comment = *comment;
    }
    QUORBIT_TRY(writer.raw_copy_file(archive, extents, i, new_comment));
  }

  if (const auto& comment = plan.archive_comment) {
    LOG_DEBUG(kTarget, "zip_comment: ", *comment);
    const zip::ArchiveInfo& info = archive.info();
    const bool keep = plan.keep_archive_comment || lists_as(*comment, info.comment_bytes);
    writer.set_archive_comment(keep ? info.comment_bytes : *comment);
  }
  QUORBIT_TRY(writer.finish());

  // The new archive takes the old one's place as the same kind of file: an
  // executable stays executable, a shared one readable, another user's
  // theirs where this process may say so.
  QUORBIT_TRY(error::lift(platform::copy_permissions(*archive.file(), temp.file())));
  // The new archive reaches storage before it takes the old one's place, so
  // a crash leaves either the old archive or the complete new one.
  return error::lift(temp.file().sync());
}

}  // namespace

}  // namespace quorbit::scriven
