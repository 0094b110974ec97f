#include "scriven/input.h"

#include <unistd.h>

#include "error/scriven_error.h"
#include "platform/file.h"
#include "scriven/listing_grammar.h"
#include "utils/debug_str.h"
#include "utils/log/log.h"

namespace quorbit::scriven {

namespace {

constexpr const char* kTarget = "quorbit::scriven";

using error::Error;
using error::Result;

// Adds `line`, in its debug form, to the lines of a debug list, ", " between
// them.
void append_debug_line(std::string& list, std::string_view line) {
  if (!list.empty()) list += ", ";
  list += utils::debug_str(line);
}

// Takes the lines into a parser, with the debug record of the lines taken.
class ParsingSink : public LineSink {
 public:
  ParsingSink(LineReader& reader, std::shared_ptr<TextStore> store)
      : parser_(&reader, std::move(store)), debugging_(log::max_level() >= log::Level::Debug) {}

  Result<void> line(std::string_view text, std::string_view whole) override {
    if (debugging_) append_debug_line(lines_, text);
    auto taken = parser_.line(text, whole);
    if (!taken) log_lines();
    return taken;
  }
  Error too_long(std::string_view start, size_t number) override {
    log_lines();
    return parser_.too_long_line(start, number);
  }

  // Logs the lines taken so far.
  void log_lines() { LOG_DEBUG(kTarget, "all_input: [", lines_, "]"); }

  ListingParser& parser() { return parser_; }

 private:
  ListingParser parser_;
  bool debugging_;
  std::string lines_;  // their debug forms, while debugging
};

}  // namespace

Result<CommentMap> read_comment_map(const ReadSome& read, bool is_terminal) {
  // Lines are parsed as they arrive: input that cannot be a listing stops
  // the reading at the line that shows it.
  auto store = std::make_shared<TextStore>();
  LineReader reader(read, store);
  ParsingSink sink(reader, store);
  QUORBIT_TRY(feed_lines(reader, is_terminal, sink));
  sink.log_lines();
  CommentMap map = sink.parser().finish();
  LOG_DEBUG(kTarget, "comment_map: ", map.debug());
  QUORBIT_TRY(check_comment_map_not_empty(map));
  return map;
}

Result<CommentMap> read_comment_map() {
  return read_comment_map(fd_reader(STDIN_FILENO), platform::is_terminal(STDIN_FILENO));
}

Result<void> check_comment_map_not_empty(const CommentMap& map) {
  if (!map.empty()) return {};
  LOG_WARN(kTarget, "comment_map is empty");
  return std::unexpected(Error(error::ScrivenError::invalid_comment_format("unexpected input")));
}

std::string debug_lines(const std::vector<std::string>& lines) {
  std::string list;
  for (const std::string& line : lines) append_debug_line(list, line);
  return "[" + list + "]";
}

}  // namespace quorbit::scriven
