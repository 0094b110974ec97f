#include "scriven/input.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "scriven/listing_input.h"

namespace quorbit::scriven {
namespace {

using namespace test_input;

TEST(CommentMap, EmptyMapIsRefused) {
  const std::string unexpected = kFormat + "unexpected input)";
  struct Case {
    const char* name;
    std::string input;
    std::string error;  // empty when accepted
  };
  const Case cases[] = {
      {"empty input", "", unexpected},
      {"only blank lines", "\n\n", unexpected},
      {"archive marker alone", kZipMarker + "\n", unexpected},
      {"end markers alone", kAbove + "\n" + kAbove + "\n", unexpected},
      {"archive comment of blanks", kZipMarker + "\n  \n", ""},
      {"one entry", "@ a\n", ""},
  };
  for (const Case& c : cases) {
    FakeInput in{.input = c.input};
    auto r = read_comment_map(in.reader(), false);
    if (c.error.empty()) {
      EXPECT_TRUE(r) << c.name << ": " << r.error().message();
    } else {
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error().message(), c.error) << c.name;
    }
  }
}

// The listing format: a block per entry, the archive marker, the archive
// comment; comments as given, without the listing's escapes.
std::string listing(const Entries& entries, const std::string& archive, const char* eol = "\n") {
  std::string out;
  for (const auto& [name, comment] : entries) {
    out += "@ " + name + eol;
    if (!comment.empty()) out += comment + eol;
    out += kAbove + eol;
  }
  out += kZipMarker + eol;
  if (!archive.empty()) out += archive + eol;
  return out;
}

TEST(ReadCommentMap, ListingReadsBack) {
  struct Case {
    const char* name;
    Entries listed;
    std::string archive;
    Entries read;
    std::optional<std::string> read_archive;
  };
  const Case cases[] = {
      {"plain", {{"a.txt", "hi"}, {"b/", ""}}, "Z", {{"a.txt", "hi"}, {"b/", ""}}, "Z"},
      {"multi-line comments, empty lines dropped, ends trimmed",
       {{"a", "one\n\ntwo\n"}, {"b", "  padded  "}},
       "first\n\nlast\n",
       {{"a", "one\ntwo"}, {"b", "padded"}},
       "first\nlast"},
      {"no archive comment", {{"a", "x"}}, "", {{"a", "x"}}, std::nullopt},
      {"names with blanks and unicode",
       {{"dir/with space .txt", "c"}, {"\xC3\xA9t\xC3\xA9", "\xE2\x82\xAC"}},
       "",
       {{"dir/with space .txt", "c"}, {"\xC3\xA9t\xC3\xA9", "\xE2\x82\xAC"}},
       std::nullopt},
      {"name with replacement character",
       {{"bad\xEF\xBF\xBDname", "c"}},
       "",
       {{"bad\xEF\xBF\xBDname", "c"}},
       std::nullopt},
      {"entry named ZIP_COMMENT",
       {{"ZIP_COMMENT", "entry"}},
       "archive",
       {{"ZIP_COMMENT", "entry"}},
       "archive"},
      {"one escaped line", {{"a", "\\@ only line"}}, "", {{"a", "@ only line"}}, std::nullopt},
      {"a name given twice takes its later comment",
       {{"a", "first"}, {"b", "x"}, {"a", "second"}},
       "",
       {{"a", "second"}, {"b", "x"}},
       std::nullopt},
      {"escaped lines in comments",
       {{"a", "\\@ not a name\npath C:\\\\dir"}},
       "\\@ (zip file comment below this line)",
       {{"a", "@ not a name\npath C:\\dir"}},
       "@ (zip file comment below this line)"},
  };
  for (const Case& c : cases) {
    for (const char* eol : {"\n", "\r\n"}) {
      FakeInput in{.input = listing(c.listed, c.archive, eol), .chunk = 7};
      auto r = read_comment_map(in.reader(), false);
      ASSERT_TRUE(r) << c.name << ": " << r.error().message();
      EXPECT_EQ(owned(r->entries()), c.read) << c.name << (eol[0] == '\r' ? " (CRLF)" : "");
      EXPECT_EQ(r->archive_comment(), c.read_archive) << c.name;
    }
  }
}

// A block's text between its name line and its end marker line is kept as
// read, so it can be compared with what the listing printed; so is the text
// after the archive comment marker.
TEST(ReadCommentMap, BlocksKeepTheirTextAsRead) {
  struct Case {
    const char* name;
    std::string input;
    std::optional<std::string> listed;   // of the block of "a"
    std::optional<std::string> section;  // after the archive marker
  };
  const std::string above = kAbove + "\n";
  const std::string below = kZipMarker + "\n";
  const Case cases[] = {
      {"one line", "@ a\nhi\n" + above, "hi\n", std::nullopt},
      {"no comment", "@ a\n" + above, "", std::nullopt},
      {"lines as they stand", "@ a\n  x\r\n\n\\\\y \n" + above, "  x\r\n\n\\\\y \n", std::nullopt},
      {"marker line inside", "@ a\nx\n" + above + "y\n" + above, "x\n" + above + "y\n",
       std::nullopt},
      {"no end marker", "@ a\nhi\n@ b\n" + above, std::nullopt, std::nullopt},
      {"line after the end marker", "@ a\nhi\n" + above + "more\n", std::nullopt, std::nullopt},
      {"end marker with CR", "@ a\nhi\n" + kAbove + "\r\n", "hi\n", std::nullopt},
      {"CR LF lines", "@ a\r\nhi\r\n\r\n" + kAbove + "\r\n" + kZipMarker + "\r\nZ\r\n",
       "hi\r\n\r\n", "Z\r\n"},
      {"CR alone before the end marker", "@ a\nhi\r" + above, std::nullopt, std::nullopt},
      {"two CRs after the end marker", "@ a\nhi\n" + kAbove + "\r\r\n", std::nullopt,
       std::nullopt},
      // The input's last line, whose line end an editor may drop.
      {"end marker without line feed", "@ a\nhi\n" + kAbove, "hi\n", std::nullopt},
      {"end marker without line feed, CR LF", "@ a\r\nhi\r\n" + kAbove, "hi\r\n",
       std::nullopt},
      {"archive section without line feed", "@ a\n" + above + below + " Z\r\n\nend", "",
       " Z\r\n\nend\n"},
      {"archive section ending in CR", "@ a\n" + above + below + "Z\r", "", "Z\r\n"},
      {"archive section", "@ a\nhi\n" + above + below + " Z\r\n\n", "hi\n", " Z\r\n\n"},
      {"empty archive section", "@ a\n" + above + below, "", ""},
      {"archive marker ends the block", "@ a\nhi\n" + below + above, std::nullopt, above},
      // The name line opens a block, so the section is not the archive
      // comment as listed and cannot be kept as it stands.
      {"block after the archive marker", "@ b\n" + below + "@ a\n" + above, std::nullopt,
       std::nullopt},
  };
  for (const Case& c : cases) {
    for (bool terminal : {false, true}) {
      FakeInput in{.input = c.input, .chunk = 3};
      auto r = read_comment_map(in.reader(), terminal);
      ASSERT_TRUE(r) << c.name << ": " << r.error().message();
      auto index = r->index_of("a");
      ASSERT_TRUE(index) << c.name;
      ASSERT_EQ(r->block_count(*index), 1u) << c.name;
      EXPECT_EQ(r->block(*index, 0).listed, c.listed) << c.name << (terminal ? " (terminal)" : "");
      EXPECT_EQ(r->archive_section(), c.section) << c.name << (terminal ? " (terminal)" : "");
    }
  }
}

TEST(ReadCommentMap, NameGivenAgainKeepsEveryBlockInOrder) {
  const std::string above = kAbove + "\n";
  FakeInput in{.input = "@ a\none\n" + above + "@ b\n" + above + "@ a\n two\n" + above};
  auto r = read_comment_map(in.reader(), false);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(owned(r->entries()), (Entries{{"a", "two"}, {"b", ""}}));
  const size_t a = *r->index_of("a");
  ASSERT_EQ(r->block_count(a), 2u);
  EXPECT_EQ(*r->block(a, 0).comment, "one");
  EXPECT_EQ(r->block(a, 0).listed, "one\n");
  EXPECT_EQ(*r->block(a, 1).comment, "two");
  EXPECT_EQ(r->block(a, 1).listed, " two\n");
  EXPECT_EQ(r->block_count(*r->index_of("b")), 1u);
}

TEST(ReadCommentMap, UnescapedListedLinesChangeMeaning) {
  // A listed comment line starting with "@ " opens a block of its own.
  FakeInput in{.input = listing({{"a", "@ b"}}, "")};
  auto r = read_comment_map(in.reader(), false);
  ASSERT_TRUE(r);
  EXPECT_EQ(owned(r->entries()), (Entries{{"a", ""}, {"b", ""}}));
}

TEST(ReadCommentMap, TerminalFirstLineBlanksAreNotPartOfTheName) {
  for (bool terminal : {false, true}) {
    FakeInput in{.input = "@ a.txt  \nhi\n"};
    auto r = read_comment_map(in.reader(), terminal);
    ASSERT_TRUE(r);
    EXPECT_EQ(owned(r->entries()), (Entries{{terminal ? "a.txt" : "a.txt  ", "hi"}})) << terminal;
  }
}

TEST(ReadCommentMap, TerminalMarkerAloneFailsAsCommentLine) {
  FakeInput in{.input = "@ \n@ a\n"};
  auto r = read_comment_map(in.reader(), true);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), kArgs + "comment line appears before @ filename marker)");
}

// Input of several MiB moves through the reader's buffer many times, in
// pieces of any size, and its lines land in many blocks of kept text: it
// reads the same whatever the pieces.
TEST(ReadCommentMap, LargeInputReadsTheSameInPiecesOfAnySize) {
  constexpr size_t kEntries = 600000;
  std::string input;
  for (size_t i = 0; i < kEntries; ++i) {
    char line[64];
    std::snprintf(line, sizeof line, "@ %06zu\nc%zu\n%s\n", i, i, kAbove.c_str());
    input += line;
  }
  for (size_t piece : {size_t{1} << 20, size_t{65536}, size_t{4093}, size_t{7}}) {
    FakeInput in{.input = input, .chunk = piece};
    auto r = read_comment_map(in.reader(), false);
    ASSERT_TRUE(r) << piece << ": " << r.error().message();
    ASSERT_EQ(r->entries().size(), kEntries) << piece;
    for (size_t i : {size_t{0}, size_t{4095}, kEntries / 2, kEntries - 1}) {
      char name[16];
      std::snprintf(name, sizeof name, "%06zu", i);
      EXPECT_EQ(r->entries()[i].first, name) << piece;
      EXPECT_EQ(r->entries()[i].second, "c" + std::to_string(i)) << piece;
      EXPECT_EQ(r->block(i, 0).listed, "c" + std::to_string(i) + "\n") << piece;
    }
  }
}

// Input that can no longer be a listing stops the reading at the line that
// shows it, with that line's error, having read little past it.
TEST(ReadCommentMap, InputThatCannotBeAListingStopsTheReading) {
  const std::string before = kArgs + "comment line appears before @ filename marker)";
  const std::string long_comment = kFormat + "comment of a is longer than 65535 bytes)";
  struct Case {
    const char* name;
    std::string head, body;
    bool terminal;
    std::string message;
  };
  const Case cases[] = {
      {"zeros", "", std::string(1, '\0'), false, before},
      {"lines that name nothing", "", "text\n", false, before},
      {"a line that never ends, from a terminal", "", "x", true,
       kFormat + "first line must start with '@ filename')"},
      {"comment lines", "@ a\n", "some more text\n", false, long_comment},
      {"a comment line that never ends", "@ a\nfirst\n", "y", false, long_comment},
      {"CR LF comment lines", "@ a\r\n", "text\r\n", false, long_comment},
      {"comment lines after the end marker", "@ a\n" + kAbove + "\n", "text\n", false,
       long_comment},
      {"comment lines from a terminal", "@ a  \n", "text\n", true, long_comment},
      {"archive comment lines", kZipMarker + "\n", "z\n", false,
       kFormat + "zip file comment is longer than 65535 bytes)"},
      {"archive comment lines after a block", "@ a\n" + kZipMarker + "\n@ b\n", "z\n", false,
       kFormat + "zip file comment is longer than 65535 bytes)"},
      {"a name line", "@ a\n\n@ ", "b", false,
       kFormat + "line 3 is longer than any line of a listing (196607 bytes))"},
      {"a renaming line", "@=", "b", false, kArgs + "renaming entries is not supported)"},
  };
  for (const Case& c : cases) {
    EndlessInput in{.head = c.head, .body = c.body};
    auto r = read_comment_map(in.reader(), c.terminal);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().message(), c.message) << c.name;
    EXPECT_LT(in.given, 2u << 20) << c.name;
  }
}

// The comment a block gives is judged as the reader takes it: un-escaped,
// its empty lines dropped, trimmed. White space that the trimming removes
// counts for nothing, however much of it there is; between text it counts.
TEST(ReadCommentMap, CommentLengthCountsWhatTheTrimmingKeeps) {
  const std::string spaces(1 << 20, ' ');
  const std::string lines_of_blanks = [] {
    std::string out;
    for (int i = 0; i < 100000; ++i) out += "   \n\n";
    return out;
  }();
  const std::string longest(3 * 65535, 'x');
  struct Case {
    const char* name;
    std::string input;
    std::optional<std::string> comment;  // nullopt: refused as too long
  };
  const Case cases[] = {
      {"blank lines around the text", "@ a\n" + lines_of_blanks + "x\n" + lines_of_blanks, "x"},
      {"a long line of blanks is too long a line", "@ a\n" + spaces + "x\n", std::nullopt},
      {"blank lines between text", "@ a\nx\n" + lines_of_blanks + "y\n", std::nullopt},
      {"empty lines between text", "@ a\nx\n" + std::string(1 << 20, '\n') + "y\n", "x\ny"},
      {"the longest comment", "@ a\n" + longest + "\n", longest},
      {"the longest comment and blanks", "@ a\n" + lines_of_blanks + longest + "\n" +
       lines_of_blanks, longest},
      {"one byte more", "@ a\n" + longest + "\ny\n", std::nullopt},
      {"escapes count once un-escaped", "@ a\n\\@" + std::string(3 * 65535 - 1, 'x') + "\n",
       "@" + std::string(3 * 65535 - 1, 'x')},
  };
  for (const Case& c : cases) {
    FakeInput in{.input = c.input, .chunk = 4093};
    auto r = read_comment_map(in.reader(), false);
    if (!c.comment) {
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error().message(), kFormat + "comment of a is longer than 65535 bytes)")
          << c.name;
      continue;
    }
    ASSERT_TRUE(r) << c.name << ": " << r.error().message();
    ASSERT_EQ(r->entries().size(), 1u) << c.name;
    EXPECT_TRUE(r->entries()[0].second == *c.comment) << c.name;
  }
}

// The longest lines a listing prints read back: a name line of the longest
// name, every byte of it listed as U+FFFD, with a line feed or CR LF. One
// byte more is refused, whatever the line.
TEST(ReadCommentMap, LinesAsLongAsAListingsLongestRead) {
  std::string name;
  for (int i = 0; i < 65535; ++i) name += "\xEF\xBF\xBD";
  for (const char* eol : {"\n", "\r\n"}) {
    FakeInput in{.input = "@ " + name + eol + "c" + eol + kAbove + eol};
    auto r = read_comment_map(in.reader(), false);
    ASSERT_TRUE(r) << r.error().message();
    ASSERT_EQ(r->entries().size(), 1u);
    EXPECT_TRUE(r->entries()[0].first == name);
    EXPECT_EQ(r->block(0, 0).listed, std::string("c") + eol);
  }
  for (bool terminal : {false, true}) {
    FakeInput in{.input = "@ " + name + "x\n"};
    auto r = read_comment_map(in.reader(), terminal);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(),
              kFormat + "line 1 is longer than any line of a listing (196607 bytes))");
  }
  auto lines = read_lines("@ a\n" + std::string(3 * 65535 + 3, 'x'), false);
  ASSERT_FALSE(lines);
  EXPECT_EQ(lines.error().message(),
            kFormat + "line 2 is longer than any line of a listing (196607 bytes))");
}

// A block's text as read is kept only while it can be what the listing
// printed for a comment; past that its comment is read as edited.
TEST(ReadCommentMap, BlockTextLongerThanAnyListedCommentIsNotKept) {
  const std::string text = "x\n" + std::string(3 * 65535 + 3, '\n');
  FakeInput in{.input = "@ a\n" + text + kAbove + "\n@ b\nshort\n" + kAbove + "\n"};
  auto r = read_comment_map(in.reader(), false);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(*r->block(0, 0).comment, "x");
  EXPECT_EQ(r->block(0, 0).listed, std::nullopt);
  EXPECT_EQ(r->block(1, 0).listed, "short\n");
}

TEST(DebugForms, LinesAndMap) {
  EXPECT_EQ(debug_lines({}), "[]");
  EXPECT_EQ(debug_lines({"@ a", "x\ty", ""}), "[\"@ a\", \"x\\ty\", \"\"]");

  CommentMap map;
  EXPECT_EQ(map.debug(), "{}");
  map.set_entry("a", "one\ntwo");
  map.set_entry("b\"", "");
  map.set_archive_comment("z");
  EXPECT_EQ(map.debug(), "{\"a\": \"one\\ntwo\", \"b\\\"\": \"\", \"ZIP_COMMENT\": \"z\"}");
}

}  // namespace
}  // namespace quorbit::scriven
