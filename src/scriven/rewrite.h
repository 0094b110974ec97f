// Rewriting an archive with new comments: every entry is copied as stored
// into a temporary file under a fresh central directory, which then takes
// the archive's place.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "error/error.h"
#include "scriven/comment_map.h"
#include "zip/archive.h"

namespace quorbit::scriven {

// The entry names as listed: each stored name read as UTF-8, invalid
// sequences replaced by U+FFFD, in stored order.
std::vector<std::string> collect_entry_names(const zip::ZipArchive& archive);

error::Result<void> rewrite_archive(const std::string& zip_path,
                                    const std::optional<std::string>& temp_path,
                                    const CommentMap& comment_map);

}  // namespace quorbit::scriven
