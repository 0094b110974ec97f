// The marker lines of the comment listing, spelled out for the tests rather
// than taken from the code under test.
#pragma once

#include <string_view>

namespace quorbit::test {

inline constexpr const char* kAbove = "@ (comment above this line)\n";
inline constexpr const char* kBelow = "@ (zip file comment below this line)\n";

// The same lines without their line feed.
inline constexpr std::string_view kAboveLine =
    std::string_view(kAbove).substr(0, std::string_view(kAbove).size() - 1);
inline constexpr std::string_view kBelowLine =
    std::string_view(kBelow).substr(0, std::string_view(kBelow).size() - 1);

}  // namespace quorbit::test
