#include "scriven/format.h"

#include <cstring>
#include <string>

namespace quorbit::scriven {

size_t next_escaped_line(std::string_view text, size_t from) {
  while (from < text.size()) {
    const void* found = std::memchr(text.data() + from, '@', text.size() - from);
    if (found == nullptr) break;
    const size_t at = static_cast<size_t>(static_cast<const char*>(found) - text.data());
    const std::string_view rest = text.substr(at);
    if ((at == 0 || text[at - 1] == '\n') &&
        (rest.starts_with(kNamePrefix) || rest.starts_with(kRenamePrefix)))
      return at;
    from = at + 1;
  }
  return std::string_view::npos;
}

namespace {

// True when `listed` is exactly `text` printed with its escapes, less the
// final line feed.
bool is_listed_exactly(std::string_view listed, std::string_view text) {
  size_t from = 0;  // start of the text not yet compared
  for (size_t at = next_escaped_line(text); at != std::string_view::npos;
       at = next_escaped_line(text, at + 1)) {
    const std::string_view plain = text.substr(from, at - from);
    if (!listed.starts_with(plain) || listed.size() == plain.size() ||
        listed[plain.size()] != '\\')
      return false;
    listed.remove_prefix(plain.size() + 1);
    from = at;
  }
  return listed == text.substr(from);
}

// `text` less every carriage return that stands before a line feed.
std::string without_cr_before_lf(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    out += text[i];
  }
  return out;
}

}  // namespace

bool is_listed_form(std::string_view listed, std::string_view text) {
  if (!listed.ends_with('\n')) return false;
  if (is_listed_exactly(listed.substr(0, listed.size() - 1), text)) return true;
  // Line ends differ only where a carriage return stands on one side.
  if (listed.find('\r') == std::string_view::npos && text.find('\r') == std::string_view::npos)
    return false;
  std::string printed;
  size_t from = 0;
  for (size_t at = next_escaped_line(text); at != std::string_view::npos;
       at = next_escaped_line(text, at + 1)) {
    printed.append(text.substr(from, at - from));
    printed += '\\';
    from = at;
  }
  printed.append(text.substr(from));
  printed += '\n';
  return without_cr_before_lf(listed) == without_cr_before_lf(printed);
}

}  // namespace quorbit::scriven
