// Debug forms of the argument record and of the paths it holds.
#include "cli/args.h"
#include "utils/text.h"
#include "utils/unicode.h"

namespace quorbit::cli {

namespace {

constexpr char kHexUpper[] = "0123456789ABCDEF";
constexpr char kHexLower[] = "0123456789abcdef";

void append_unicode_escape(std::string& out, char32_t cp) {
  char digits[8];
  int n = 0;
  do {
    digits[n++] = kHexLower[cp & 0xF];
    cp >>= 4;
  } while (cp != 0);
  out += "\\u{";
  while (n > 0) out += digits[--n];
  out += '}';
}

void append_path(std::string& out, const std::optional<std::string>& path) {
  if (!path) {
    out += "None";
    return;
  }
  out += "Some(";
  out += debug_path(*path);
  out += ')';
}

const char* flag(bool value) { return value ? "true" : "false"; }

}  // namespace

std::string debug_path(std::string_view path) {
  std::string out = "\"";
  size_t pos = 0;
  while (pos < path.size()) {
    size_t start = pos;
    char32_t cp = utils::next_code_point(path, pos);
    std::string_view bytes = path.substr(start, pos - start);
    // A decoded U+FFFD is three bytes long; anything else is an invalid
    // sequence, shown byte by byte.
    if (cp == 0xFFFD && bytes != "\xEF\xBF\xBD") {
      for (unsigned char b : bytes) {
        out += "\\x";
        out += kHexUpper[b >> 4];
        out += kHexUpper[b & 0xF];
      }
      continue;
    }
    switch (cp) {
      case U'\0': out += "\\0"; continue;
      case U'\t': out += "\\t"; continue;
      case U'\n': out += "\\n"; continue;
      case U'\r': out += "\\r"; continue;
      case U'"': out += "\\\""; continue;
      case U'\'': out += "\\'"; continue;
      case U'\\': out += "\\\\"; continue;
      default: break;
    }
    if (!utils::is_printable(cp) || utils::is_grapheme_extend(cp)) {
      append_unicode_escape(out, cp);
    } else {
      out += bytes;
    }
  }
  out += '"';
  return out;
}

std::string ScrivenArgs::debug() const {
  std::string out = "ScrivenArgs { zipfile: ";
  append_path(out, zipfile);
  out += ", write: ";
  out += flag(write);
  out += ", temp_path: ";
  append_path(out, temp_path);
  out += ", quiet: ";
  out += flag(quiet);
  out += ", version: ";
  out += flag(version);
  out += ", license: ";
  out += flag(license);
  out += " }";
  return out;
}

}  // namespace quorbit::cli
