/*
 * Checks read_input_lines, which pulls bytes through a ReadSome callback and splits them into
 * listing lines in one of two modes set by its terminal flag. Most cases go through read_lines,
 * which reads the same input once a byte at a time and once whole and requires both results to
 * agree, so splitting must not depend on where reads end. Piped input is only split and loses a
 * leading byte order mark. Terminal input also has its first line checked and trimmed. Invalid
 * UTF-8, failing reads and a real pipe descriptor are covered too.
 */
#include "scriven/listing_lines.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "scriven/listing_input.h"

namespace quorbit::scriven {
namespace {

using namespace test_input;

// A line ends at a line feed, and exactly one CR right before it is dropped, so "a\r\r\n" keeps
// one CR. A byte order mark is dropped only at the very start of the input, never a second one or
// one on a later line.
TEST(ReadInputLines, PipedInputSplitsAtLineFeeds) {
  struct Case {
    const char* name;
    std::string input;
    Lines lines;
  };
  const Case cases[] = {
      {"empty input", "", {}},
      {"final line feed adds no line", "a\nb\n", {"a", "b"}},
      {"last line without line feed", "a\nb", {"a", "b"}},
      {"CRLF ends lines like LF", "a\r\nb\r\n", {"a", "b"}},
      {"one CR dropped before LF", "a\r\r\n", {"a\r"}},
      {"CR without LF at the end stays", "a\r", {"a\r"}},
      {"CR inside a line stays", "a\rb\n", {"a\rb"}},
      {"empty lines kept", "\n\r\n\n", {"", "", ""}},
      {"trailing blanks kept", "@ a.txt  \n", {"@ a.txt  "}},
      {"first line needs no marker", "hello\n", {"hello"}},
      {"multi-byte text",
       "@ \xE2\x82\xAC\n\xF0\x9F\x98\x80\n",
       {"@ \xE2\x82\xAC", "\xF0\x9F\x98\x80"}},
      {"byte order mark before the first line dropped", "\xEF\xBB\xBF@ a\r\nb\r\n", {"@ a", "b"}},
      {"byte order mark alone", "\xEF\xBB\xBF", {}},
      {"byte order mark alone on the first line", "\xEF\xBB\xBF\n@ a\n", {"", "@ a"}},
      {"second byte order mark stays", "\xEF\xBB\xBF\xEF\xBB\xBF@ a", {"\xEF\xBB\xBF@ a"}},
      {"byte order mark on a later line stays", "@ a\n\xEF\xBB\xBF" "b\n", {"@ a", "\xEF\xBB\xBF" "b"}},
  };
  for (const Case& c : cases) {
    auto r = read_lines(c.input, false);
    ASSERT_TRUE(r) << c.name << ": " << r.error().message();
    EXPECT_EQ(*r, c.lines) << c.name;
  }
}

// Only the first line loses trailing white space, unicode white space included, so "@ \n" becomes
// a lone "@"; later lines keep their blanks and stray CRs.
TEST(ReadInputLines, TerminalTrimsFirstLineAndSplitsTheRest) {
  struct Case {
    const char* name;
    std::string input;
    Lines lines;
  };
  const Case cases[] = {
      {"trailing blanks of first line", "@ a.txt  \nhi  \n", {"@ a.txt", "hi  "}},
      {"CRLF lines", "@ a\r\nx\r\ny\r\n", {"@ a", "x", "y"}},
      {"unicode white space trimmed", "@ a\xE3\x80\x80\t\n", {"@ a"}},
      {"marker alone becomes a lone at sign", "@ \n", {"@"}},
      {"first line without line feed", "@ a", {"@ a"}},
      {"later CR without LF stays", "@ a\nx\r", {"@ a", "x\r"}},
      {"empty lines kept", "@ a\n\n\nz\n", {"@ a", "", "", "z"}},
      {"byte order mark before the first line", "\xEF\xBB\xBF@ a \nx\n", {"@ a", "x"}},
  };
  for (const Case& c : cases) {
    auto r = read_lines(c.input, true);
    ASSERT_TRUE(r) << c.name << ": " << r.error().message();
    EXPECT_EQ(*r, c.lines) << c.name;
  }
}

// The marker test runs on the untrimmed first line, after any leading byte order mark. "@ \n"
// passes above, but a bare "@", a leading blank, a rename line, an empty first line or empty input
// get the kFormat message.
TEST(ReadInputLines, TerminalRefusesFirstLineWithoutNameMarker) {
  const std::string expected = kFormat + "first line must start with '@ filename')";
  const char* inputs[] = {"", "@", "@\n", "a.txt\n", " @ a\n", "@=a\n", "\n@ a\n"};
  for (const char* input : inputs) {
    EXPECT_EQ(message_of(read_lines(input, true)), expected) << '"' << input << '"';
  }
}

// A first line typed on a terminal is judged as soon as it is read: one that
// cannot begin with a byte order mark waits for nothing more.
TEST(ReadInputLines, TerminalStopsReadingAfterBadFirstLine) {
  struct Case {
    std::string input;
    size_t chunk;
  };
  // With a chunk of 5, "oops\n" arrives whole in the first call. With a chunk of 1, the first byte
  // is already a line feed. Either way the first line is complete after one call, so one call must
  // be all there is.
  const Case cases[] = {{"oops\n@ a\nrest", 5}, {"\n@ a\nrest", 1}};
  for (const Case& c : cases) {
    FakeInput in{.input = c.input, .chunk = c.chunk};
    auto r = read_input_lines(in.reader(), true);
    ASSERT_FALSE(r) << c.input;
    EXPECT_EQ(in.calls, 1) << c.input;
  }
}

// Every refusal has the fixed kNotUtf8 message and no causes. A byte order mark cut short counts
// as invalid text rather than being skipped, and on a terminal the UTF-8 check comes before the
// first-line marker test.
TEST(ReadInputLines, InvalidUtf8IsRefused) {
  struct Case {
    const char* name;
    std::string input;
    bool terminal;
  };
  const Case cases[] = {
      {"piped stray byte", "@ a\n\xFF\n", false},
      {"piped truncated sequence at end", "@ a\nx\xE2\x82", false},
      {"piped surrogate", "@ \xED\xA0\x80\n", false},
      {"piped start of a byte order mark", "\xEF\xBB", false},
      {"piped byte order mark cut short before a line", "\xEF\xBB@ a\n", false},
      {"terminal first line, before the marker test", "\xFF\n", true},
      {"terminal later line", "@ a\nok\n\xC0\xAF\n", true},
      {"terminal truncated last line", "@ a\n\xF0\x9F\x98", true},
  };
  for (const Case& c : cases) {
    auto r = read_lines(c.input, c.terminal);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().message(), kNotUtf8) << c.name;
    EXPECT_TRUE(r.error().causes().empty()) << c.name;
  }
}

// The reader fails with EIO on its first or second call. With a chunk of 4, the second call comes
// after "@ a\n" has been read, so a failure after a complete first line is still returned in both
// modes.
TEST(ReadInputLines, ReadFailureIsReturned) {
  for (bool terminal : {false, true}) {
    for (int fail_at : {1, 2}) {
      FakeInput in{.input = "@ a\nb\n", .chunk = 4, .fail_at_call = fail_at};
      auto r = read_input_lines(in.reader(), terminal);
      ASSERT_FALSE(r) << terminal << fail_at;
      EXPECT_EQ(r.error().message(), "Input/output error (os error 5)") << terminal << fail_at;
    }
  }
}

// The write end is closed before reading, so fd_reader meets end of input instead of blocking on
// the pipe.
TEST(ReadInputLines, ReadsFromPipeDescriptor) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const std::string text = "@ a\r\nhi\n";
  ASSERT_EQ(::write(fds[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
  ::close(fds[1]);
  auto r = read_input_lines(fd_reader(fds[0]), false);
  ::close(fds[0]);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(*r, (Lines{"@ a", "hi"}));
}

}  // namespace
}  // namespace quorbit::scriven
