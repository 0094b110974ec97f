// The write mode's first stage: the comment map read from standard input, with its debug records.
#pragma once

#include <string>
#include <vector>

#include "error/error.h"
#include "scriven/comment_map.h"
#include "scriven/listing_lines.h"

namespace quorbit::scriven {

// Reads the lines and parses each as it comes (see ListingParser), logs the
// lines and the map, and refuses an empty map. Input that can no longer be a
// listing stops the reading at the line that shows it.
error::Result<CommentMap> read_comment_map(const ReadSome& read, bool is_terminal);
// The same for standard input.
error::Result<CommentMap> read_comment_map();

// Fails with "unexpected input" (after a warning record) when the map is empty.
error::Result<void> check_comment_map_not_empty(const CommentMap& map);

// ["line", ...] with each line in its debug form, as the "all_input" debug
// record lists the lines read.
std::string debug_lines(const std::vector<std::string>& lines);

}  // namespace quorbit::scriven
