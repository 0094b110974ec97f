/*
 * Reads the colour conventions in a fixed precedence: NO_COLOR, then CLICOLOR_FORCE, then CLICOLOR
 * "0"; only after those is the stream itself checked.
 */
#include "utils/color.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace quorbit::utils {

namespace {

bool set_nonempty(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0';
}

}  // namespace

bool color_enabled(int fd) {
  if (set_nonempty("NO_COLOR")) return false;
  if (set_nonempty("CLICOLOR_FORCE")) return true;
  const char* clicolor = std::getenv("CLICOLOR");
  if (clicolor != nullptr && std::strcmp(clicolor, "0") == 0) return false;
  if (!isatty(fd)) return false;
  const char* term = std::getenv("TERM");
  bool term_ok = term != nullptr && std::strcmp(term, "dumb") != 0;
  // An unset or "dumb" TERM still gets colour on a terminal when CLICOLOR or CI is set.
  return term_ok || clicolor != nullptr || std::getenv("CI") != nullptr;
}

}  // namespace quorbit::utils
