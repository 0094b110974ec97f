// Fuzz entry: the RUST_LOG parser, and the filter it builds judging records.
//
// Input: the value up to the first "\n"; the rest is a message to match.
#pragma once

#include <cstddef>
#include <cstdint>

#include "support.h"
#include "utils/log/filter.h"

namespace quorbit::fuzz {

inline int log_filter(const uint8_t* data, size_t size) {
  const std::string text = bytes_of(data, size);
  const size_t lf = text.find('\n');
  const std::string spec = text.substr(0, lf);
  const std::string message = lf == std::string::npos ? "" : text.substr(lf + 1);

  log::ParsedFilter parsed = log::parse_filter(spec);
  const log::Filter& filter = parsed.filter;
  const auto& directives = filter.directives();
  QUORBIT_FUZZ_CHECK(!directives.empty(), "no directive");
  for (size_t i = 1; i < directives.size(); ++i) {
    const size_t a = directives[i - 1].target ? directives[i - 1].target->size() : 0;
    const size_t b = directives[i].target ? directives[i].target->size() : 0;
    QUORBIT_FUZZ_CHECK(a <= b, "directives not sorted by target length");
    for (size_t j = 0; j < i; ++j) {
      QUORBIT_FUZZ_CHECK(directives[j].target != directives[i].target, "target given twice");
    }
  }
  for (const std::string& problem : parsed.problems) {
    QUORBIT_FUZZ_CHECK(!problem.empty(), "empty problem text");
  }

  for (const char* target : {"quorbit::zip", "quorbit::scriven", "", "other"}) {
    for (int l = 1; l <= 5; ++l) (void)filter.enabled(static_cast<log::Level>(l), target);
  }
  (void)filter.max_level();
  (void)filter.matches(message);
  (void)filter.matches(spec);
  return 0;
}

}  // namespace quorbit::fuzz
