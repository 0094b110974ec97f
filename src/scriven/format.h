// The listing format's fixed lines, the longest texts it prints, and the one
// escape the listing writes: a backslash before each comment line that would
// otherwise read back as a name line, a marker line or a renaming.
#pragma once

#include <cstddef>
#include <string_view>

#include "zip/records.h"

namespace quorbit::scriven {

// Closes each entry block; the entry's comment stands above it.
inline constexpr std::string_view kCommentAboveMarker = "@ (comment above this line)";
// Follows the last entry block; the archive comment stands below it.
inline constexpr std::string_view kZipCommentMarker = "@ (zip file comment below this line)";
// Begins a name line, and every marker line.
inline constexpr std::string_view kNamePrefix = "@ ";
// Begins a renaming, which the reader refuses.
inline constexpr std::string_view kRenamePrefix = "@=";

// The longest text a stored name or comment lists as: each byte that is not
// UTF-8 shows as U+FFFD, three bytes.
inline constexpr size_t kMaxListedField = 3 * zip::kMaxFieldLength;
// The longest line of a listing without its line end: a name line, "@ " and
// the longest name as listed. A comment line holds at most a backslash more
// than a line of a comment as listed, which is shorter.
inline constexpr size_t kMaxLineBytes = kNamePrefix.size() + kMaxListedField;
// The longest text that can stand where the listing printed a stored
// comment: each stored byte prints as three bytes at most, a line feed
// counted with the carriage return an editor may put before it and the
// backslash before the next line; then the first line's backslash and the
// last line's end.
inline constexpr size_t kMaxListedText = kMaxListedField + 3;
// A block's text after its name line while it may still be as listed: the
// listed comment, then the end marker line and its line end.
inline constexpr size_t kMaxBlockText = kMaxListedText + kCommentAboveMarker.size() + 2;

// Where, at or after `from`, the next line of comment `text` begins that the
// listing prints behind a backslash: one that begins with "@ " or "@=". Lines
// begin at the start of the text and after each line feed. npos when none
// does. Looks only at the at signs, so text without one costs one memchr.
size_t next_escaped_line(std::string_view text, size_t from = 0);

// Calls `append` with the pieces of comment `text` as the listing prints
// it, in order: the text cut before each line that next_escaped_line finds,
// with a backslash between the pieces. No line feed follows.
template <class Append>
void for_each_listed_piece(std::string_view text, Append&& append) {
  size_t from = 0;  // start of the text not yet handed out
  for (size_t at = next_escaped_line(text); at != std::string_view::npos;
       at = next_escaped_line(text, at + 1)) {
    append(text.substr(from, at - from));
    append(std::string_view("\\"));
    from = at;
  }
  append(text.substr(from));
}

// True when `listed` is comment `text` as the listing prints it: `text` with
// a backslash before every line that next_escaped_line finds, and a line
// feed. One carriage return before a line feed belongs to the line end, on
// either side, so the listing still matches once an editor has ended every
// line with CR LF, a line that ended with a stored CR included (CR CR LF),
// or has turned CR LF into LF.
bool is_listed_form(std::string_view listed, std::string_view text);

}  // namespace quorbit::scriven
