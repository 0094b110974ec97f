// One log record and the text it is written as on standard error.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

#include "utils/log/log.h"

namespace quorbit::log {

struct Record {
  Level level = Level::Error;
  std::string_view target;
  std::string_view message;
  const char* file = nullptr;          // null: shown as "unknown"
  std::optional<uint32_t> line;        // none: shown as 0
};

// "ERROR", "WARN", "INFO", "DEBUG" or "TRACE"; "OFF" for Level::Off.
std::string_view level_name(Level level);

// Appends the record as written: "[", `local_time` as "%Y-%m-%d %H:%M:%S",
// a blank, the level name (styled and followed by a reset when `color` is
// on), a blank, file ":" line "] ", the message unchanged, and a line feed.
void format_log_record(std::string& out, const Record& record, bool color,
                       const std::tm& local_time);

// The current time in the local zone (TZ, else /etc/localtime).
std::tm current_local_time();

// Appends `text` without escape sequences and without control characters
// other than tab, line feed, form feed and carriage return, so that it can
// go to a stream that is not to be styled.
void strip_escapes(std::string_view text, std::string& out);

}  // namespace quorbit::log
