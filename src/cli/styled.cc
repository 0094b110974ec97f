/*
 * Renders StyledText. Spans collected by add, plain and append are joined in order, and render
 * wraps each styled span in its escape prefix and a reset only when colour is requested.
 */
#include "cli/styled.h"

namespace quorbit::cli {

namespace {

// The final return covers a value outside the listed enumerators, which a switch over an enum
// class does not rule out.
std::string_view escape_for(Style style) {
  switch (style) {
    case Style::kPlain: return "";
    case Style::kHeader: return "\x1b[1m\x1b[4m";
    case Style::kLiteral: return "\x1b[1m";
    case Style::kError: return "\x1b[1m\x1b[31m";
    case Style::kValid: return "\x1b[32m";
    case Style::kInvalid: return "\x1b[33m";
  }
  return "";
}

constexpr std::string_view kReset = "\x1b[0m";

}  // namespace

StyledText& StyledText::add(Style style, std::string_view text) {
  spans_.push_back({style, std::string(text)});
  return *this;
}

StyledText& StyledText::append(const StyledText& other) {
  spans_.insert(spans_.end(), other.spans_.begin(), other.spans_.end());
  return *this;
}

std::string StyledText::render(bool color) const {
  std::string out;
  for (const Span& span : spans_) {
    // Plain spans never get escapes, even with colour on, so no reset follows text that set no
    // style.
    if (color && span.style != Style::kPlain) {
      out += escape_for(span.style);
      out += span.text;
      out += kReset;
    } else {
      out += span.text;
    }
  }
  return out;
}

}  // namespace quorbit::cli
