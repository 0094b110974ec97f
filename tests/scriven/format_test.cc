#include "scriven/format.h"

#include <gtest/gtest.h>

#include <string>

namespace quorbit::scriven {
namespace {

// Whether a block's text as read is what the listing printed for a stored
// comment, its lines ended by LF or by CR LF, one carriage return more or
// less at the end of a line.
TEST(ListedForm, MatchesThePrintedTextWhateverTheLineEnds) {
  struct Case {
    const char* name;
    std::string text;    // the comment
    std::string listed;  // a block's text as read
    bool matches;
  };
  const Case cases[] = {
      {"one line", "a", "a\n", true},
      {"one line, CR LF", "a", "a\r\n", true},
      {"blank line kept", "one\n\ntwo", "one\n\ntwo\n", true},
      {"blank line kept, CR LF", "one\n\ntwo", "one\r\n\r\ntwo\r\n", true},
      {"blank line dropped", "one\n\ntwo", "one\r\ntwo\r\n", false},
      {"trailing line feed", "ends\n", "ends\r\n\r\n", true},
      {"stored CR LF, LF listing", "dos\r\nlines", "dos\r\nlines\n", true},
      {"stored CR LF, CR LF listing", "dos\r\nlines", "dos\r\nlines\r\n", true},
      {"stored CR at a line end", "mac\r", "mac\r\n", true},
      {"CR inside a line is text", "a\rb", "a\r\nb\n", false},
      {"CR added inside a line", "ab", "a\rb\r\n", false},
      {"two CRs before LF", "a", "a\r\r\n", false},
      {"escaped line", "@ x\nok", "\\@ x\nok\n", true},
      {"escaped line, CR LF", "@ x\nok", "\\@ x\r\nok\r\n", true},
      {"escape missing, CR LF", "@ x\nok", "@ x\r\nok\r\n", false},
      {"escape added, CR LF", "@x", "\\@x\r\n", false},
      {"no line end", "a", "a", false},
      {"text changed, CR LF", "one\ntwo", "one\r\nthree\r\n", false},
      {"stored CR LF, every LF made CR LF", "dos\r\nlines", "dos\r\r\nlines\r\n", true},
      {"stored CR at a line end, every LF made CR LF", "mac\r", "mac\r\r\n", true},
      {"stored CR CR LF, CR LF made LF", "two\r\r\nCRs", "two\r\nCRs\n", true},
      {"stored CR LF, two CRs added", "dos\r\nlines", "dos\r\r\r\nlines\n", false},
      {"a line joined, CR LF", "one\ntwo", "onetwo\r\n", false},
      {"a line added, CR LF", "one", "one\r\n\r\n", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_listed_form(c.listed, c.text), c.matches) << c.name;
  }
}

}  // namespace
}  // namespace quorbit::scriven
