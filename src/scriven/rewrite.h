// Rewriting an archive with new comments: every entry is copied as stored
// into a temporary file under a fresh central directory, which then takes
// the archive's place.
#pragma once

#include <optional>
#include <string>

#include "error/error.h"
#include "platform/interrupt.h"
#include "scriven/comment_map.h"

namespace quorbit::scriven {

// Until the rename, a signal that would end the process removes the
// temporary file; `once_renamed` says what becomes of the signals then.
error::Result<void> rewrite_archive(
    const std::string& zip_path, const std::optional<std::string>& temp_path,
    const CommentMap& comment_map,
    platform::OnceDisarmed once_renamed = platform::OnceDisarmed::Restore);

}  // namespace quorbit::scriven
