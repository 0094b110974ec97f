/*
 * Checks how parse_comment_map turns listing lines into a comment map. It compares the entries, in
 * order, and the archive comment with tables, or compares the refusal message when a line is
 * malformed. Every row carries a name that is streamed into each failure, so a failing row can be
 * told from its neighbours. A last test checks read_back_name_line, which reports how a name
 * written out as a listing name line would be read back from a pipe, including how many lines it
 * becomes.
 */
#include "scriven/listing_grammar.h"

#include <gtest/gtest.h>

#include <optional>
#include <span>
#include <string>

#include "scriven/listing_input.h"

namespace quorbit::scriven {
namespace {

using namespace test_input;

// One row of a parse table; for archive, nullopt means no archive comment was given, while an
// empty string means one was given but came out blank.
struct MapCase {
  const char* name;
  Lines lines;
  Entries entries;
  std::optional<std::string> archive;
};

// ASSERT stops at a row whose parse fails and prints the parser's own message; owned copies the
// map's entries into owned pairs so they compare directly with the table.
void expect_maps(std::span<const MapCase> cases) {
  for (const MapCase& c : cases) {
    auto r = parse_comment_map(c.lines);
    ASSERT_TRUE(r) << c.name << ": " << r.error().message();
    EXPECT_EQ(owned(r->entries()), c.entries) << c.name;
    EXPECT_EQ(r->archive_comment(), c.archive) << c.name;
  }
}

// A block runs from an "@ " name line to the next name line, and the end marker does not close it.
// Lines after the archive marker feed the archive comment, even those following a later name line.
// A repeated name replaces the comment but keeps its first place.
TEST(ParseCommentMap, BlocksAndArchiveComment) {
  // Trimming applies to the joined comment, not to each line: "  one " and " two  " join and trim
  // to "one \n two", so the blanks inside survive. The archive marker alone leaves no archive
  // comment, but any line after it, even blanks, makes one present.
  const MapCase cases[] = {
      {"entry without comment", {"@ a.txt", kAbove, kZipMarker}, {{"a.txt", ""}}, std::nullopt},
      {"entries in input order",
       {"@ b", "x", kAbove, "@ a", "y", kAbove, kZipMarker, "Z"},
       {{"b", "x"}, {"a", "y"}},
       "Z"},
      {"lines joined, empty lines dropped", {"@ a", "one", "", "two", ""}, {{"a", "one\ntwo"}}, {}},
      {"blank-only comment is empty", {"@ a", "  ", "\t"}, {{"a", ""}}, {}},
      {"comment trimmed at both ends", {"@ a", "  one ", " two  "}, {{"a", "one \n two"}}, {}},
      {"unicode white space trimmed",
       {"@ a", "\xC2\xA0x\xE3\x80\x80\xE2\x80\xA8"},
       {{"a", "x"}},
       {}},
      {"zero width space is not white space",
       {"@ a", "\xE2\x80\x8Bx\xE2\x80\x8B"},
       {{"a", "\xE2\x80\x8Bx\xE2\x80\x8B"}},
       {}},
      {"repeated name prefixes", {"@ @ x"}, {{"x", ""}}, {}},
      {"name keeps trailing blanks and inner at",
       {"@ a  ", "@ b @ c"},
       {{"a  ", ""}, {"b @ c", ""}},
       {}},
      {"at sign without blank is a comment line", {"@ a", "@x", "@"}, {{"a", "@x\n@"}}, {}},
      {"end marker ignored before first block", {kAbove, "@ a"}, {{"a", ""}}, {}},
      {"end marker does not close the block", {"@ a", kAbove, "late"}, {{"a", "late"}}, {}},
      {"marker with trailing blank is a name",
       {kAbove + " "},
       {{"(comment above this line) ", ""}},
       {}},
      {"block after archive marker gets no comment", {kZipMarker, "@ b", "z"}, {{"b", ""}}, "z"},
      {"archive comment of blanks is present and empty", {kZipMarker, "   "}, {}, ""},
      {"archive marker alone gives no archive comment", {kZipMarker}, {}, std::nullopt},
      {"archive comment trimmed, inner lines kept",
       {"@ a", kZipMarker, "", " first", "", "second ", ""},
       {{"a", ""}},
       "first\nsecond"},
      {"later block of a name wins, first place kept",
       {"@ a", "old", "@ b", "@ a", "new"},
       {{"a", "new"}, {"b", ""}},
       {}},
      {"entry named ZIP_COMMENT keeps its own comment",
       {"@ ZIP_COMMENT", "entry", kAbove, kZipMarker, "archive"},
       {{"ZIP_COMMENT", "entry"}},
       "archive"},
      {"entry named ZIP_COMMENT without archive comment",
       {"@ ZIP_COMMENT", "entry", kAbove, kZipMarker},
       {{"ZIP_COMMENT", "entry"}},
       std::nullopt},
  };
  expect_maps(cases);
}

// One level of unescaping applies to comment and archive lines. A backslash before an at sign or
// another backslash is dropped, so four backslashes give two. A backslash before anything else, or
// at the end of a line, stays.
TEST(ParseCommentMap, CommentLinesAreUnescaped) {
  // The last row shows that escaping the at sign keeps "@=b" from being read as a rename request.
  const MapCase cases[] = {
      {"escaped at sign", {"@ a", "\\@ x"}, {{"a", "@ x"}}, {}},
      {"escaped backslash before at sign", {"@ a", "\\\\@"}, {{"a", "\\@"}}, {}},
      {"four backslashes give two", {"@ a", "\\\\\\\\"}, {{"a", "\\\\"}}, {}},
      {"other escapes stay", {"@ a", "\\x\\n\\"}, {{"a", "\\x\\n\\"}}, {}},
      {"escapes in the archive comment", {kZipMarker, "\\@ z \\\\"}, {}, "@ z \\"},
      {"escaped equals stays", {"@ a", "\\@=b"}, {{"a", "@=b"}}, {}},
  };
  expect_maps(cases);
}

// Each message is kArgs, a reason and the closing parenthesis. Only the first bad line counts, as
// the last two rows show by using the same two lines in both orders.
TEST(ParseCommentMap, MalformedLinesAreRefused) {
  struct Case {
    const char* name;
    Lines lines;
    std::string message;
  };
  // Raised when the name is empty once every "@ " prefix is stripped, in the first or a later
  // block.
  const std::string no_name = kArgs + "invalid format: @ must be followed by filename)";
  // A lone "@" or a line of spaces is a comment line, so as the first line it is refused like any
  // other text before a block.
  const std::string before = kArgs + "comment line appears before @ filename marker)";
  // Any "@=" line is refused, even after the archive marker, where other lines would join the
  // archive comment.
  const std::string rename = kArgs + "renaming entries is not supported)";
  const Case cases[] = {
      {"prefix alone", {"@ "}, no_name},
      {"prefix twice", {"@ @ "}, no_name},
      {"empty name in a later block", {"@ a", "x", "@ "}, no_name},
      {"comment before any block", {"hi"}, before},
      {"lone at sign first", {"@"}, before},
      {"blank line of spaces first", {" ", "@ a"}, before},
      {"rename", {"@ a", "@=b"}, rename},
      {"rename after archive marker", {kZipMarker, "@=b"}, rename},
      {"first failing line decides", {"hi", "@=b"}, before},
      {"first failing line decides, rename first", {"@=b", "hi"}, rename},
  };
  for (const Case& c : cases) {
    auto r = parse_comment_map(c.lines);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().message(), c.message) << c.name;
  }
}

// What the listing's name line for a name ("@ ", the name, a line feed)
// reads back as, piped.
TEST(NameLine, ReadsBackAsTheReaderTakesIt) {
  using Kind = InputLine::Kind;
  // lines counts how many lines the written name line splits into when it is read back; kind and
  // read describe only the first of them.
  struct Case {
    std::string name;
    size_t lines;
    Kind kind;
    std::string read;  // the name, for kName
  };
  // One trailing CR is dropped as part of a CRLF ending, and leading "@ " prefixes are stripped.
  // So a name that starts with them, ends in CR, equals a marker or holds a line feed does not
  // read back as itself.
  const Case cases[] = {
      {"notes.txt", 1, Kind::kName, "notes.txt"},
      {"@ notes.txt", 1, Kind::kName, "notes.txt"},
      {"@ @ notes.txt", 1, Kind::kName, "notes.txt"},
      {"@notes.txt", 1, Kind::kName, "@notes.txt"},
      {"=x", 1, Kind::kName, "=x"},
      {"notes.txt\r", 1, Kind::kName, "notes.txt"},
      {"notes.txt\r\r", 1, Kind::kName, "notes.txt\r"},
      {"a\rb", 1, Kind::kName, "a\rb"},
      {"trailing ", 1, Kind::kName, "trailing "},
      {"(comment above this line)", 1, Kind::kEndMarker, ""},
      {"(zip file comment below this line)", 1, Kind::kArchiveMarker, ""},
      {"(comment above this line) ", 1, Kind::kName, "(comment above this line) "},
      {"two\nlines", 2, Kind::kName, "two"},
      {"ends\n", 2, Kind::kName, "ends"},
      {"", 1, Kind::kName, ""},
  };
  // The same buffer goes to every call, so each row's result must not depend on what the row
  // before left in it.
  std::string buffer;
  for (const Case& c : cases) {
    const NameLineReading reading = read_back_name_line(c.name, buffer);
    EXPECT_EQ(reading.lines, c.lines) << c.name;
    EXPECT_EQ(reading.first.kind, c.kind) << c.name;
    EXPECT_EQ(reading.first.name, c.read) << c.name;
  }
}

}  // namespace
}  // namespace quorbit::scriven
