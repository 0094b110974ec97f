/*
 * Builds the text written for a failed run's Error: the message line, then its causes, then its
 * note, ending with a newline. Each cause's later lines are indented so they line up under its
 * first line.
 */
#include "error/report.h"

#include <cstdio>

namespace quorbit::error {

namespace {

// Appends `text`, indenting every line after the first by `indent`.
void append_indented(std::string& out, const std::string& text, const std::string& indent) {
  for (char c : text) {
    out += c;
    if (c == '\n') out += indent;
  }
}

}  // namespace

std::string failure_report(const Error& err) {
  std::string out = "Error: " + err.message();
  const auto& causes = err.causes();
  if (!causes.empty()) out += "\n\nCaused by:";
  if (causes.size() == 1) {
    out += "\n    ";
    append_indented(out, causes[0], "    ");
  } else {
    for (size_t i = 0; i < causes.size(); ++i) {
      char number[32];
      // "%5zu: " pads the index to five columns plus ": ", seven characters in all, matching the
      // seven-blank indent below; index 3 gives "    3: ".
      std::snprintf(number, sizeof number, "%5zu: ", i);
      out += '\n';
      out += number;
      append_indented(out, causes[i], "       ");
    }
  }
  if (!err.note().empty()) out += "\n\n" + err.note();
  out += '\n';
  return out;
}

}  // namespace quorbit::error
