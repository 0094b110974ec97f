// Listing mode: writes the name and comment of every entry, then the archive
// comment, to standard output in the line format that the write mode reads
// back.
#pragma once

#include <string>
#include <string_view>

#include "error/error.h"
#include "scriven/format.h"

namespace quorbit::scriven {

// Writes the whole listing of one archive to standard output: for every central
// directory record in stored order "@ " and the name, the comment when not
// empty, and kCommentAboveMarker; then kZipCommentMarker and the archive
// comment when not empty. Every item ends with one line feed; names and
// comments are the stored bytes read as UTF-8 (invalid sequences become
// U+FFFD). A comment line that begins with "@ " or "@=" gets a backslash in
// front, so that it reads back as a comment line; nothing else is escaped,
// except that on a terminal each control character other than tab and line
// feed (C0, DEL, C1) is shown as \u{hex}.
error::Result<void> list_comments(const std::string& path);

}  // namespace quorbit::scriven
