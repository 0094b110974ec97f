#include "utils/debug_str.h"

#include "utils/text.h"
#include "utils/unicode.h"

namespace quorbit::utils {

void append_unicode_escape(std::string& out, char32_t cp) {
  static constexpr char kDigits[] = "0123456789abcdef";
  char buf[8];
  int n = 0;
  do {
    buf[n++] = kDigits[cp & 0xF];
    cp >>= 4;
  } while (cp != 0);
  out += "\\u{";
  while (n > 0) out += buf[--n];
  out += '}';
}

namespace {

// Texts and paths share one rendering; a path also escapes the single quote
// and shows the bytes of an invalid sequence as \xHH instead of U+FFFD.
std::string render(std::string_view text, bool as_path) {
  static constexpr char kHexUpper[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  size_t pos = 0;
  while (pos < text.size()) {
    size_t start = pos;
    char32_t cp = next_code_point(text, pos);
    std::string_view bytes = text.substr(start, pos - start);
    // A decoded U+FFFD is three bytes long; anything else stands for an
    // invalid sequence.
    bool invalid = cp == 0xFFFD && bytes != "\xEF\xBF\xBD";
    if (invalid && as_path) {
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
      case U'\\': out += "\\\\"; continue;
      case U'\'':
        out += as_path ? "\\'" : "'";
        continue;
      default: break;
    }
    if (!is_printable(cp) || is_grapheme_extend(cp)) {
      append_unicode_escape(out, cp);
    } else if (invalid) {
      out += "\xEF\xBF\xBD";
    } else {
      out += bytes;
    }
  }
  out += '"';
  return out;
}

}  // namespace

std::string debug_str(std::string_view text) { return render(text, false); }

std::string debug_path(std::string_view path) { return render(path, true); }

}  // namespace quorbit::utils
