#include "utils/debug_str.h"

// Placeholder until the Unicode tables land: escapes only ASCII.
namespace quorbit::utils {

std::string debug_str(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    switch (c) {
      case '\0': out += "\\0"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      default: out += c;
    }
  }
  out += '"';
  return out;
}

}  // namespace quorbit::utils
