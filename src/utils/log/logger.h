// The process's one logger: the filter it judges records by and whether
// its records are styled. Installed once by the set-up.
#pragma once

#include <string_view>

#include "utils/log/filter.h"

namespace quorbit::log {

// Installs the logger and sets the maximum level from its filter. Only the
// first call has an effect: the logger is never replaced.
void install_logger(Filter filter, bool color);

// Writes `bytes` to standard error in one piece, holding the stream's lock;
// a failure to write is ignored.
void write_stderr(std::string_view bytes);

}  // namespace quorbit::log
