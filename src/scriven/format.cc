#include "scriven/format.h"

#include <cstring>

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

bool is_listed_form(std::string_view listed, std::string_view text) {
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

}  // namespace quorbit::scriven
