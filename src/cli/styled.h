// Text made of spans that carry a terminal style, rendered with or without
// ANSI escape sequences.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quorbit::cli {

enum class Style {
  kPlain,
  kHeader,   // bold, underlined: section titles and "Usage:"
  kLiteral,  // bold: program name, option forms, named arguments
  kError,    // bold red: the "error:" label
  kValid,    // green: "tip:" and what the user may type instead
  kInvalid,  // yellow: the offending word or value
};

class StyledText {
 public:
  StyledText& plain(std::string_view text) { return add(Style::kPlain, text); }
  StyledText& add(Style style, std::string_view text);
  StyledText& append(const StyledText& other);

  // Without colour, the bare text; with it, each styled span is preceded by
  // its style's escape sequences and followed by the reset sequence.
  std::string render(bool color) const;

 private:
  struct Span {
    Style style;
    std::string text;
  };
  std::vector<Span> spans_;
};

}  // namespace quorbit::cli
