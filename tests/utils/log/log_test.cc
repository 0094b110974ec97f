// The logging calls before any logger is set up.
#include "utils/log/log.h"

#include <gtest/gtest.h>

namespace quorbit::log {
namespace {

// Before set-up the level is Off, so the macros must skip their arguments entirely; the counter
// proves piece() never ran.
TEST(LogCalls, BeforeSetUpNothingIsEvaluated) {
  EXPECT_EQ(max_level(), Level::Off);
  int evaluated = 0;
  auto piece = [&] {
    ++evaluated;
    return std::string("x");
  };
  LOG_ERROR("quorbit::zip", "value ", piece());
  LOG_DEBUG("quorbit::scriven", piece(), 42);
  EXPECT_EQ(evaluated, 0);
}

// The largest uint64_t must print in full, and true prints as a word.
TEST(LogCalls, PiecesAreJoinedTextAsIsNumbersInDecimal) {
  std::string_view view = "view";
  EXPECT_EQ(concat("a ", std::string("b"), view, ' ', -3, ' ', uint64_t{18446744073709551615u}, ' ', true),
            "a bview -3 18446744073709551615 true");
}

}  // namespace
}  // namespace quorbit::log
