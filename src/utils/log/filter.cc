/*
 * Turns a logging spec into a Filter and judges records against it. parse_filter cuts the value at
 * its single '/', reads the comma-separated directives before it and compiles the pattern after
 * it, collecting a message for each bad part instead of stopping. The Filter constructor merges
 * directives with the same target and orders them by target length. enabled then scans them from
 * the back, so the longest matching target decides.
 */
#include "utils/log/filter.h"

#include <re2/re2.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "utils/text.h"

namespace quorbit::log {

namespace {

// Empty parts are kept: "a,,b" gives three parts and "" gives one empty part; callers skip the
// empty ones.
std::vector<std::string_view> split(std::string_view text, char sep) {
  std::vector<std::string_view> parts;
  size_t from = 0;
  while (true) {
    size_t at = text.find(sep, from);
    if (at == std::string_view::npos) {
      parts.push_back(text.substr(from));
      return parts;
    }
    parts.push_back(text.substr(from, at - from));
    from = at + 1;
  }
}

// Folds only A–Z; every other byte must match exactly.
bool equals_ignore_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

std::string bad_part(std::string_view text) {
  return "invalid logging spec '" + std::string(text) + "'";
}

}  // namespace

std::expected<MessagePattern, std::string> MessagePattern::compile(std::string_view text) {
  RE2::Options options;
  // Its messages come back as the value; RE2 must not print them itself.
  options.set_log_errors(false);
  // The budget for the compiled form and the matcher's cached states: a
  // pattern whose compiled form would not fit (counted repeats nested deep,
  // say) is refused. Matching within it stays linear in the text.
  options.set_max_mem(RE2::Options::kDefaultMaxMem);
  // Held through a shared pointer, so every copy of the MessagePattern uses the one compiled RE2.
  auto re = std::make_shared<const RE2>(re2::StringPiece(text.data(), text.size()), options);
  if (!re->ok()) return std::unexpected(re->error());
  return MessagePattern(std::move(re));
}

bool MessagePattern::found_in(std::string_view text) const {
  // Unanchored: the pattern may match anywhere in the message.
  return RE2::PartialMatch(re2::StringPiece(text.data(), text.size()), *re_);
}

std::optional<Level> parse_level_filter(std::string_view text) {
  static constexpr std::pair<std::string_view, Level> kNames[] = {
      {"off", Level::Off},     {"error", Level::Error}, {"warn", Level::Warn},
      {"info", Level::Info},   {"debug", Level::Debug}, {"trace", Level::Trace},
  };
  for (const auto& [name, level] : kNames) {
    if (equals_ignore_ascii_case(text, name)) return level;
  }
  return std::nullopt;
}

Filter::Filter() : Filter({}, std::nullopt) {}

Filter::Filter(const std::vector<Directive>& directives, std::optional<MessagePattern> pattern)
    : pattern_(std::move(pattern)) {
  for (const Directive& d : directives) {
    auto same = std::find_if(directives_.begin(), directives_.end(),
                             [&](const Directive& e) { return e.target == d.target; });
    if (same != directives_.end()) {
      same->level = d.level;
    } else {
      directives_.push_back(d);
    }
  }
  if (directives_.empty()) directives_.push_back({std::nullopt, Level::Error});
  // Shorter targets first, equal lengths in their given order. Sorted as
  // (length, position) keys: std::stable_sort would do the same, but it uses
  // std::get_temporary_buffer, which newer standard libraries deprecate.
  std::vector<std::pair<size_t, size_t>> keys;
  keys.reserve(directives_.size());
  for (size_t i = 0; i < directives_.size(); ++i)
    keys.emplace_back(directives_[i].target ? directives_[i].target->size() : 0, i);
  std::sort(keys.begin(), keys.end());
  std::vector<Directive> sorted;
  sorted.reserve(keys.size());
  for (const auto& [length, i] : keys) sorted.push_back(std::move(directives_[i]));
  directives_ = std::move(sorted);
}

bool Filter::enabled(Level level, std::string_view target) const {
  // The match is a plain byte prefix, so target "quorbit" also covers "quorbitx".
  for (auto it = directives_.rbegin(); it != directives_.rend(); ++it) {
    if (!it->target || target.starts_with(*it->target)) {
      // Off is 0, so a directive at Off passes nothing.
      return static_cast<int>(level) <= static_cast<int>(it->level);
    }
  }
  return false;
}

bool Filter::matches(std::string_view message) const {
  return !pattern_ || pattern_->found_in(message);
}

Level Filter::max_level() const {
  Level max = Level::Off;
  for (const Directive& d : directives_) {
    if (static_cast<int>(d.level) > static_cast<int>(max)) max = d.level;
  }
  return max;
}

ParsedFilter parse_filter(std::string_view value) {
  std::vector<std::string> problems;
  size_t slash = value.find('/');
  // A second '/' rejects the whole value: the default error-only filter and one problem.
  if (slash != std::string_view::npos && value.find('/', slash + 1) != std::string_view::npos) {
    problems.push_back(bad_part(value) + " (too many '/'s)");
    return {Filter(), std::move(problems)};
  }

  std::vector<Directive> directives;
  // Without a slash, substr(0, npos) takes the whole value.
  for (std::string_view raw : split(value.substr(0, slash), ',')) {
    std::string_view piece = utils::trim_white_space(raw);
    if (piece.empty()) continue;
    std::vector<std::string_view> parts = split(piece, '=');
    // A lone word that names a level applies to every target ("debug"); any other word is a target
    // at Trace ("scriven").
    if (parts.size() == 1) {
      if (auto level = parse_level_filter(piece)) {
        directives.push_back({std::nullopt, *level});
      } else {
        directives.push_back({std::string(piece), Level::Trace});
      }
    } else if (parts.size() == 2) {
      std::string_view level_text = utils::trim_white_space(parts[1]);
      // "target=" with nothing after it also means Trace.
      if (level_text.empty()) {
        directives.push_back({std::string(parts[0]), Level::Trace});
      } else if (auto level = parse_level_filter(level_text)) {
        directives.push_back({std::string(parts[0]), *level});
      } else {
        problems.push_back(bad_part(level_text));
      }
    } else {
      // More than one '=', as in "a=b=c", is reported as a whole.
      problems.push_back(bad_part(piece));
    }
  }

  std::optional<MessagePattern> pattern;
  if (slash != std::string_view::npos) {
    auto compiled = MessagePattern::compile(value.substr(slash + 1));
    if (compiled) {
      pattern = std::move(*compiled);
    } else {
      problems.push_back("invalid regex filter - " + compiled.error());
    }
  }
  // The filter keeps every part that was read, even when problems were found.
  return {Filter(directives, std::move(pattern)), std::move(problems)};
}

}  // namespace quorbit::log
