#include "scriven/rewrite.h"

#include <algorithm>
#include <memory>

#include "error/scriven_error.h"
#include "platform/file.h"
#include "scriven/temp_file.h"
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
  std::vector<std::string> unknown;              // input names matching no entry
  std::optional<std::string> archive_comment;    // the input's, when it gives one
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

// A comment fed back exactly as listed keeps its stored bytes (which fit),
// so only a changed comment can be too long for its 16-bit length field.
Result<Plan> make_plan(const zip::ZipArchive& archive, const CommentMap& map) {
  Plan plan;
  const size_t count = archive.entry_count();
  plan.new_comments.assign(count, nullptr);
  const auto& entries = map.entries();
  std::vector<bool> matched(entries.size());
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
    matched[*index] = true;
    const std::string_view& comment = entries[*index].second;
    plan.new_comments[i] = &comment;
    if (comment.size() > kMaxCommentBytes && comment != utils::utf8_lossy(record.file_comment))
      return std::unexpected(too_long("comment of " + std::string(name)));
  }
  // A block named ZIP_COMMENT that no entry bears gives the archive comment,
  // unless the section below the marker gives one.
  plan.archive_comment = map.archive_comment();
  for (size_t k = 0; k < matched.size(); ++k) {
    if (matched[k]) continue;
    if (entries[k].first != kArchiveCommentKey) {
      plan.unknown.emplace_back(entries[k].first);
    } else if (!plan.archive_comment) {
      plan.archive_comment = std::string(entries[k].second);
    }
  }
  if (plan.archive_comment && plan.archive_comment->size() > kMaxCommentBytes &&
      *plan.archive_comment != archive.info().comment)
    return std::unexpected(too_long("zip file comment"));
  return plan;
}

// Bytes before the first local header (a self-extracting stub, say), when
// every entry lies in the one file that was opened: its end record says
// disk 0, or no other volume lies beside it. A file that merely shares the
// name of a first volume does not make the archive a set.
uint64_t prefix_length(const zip::ZipArchive& archive, const Plan& plan) {
  const auto& volumes = archive.split_files();
  if (archive.info().disk != 0 && volumes && volumes->size() > 1) return 0;
  return plan.lowest_offset == UINT64_MAX ? 0 : plan.lowest_offset;
}

// True when `comment` differs from what `stored` lists as.
bool changes(std::string_view comment, std::string_view stored) {
  if (comment == stored) return false;
  return utils::is_utf8(stored) || comment != utils::utf8_lossy(stored);
}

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
  QUORBIT_TRY_ASSIGN(const Plan plan, make_plan(archive, comment_map));
  // Entries sharing bytes would be copied once each: refused before
  // anything is created.
  QUORBIT_TRY_ASSIGN(zip::EntryExtents extents, zip::EntryExtents::read(archive));
  QUORBIT_TRY_ASSIGN(TempFile temp, TempFile::create_in(temp_path ? *temp_path : parent_of(target)));
  QUORBIT_TRY_ASSIGN(zip::ZipWriter writer, zip::ZipWriter::create(temp.path()));

  if (!plan.unknown.empty()) {
    std::string text = "following entries not found in zip file: ";
    for (size_t i = 0; i < plan.unknown.size(); ++i) text += (i ? ", " : "") + plan.unknown[i];
    return std::unexpected(Error(error::ScrivenError::invalid_comment_format(text)));
  }

  if (uint64_t prefix = prefix_length(archive, plan); prefix > 0) {
    QUORBIT_TRY(writer.copy_prefix(*archive.file(), prefix));
  }

  const size_t count = archive.entry_count();
  // The new directory is the old one with the input's comments in place of
  // some old ones: room for both means it never has to move.
  size_t new_comment_bytes = 0;
  for (const auto& [name, comment] : comment_map.entries()) new_comment_bytes += comment.size();
  writer.reserve_directory(archive.directory_size() + new_comment_bytes);
  for (size_t i = 0; i < count; ++i) {
    QUORBIT_TRY_ASSIGN(zip::ZipFile entry, archive.by_index_raw(i));
    // A comment the input leaves as listed keeps its stored bytes, which
    // may not be UTF-8.
    if (const std::string_view* comment = plan.new_comments[i]) {
      LOG_DEBUG(kTarget, "file ", entry.name(), " found in comment map, new_comments: ", *comment);
      if (changes(*comment, entry.header.file_comment)) entry.set_comments(zip::Bytes(*comment));
    }
    QUORBIT_TRY(writer.raw_copy_file(std::move(entry), extents, i));
  }

  if (const auto& comment = plan.archive_comment) {
    LOG_DEBUG(kTarget, "zip_comment: ", *comment);
    const zip::ArchiveInfo& info = archive.info();
    writer.set_archive_comment(*comment == info.comment ? info.comment_bytes : *comment);
  }
  QUORBIT_TRY(writer.finish());

  // The new archive reaches storage before it takes the old one's place, so
  // a crash leaves either the old archive or the complete new one.
  QUORBIT_TRY(error::lift(temp.file().sync()));
  if (auto renamed = temp.persist(target); !renamed) {
    return std::unexpected(
        Error::persist(std::move(renamed.error()), std::make_unique<TempFile>(std::move(temp))));
  }
  // The rename has replaced the archive, so the run has succeeded whatever
  // follows. Syncing the directory makes the rename itself durable; a
  // directory the user may write but not read cannot be opened for it, and
  // reporting a failure then would claim the archive was left alone.
  std::string dir = parent_of(target);
  if (auto synced = platform::sync_directory(dir.empty() ? "." : dir); !synced) {
    LOG_WARN(kTarget, "could not sync directory ", dir.empty() ? "." : dir, ": ",
             synced.error().text());
  }
  return {};
}

}  // namespace quorbit::scriven
