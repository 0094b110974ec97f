// Rewriting an archive with new comments: every entry is copied as stored
// into a temporary file under a fresh central directory, which then takes
// the archive's place.
#pragma once

#include <optional>
#include <string>

#include "error/error.h"
#include "scriven/input.h"

namespace quorbit::scriven {

error::Result<void> rewrite_archive(const std::string& zip_path,
                                    const std::optional<std::string>& temp_path,
                                    const CommentMap& comment_map);

}  // namespace quorbit::scriven
