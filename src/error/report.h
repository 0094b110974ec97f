// The failure report written to standard error when a run ends with an Error.
#pragma once

#include <string>

#include "error/error.h"

namespace quorbit::error {

// "Error: <message>", then "Caused by:" and the causes, one a line: indented
// by four blanks when there is one, numbered from 0 when there are several;
// then, after a blank line, the error's note when it has one.
std::string failure_report(const Error& err);

}  // namespace quorbit::error
