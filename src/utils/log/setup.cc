#include "utils/log/setup.h"

#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <string_view>

#include "utils/color.h"
#include "utils/log/filter.h"
#include "utils/log/logger.h"
#include "utils/text.h"

namespace quorbit::log {

namespace {

// The variable's value when it is set and valid UTF-8.
std::optional<std::string_view> text_var(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || !utils::is_utf8(value)) return std::nullopt;
  return std::string_view(value);
}

bool decide_color() {
  std::optional<std::string_view> style = text_var("RUST_LOG_STYLE");
  if (style == "always") return true;
  if (style == "never") return false;
  return utils::color_enabled(STDERR_FILENO);
}

void warn(std::string_view problem) {
  write_stderr("warning: " + std::string(problem) + ", ignoring it\n");
}

}  // namespace

void init_from_env() {
  // The logger is set up once per process; a repeated call changes nothing.
  static bool done = false;
  if (done) return;
  done = true;
  ParsedFilter parsed = parse_filter(text_var("RUST_LOG").value_or("off"));
  for (const std::string& problem : parsed.problems) warn(problem);
  // Timestamps are taken in the zone TZ names, read once here.
  tzset();
  install_logger(std::move(parsed.filter), decide_color());
}

}  // namespace quorbit::log
