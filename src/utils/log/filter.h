// The log filter read from RUST_LOG: which records a target and level let
// through, and an optional pattern the message must match.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "utils/log/log.h"

namespace re2 {
class RE2;
}

namespace quorbit::log {

// A message pattern in RE2 syntax, compiled. Finding it in a text takes time
// linear in the text's length and bounded memory, and never recurses per
// character, whatever the pattern.
class MessagePattern {
 public:
  // The compiled pattern, or the compiler's message when `text` is not a
  // pattern RE2 takes: bad syntax, or a compiled form past its memory budget.
  static std::expected<MessagePattern, std::string> compile(std::string_view text);

  // Whether the pattern matches somewhere in `text`.
  bool found_in(std::string_view text) const;

 private:
  explicit MessagePattern(std::shared_ptr<const re2::RE2> re) : re_(std::move(re)) {}

  std::shared_ptr<const re2::RE2> re_;  // shared by copies, never changed
};

// One filter directive. A directive without target applies to every target.
struct Directive {
  std::optional<std::string> target;
  Level level;

  bool operator==(const Directive&) const = default;
};

// The level-filter name ("off", "error", ... "trace", any ASCII case), or
// nullopt when `text` names none.
std::optional<Level> parse_level_filter(std::string_view text);

class Filter {
 public:
  // Only errors, for every target: what a filter with no directives means.
  Filter();

  // Merges `directives` in order (a later one with the same target replaces
  // the earlier one's level in its place), falls back to the error default
  // when none remains, and sorts them by target length, shortest first.
  Filter(const std::vector<Directive>& directives, std::optional<MessagePattern> pattern);

  // Whether a record of `level` from `target` passes the directives: the
  // directive with the longest target that prefixes `target` judges it; a
  // record no directive covers is dropped.
  bool enabled(Level level, std::string_view target) const;

  // Whether `message` passes the message pattern (always, without one).
  bool matches(std::string_view message) const;

  // The highest level any directive admits.
  Level max_level() const;

  const std::vector<Directive>& directives() const { return directives_; }
  bool has_pattern() const { return pattern_.has_value(); }

 private:
  std::vector<Directive> directives_;
  std::optional<MessagePattern> pattern_;
};

struct ParsedFilter {
  Filter filter;
  // Each part that could not be read, in the order met, as the text that
  // follows "warning: " in the warning line.
  std::vector<std::string> problems;
};

// Parses a RUST_LOG value: comma-separated directives ("level",
// "target", "target=level"), optionally followed by "/" and a message
// pattern in RE2 syntax. Bad parts are skipped and reported.
ParsedFilter parse_filter(std::string_view value);

}  // namespace quorbit::log
