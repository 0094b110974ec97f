#include "scriven/format.h"

#include <cstring>
#include <string>
#include <utility>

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

// True when `a` and `b`, each ended by a line feed, hold the same lines but
// for one carriage return that may end a line of either: the one an editor
// puts before every line feed, also where a stored one stood (CR CR LF), or
// takes away.
bool same_lines_but_line_ends(std::string_view a, std::string_view b) {
  while (!a.empty() || !b.empty()) {
    const size_t a_end = a.find('\n');
    const size_t b_end = b.find('\n');
    if ((a_end == std::string_view::npos) != (b_end == std::string_view::npos)) return false;
    std::string_view a_line = a.substr(0, a_end);
    std::string_view b_line = b.substr(0, b_end);
    if (a_line.size() > b_line.size()) std::swap(a_line, b_line);
    if (a_line != b_line &&
        !(b_line.size() == a_line.size() + 1 && b_line.back() == '\r' && b_line.starts_with(a_line)))
      return false;
    if (a_end == std::string_view::npos) break;
    a.remove_prefix(a_end + 1);
    b.remove_prefix(b_end + 1);
  }
  return true;
}

}  // namespace

bool is_listed_form(std::string_view listed, std::string_view text) {
  if (!listed.ends_with('\n')) return false;
  if (is_listed_exactly(listed.substr(0, listed.size() - 1), text)) return true;
  // Line ends can differ only where a carriage return stands.
  if (listed.find('\r') == std::string_view::npos && text.find('\r') == std::string_view::npos)
    return false;
  std::string printed;
  for_each_listed_piece(text, [&](std::string_view piece) { printed.append(piece); });
  printed += '\n';
  return same_lines_but_line_ends(listed, printed);
}

}  // namespace quorbit::scriven
