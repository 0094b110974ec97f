#include "scriven/rewrite.h"

#include <memory>
#include <new>

#include "platform/file.h"
#include "scriven/plan.h"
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

// Writes the new archive into `temp`, complete and on storage, with the
// archive's permissions: everything but the rename.
Result<void> write_new_archive(const zip::ZipArchive& archive, Plan& plan, TempFile& temp);

}  // namespace

Result<void> rewrite_archive(const std::string& zip_path,
                             const std::optional<std::string>& temp_path,
                             const CommentMap& comment_map, platform::OnceDisarmed once_renamed) {
  QUORBIT_TRY_ASSIGN(zip::ZipArchive archive, zip::ZipArchive::open(zip_path));
  // The file that was read is the one replaced: for a volume set its last
  // volume, which holds the central directory, whichever name was given.
  const std::string target = archive.disks()->last_path();
  // Its directory, synced after the rename: made now, since nothing after
  // the rename may fail, not even for want of memory.
  const std::string target_dir = parent_of(target);
  // Every refusal comes before anything is created.
  QUORBIT_TRY_ASSIGN(Plan plan, make_plan(archive, comment_map));
  // From here until the rename, an interrupt removes the temporary file.
  QUORBIT_TRY_ASSIGN(TempFile temp,
                     TempFile::create_in(temp_path ? *temp_path : target_dir, once_renamed));
  if (auto written = write_new_archive(archive, plan, temp); !written) {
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

Result<void> write_new_archive(const zip::ZipArchive& archive, Plan& plan, TempFile& temp) {
  // The writer writes through the handle that created the file: reopening
  // its name would follow whatever another user of the directory put there.
  QUORBIT_TRY_ASSIGN(platform::File output, error::lift(temp.file().try_clone()));
  QUORBIT_TRY_ASSIGN(zip::ZipWriter writer,
                     zip::ZipWriter::from_file(std::move(output), temp.path()));

  if (plan.prefix > 0) QUORBIT_TRY(writer.copy_prefix(archive.disks()->last_file(), plan.prefix));

  const CommentPlan& comments = plan.comments;
  const size_t count = archive.entry_count();
  // The new directory is the old one with the input's comments in place of
  // some old ones: room for both means it never has to move.
  writer.reserve_directory(archive.directory_size() + comments.new_comment_bytes);
  for (size_t i = 0; i < count; ++i) {
    const std::optional<std::string_view> new_comment = comments.new_comment(i);
    if (comments.given[i] != nullptr) {
      LOG_DEBUG(kTarget, "file ", utils::utf8_lossy(archive.stored_record(i).file_name),
                " found in comment map, new_comments: ",
                new_comment ? std::string(*new_comment)
                            : utils::utf8_lossy(archive.stored_record(i).file_comment));
    }
    QUORBIT_TRY(writer.raw_copy_file(archive, plan.extents, i, new_comment));
  }

  const zip::Bytes& stored = archive.info().comment_bytes;
  switch (comments.archive) {
    case CommentPlan::Archive::kNone:
      break;
    case CommentPlan::Archive::kStored:
      LOG_DEBUG(kTarget, "zip_comment: ", utils::utf8_lossy(stored));
      writer.set_archive_comment(stored);
      break;
    case CommentPlan::Archive::kGiven:
      LOG_DEBUG(kTarget, "zip_comment: ", comments.given_archive);
      writer.set_archive_comment(comments.given_archive);
      break;
  }
  QUORBIT_TRY(writer.finish());

  // The new archive takes the old one's place as the same kind of file: an
  // executable stays executable, a shared one readable, another user's
  // theirs where this process may say so, with its ACL and its other
  // extended attributes.
  QUORBIT_TRY_ASSIGN(const std::vector<std::string> left,
                     error::lift(platform::copy_permissions(archive.disks()->last_file(), temp.file())));
  for (const std::string& attribute : left)
    LOG_WARN(kTarget, "extended attribute not kept: ", attribute);
  // The new archive reaches storage before it takes the old one's place, so
  // a crash leaves either the old archive or the complete new one.
  return error::lift(temp.file().sync());
}

}  // namespace

}  // namespace quorbit::scriven
