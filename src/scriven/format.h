// The listing format's fixed lines, and the one escape the listing writes:
// a backslash before each comment line that would otherwise read back as a
// name line, a marker line or a renaming.
#pragma once

#include <cstddef>
#include <string_view>

namespace quorbit::scriven {

// Closes each entry block; the entry's comment stands above it.
inline constexpr std::string_view kCommentAboveMarker = "@ (comment above this line)";
// Follows the last entry block; the archive comment stands below it.
inline constexpr std::string_view kZipCommentMarker = "@ (zip file comment below this line)";
// Begins a name line, and every marker line.
inline constexpr std::string_view kNamePrefix = "@ ";
// Begins a renaming, which the reader refuses.
inline constexpr std::string_view kRenamePrefix = "@=";

// Where, at or after `from`, the next line of comment `text` begins that the
// listing prints behind a backslash: one that begins with "@ " or "@=". Lines
// begin at the start of the text and after each line feed. npos when none
// does. Looks only at the at signs, so text without one costs one memchr.
size_t next_escaped_line(std::string_view text, size_t from = 0);

// True when `listed` is comment `text` as the listing prints it: `text` with
// a backslash before every line that next_escaped_line finds, and a line
// feed. A carriage return before a line feed belongs to the line end, on
// either side, so the listing still matches once an editor has ended every
// line with CR LF.
bool is_listed_form(std::string_view listed, std::string_view text);

}  // namespace quorbit::scriven
