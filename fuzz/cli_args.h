// Fuzz entry: the command-line parser on arbitrary words.
//
// Input: one byte (low bit: colour), then the words separated by NUL bytes;
// the program name is fixed.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>

#include "cli/args.h"
#include "support.h"
#include "utils/debug_str.h"

namespace quorbit::fuzz {

// Splits the input into words after a fixed program name, parses them, then checks that the
// outcome is consistent and that jaro_similarity stays within 0 to 1 for each pair of neighbouring
// words.
inline int cli_args(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const bool color = data[0] & 1;
  const std::string text = bytes_of(data + 1, size - 1);

  std::vector<std::string> argv = {"quorbitscriven"};
  // Every NUL ends a word, so "a\0\0b" gives "a", "", "b", and a trailing NUL adds a final empty
  // word.
  if (!text.empty()) {
    size_t from = 0;
    while (true) {
      size_t nul = text.find('\0', from);
      argv.push_back(text.substr(from, nul == std::string::npos ? std::string::npos : nul - from));
      if (nul == std::string::npos) break;
      from = nul + 1;
    }
  }

  cli::ParseOutcome out = cli::parse_args(argv, color);
  if (out.args) {
    QUORBIT_FUZZ_CHECK(out.status == 0, "parsed arguments with a failure status");
    (void)out.args->debug();
  } else {
    // Without arguments the outcome is either the help (status 0, standard output) or a usage
    // error (status 2, standard error).
    QUORBIT_FUZZ_CHECK(out.status == 0 || out.status == 2, "unknown status");
    QUORBIT_FUZZ_CHECK(!out.text.empty(), "neither arguments nor text");
    QUORBIT_FUZZ_CHECK(out.to_stderr == (out.status == 2), "usage error not on standard error");
  }

  for (size_t i = 1; i < argv.size(); ++i) {
    (void)utils::debug_path(argv[i]);
    // Each byte widens to one code point, so even invalid UTF-8 yields comparable strings.
    std::u32string a(argv[i].begin(), argv[i].end());
    std::u32string b(argv[i - 1].begin(), argv[i - 1].end());
    const double s = cli::jaro_similarity(a, b);
    QUORBIT_FUZZ_CHECK(s >= 0.0 && s <= 1.0, "similarity out of range");
  }
  return 0;
}

}  // namespace quorbit::fuzz
