#include "scriven/rewrite.h"

#include <algorithm>
#include <memory>
#include <unordered_set>

#include "error/scriven_error.h"
#include "platform/file.h"
#include "scriven/temp_file.h"
#include "utils/log/log.h"
#include "utils/text.h"
#include "zip/archive.h"
#include "zip/writer.h"

namespace quorbit::scriven {

namespace {

constexpr const char* kTarget = "quorbit::scriven";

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

// Names of the map that match no entry, in input order.
std::vector<std::string> unknown_names(const CommentMap& map,
                                       const std::vector<std::string>& names) {
  std::unordered_set<std::string_view> known(names.begin(), names.end());
  std::vector<std::string> missing;
  for (const auto& [name, comment] : map.entries())
    if (!known.contains(name)) missing.push_back(name);
  return missing;
}

// Bytes before the first local header (a self-extracting stub, say), when
// every entry lies in the one file that was opened.
uint64_t prefix_length(const zip::ZipArchive& archive) {
  const auto& volumes = archive.split_files();
  if (volumes && volumes->size() > 1) return 0;
  uint64_t lowest = UINT64_MAX;
  for (const auto& header : archive.headers())
    lowest = std::min(lowest, header.true_local_header_offset());
  return lowest == UINT64_MAX ? 0 : lowest;
}

// Refuses, before anything is created, a comment that would not fit its
// 16-bit length field. A comment fed back exactly as listed keeps its stored
// bytes (which fit), so only changed comments are measured.
Result<void> check_comment_lengths(const zip::ZipArchive& archive, const CommentMap& map) {
  auto too_long = [](const std::string& text) {
    return error::ScrivenError::invalid_comment_format(text + " is longer than " +
                                                       std::to_string(kMaxCommentBytes) + " bytes");
  };
  for (const auto& header : archive.headers()) {
    const std::string name = utils::utf8_lossy(header.file_name);
    const std::string* comment = map.find(name);
    if (comment && comment->size() > kMaxCommentBytes &&
        *comment != utils::utf8_lossy(header.file_comment))
      return std::unexpected(Error(too_long("comment of " + name)));
  }
  const auto& archive_comment = map.archive_comment();
  if (archive_comment && archive_comment->size() > kMaxCommentBytes &&
      *archive_comment != archive.info().comment)
    return std::unexpected(Error(too_long("zip file comment")));
  return {};
}

}  // namespace

std::vector<std::string> collect_entry_names(
    const std::vector<zip::CentralDirectoryHeader>& headers) {
  std::vector<std::string> names;
  names.reserve(headers.size());
  for (const auto& header : headers) names.push_back(utils::utf8_lossy(header.file_name));
  return names;
}

Result<void> rewrite_archive(const std::string& zip_path,
                             const std::optional<std::string>& temp_path,
                             const CommentMap& comment_map) {
  QUORBIT_TRY_ASSIGN(zip::ZipArchive archive, zip::ZipArchive::open(zip_path));
  // The file that was read is the one replaced: for a volume set its last
  // volume, which holds the central directory, whichever name was given.
  const std::string target = archive.opened_path();
  QUORBIT_TRY(check_comment_lengths(archive, comment_map));
  QUORBIT_TRY_ASSIGN(TempFile temp, TempFile::create_in(temp_path ? *temp_path : parent_of(target)));
  QUORBIT_TRY_ASSIGN(zip::ZipWriter writer, zip::ZipWriter::create(temp.path()));

  {
    std::vector<std::string> missing =
        unknown_names(comment_map, collect_entry_names(archive.headers()));
    if (!missing.empty()) {
      std::string text = "following entries not found in zip file: ";
      for (size_t i = 0; i < missing.size(); ++i) text += (i ? ", " : "") + missing[i];
      return std::unexpected(Error(error::ScrivenError::invalid_comment_format(text)));
    }
  }

  if (uint64_t prefix = prefix_length(archive); prefix > 0) {
    QUORBIT_TRY(writer.copy_prefix(*archive.file(), prefix));
  }

  const size_t count = archive.headers().size();
  for (size_t i = 0; i < count; ++i) {
    QUORBIT_TRY_ASSIGN(zip::ZipFile entry, archive.by_index_raw(i));
    // A comment the input leaves as listed keeps its stored bytes, which
    // may not be UTF-8.
    std::string name = entry.name();
    if (const std::string* comment = comment_map.find(name)) {
      LOG_DEBUG(kTarget, "file ", name, " found in comment map, new_comments: ", *comment);
      if (*comment != entry.comments()) entry.set_comments(*comment);
    }
    QUORBIT_TRY(writer.raw_copy_file(entry));
  }

  if (const auto& comment = comment_map.archive_comment()) {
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
