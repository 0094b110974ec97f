// Listing mode: writes the name and comment of every entry, then the archive
// comment, to standard output in the line format that the write mode reads
// back.
#pragma once

#include <string>
#include <string_view>

#include "error/error.h"

namespace quorbit::scriven {

// Closes each entry block; the entry's comment stands above it.
inline constexpr std::string_view kCommentAboveMarker = "@ (comment above this line)";
// Follows the last entry block; the archive comment stands below it.
inline constexpr std::string_view kZipCommentMarker = "@ (zip file comment below this line)";

// Writes the whole listing of one archive to standard output: for every central
// directory record in stored order "@ " and the name, the comment when not
// empty, and kCommentAboveMarker; then kZipCommentMarker and the archive
// comment when not empty. Every item ends with one line feed; names and
// comments are the stored bytes read as UTF-8 (invalid sequences become
// U+FFFD), without any escaping, except that on a terminal each control
// character other than tab and line feed (C0, DEL, C1) is shown as \u{hex}.
error::Result<void> list_comments(const std::string& path);

}  // namespace quorbit::scriven
