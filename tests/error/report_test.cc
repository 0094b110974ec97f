/*
 * Tests the text layout of failure_report and the texts that Error, IoError and ScrivenError are
 * made with. with_causes builds an Error whose first cause is an IoError, with later causes
 * chained on through with_cause. The layout cases show causes indented by four spaces and numbered
 * when there are several, continuation lines of a cause aligned under its text, and a note placed
 * after a blank line. Further tests check texts made from errno, that an attachment is released
 * once into the note, that with_context calls its maker only on failure, and the display forms of
 * ScrivenError.
 */
#include "error/report.h"

#include <gtest/gtest.h>

#include "error/scriven_error.h"

namespace quorbit::error {
namespace {

Error with_causes(std::string message, std::vector<std::string> causes) {
  // With no causes this IoError is built but unused, and Error::msg below makes an error that has
  // no cause.
  IoError io = IoError::other(causes.empty() ? "" : causes[0]);
  // Each later text is chained with with_cause, and the report lists the causes in the order given
  // here.
  for (size_t i = 1; i < causes.size(); ++i) io = std::move(io).with_cause(causes[i]);
  if (causes.empty()) return Error::msg(std::move(message));
  return Error::context(std::move(message), std::move(io));
}

TEST(FailureReport, Layouts) {
  struct Case {
    const char* name;
    std::string message;
    std::vector<std::string> causes;
    std::string report;
    // An empty note, as add_note("") shows in the cases without one, adds nothing to the report.
    std::string note = "";
  };
  // For several causes, a cause's later lines start under its text after "0: ", i.e. seven spaces;
  // a cause ending in a newline yields a last line of only the indent.
  const Case cases[] = {
      {"no cause", "M", {}, "Error: M\n"},
      {"one cause", "M", {"C"}, "Error: M\n\nCaused by:\n    C\n"},
      {"two causes", "M", {"C0", "C1"}, "Error: M\n\nCaused by:\n    0: C0\n    1: C1\n"},
      {"one cause over lines", "M", {"a\n\nb"}, "Error: M\n\nCaused by:\n    a\n    \n    b\n"},
      {"numbered cause over lines", "M", {"a\nb", "c"},
       "Error: M\n\nCaused by:\n    0: a\n       b\n    1: c\n"},
      {"message lines not indented", "x\ny", {}, "Error: x\ny\n"},
      {"cause ending in newline", "M", {"C\n"}, "Error: M\n\nCaused by:\n    C\n    \n"},
      {"note after the causes", "M", {"C"}, "Error: M\n\nCaused by:\n    C\n\nN\n", "N"},
      {"note without causes", "M", {}, "Error: M\n\nN\n", "N"},
  };
  for (const Case& c : cases) {
    Error err = with_causes(c.message, c.causes);
    err.add_note(c.note);
    EXPECT_EQ(failure_report(err), c.report) << c.name;
  }
}

TEST(FailureReport, ElevenCausesAlignNumbers) {
  std::vector<std::string> causes;
  for (int i = 0; i < 11; ++i) causes.push_back("c" + std::to_string(i));
  std::string report = failure_report(with_causes("M", causes));
  // Numbers are right-aligned, so "9:" gets four spaces and "10:" three, keeping the colons in one
  // column.
  EXPECT_NE(report.find("\n    9: c9\n   10: c10\n"), std::string::npos) << report;
}

// The texts an error is made with: an I/O error's own, or an error's
// message followed by its causes.
TEST(ErrorCreation, MessagesAndCauses) {
  // Collects the message first and then every cause, in order.
  auto texts = [](const Error& err) {
    std::vector<std::string> all = {err.message()};
    all.insert(all.end(), err.causes().begin(), err.causes().end());
    return all;
  };
  struct Case {
    const char* name;
    std::vector<std::string> made;
    std::vector<std::string> expected;
  };
  // errno texts take the form of the system message followed by "(os error N)"; persist puts
  // "failed to persist temporary file: " before the I/O text and keeps that text as its cause.
  const Case cases[] = {
      {"errno", {IoError::from_errno(2).text()}, {"No such file or directory (os error 2)"}},
      {"unexpected end", {IoError::unexpected_eof().text()}, {"failed to fill whole buffer"}},
      {"nothing written", {IoError::write_zero().text()}, {"failed to write whole buffer"}},
      {"context keeps the I/O error as its first cause",
       texts(Error::context("Failed to open existing zip file: a.zip", IoError::from_errno(13))),
       {"Failed to open existing zip file: a.zip", "Permission denied (os error 13)"}},
      {"a failed persist names the rename", texts(Error::persist(IoError::from_errno(18), nullptr)),
       {"failed to persist temporary file: Invalid cross-device link (os error 18)",
        "Invalid cross-device link (os error 18)"}},
  };
  for (const Case& c : cases) EXPECT_EQ(c.made, c.expected) << c.name;
}

// What an attachment says as it is released becomes the error's note.
TEST(ErrorCreation, ReleasedAttachmentLeavesItsNote) {
  struct Leftover : Attachment {
    int* releases;
    std::string note;
    Leftover(int* r, std::string n) : releases(r), note(std::move(n)) {}
    std::string release() override {
      ++*releases;
      return note;
    }
  };
  for (const std::string note : {"", "left at x"}) {
    int releases = 0;
    Error err = Error::persist(IoError::from_errno(18), std::make_unique<Leftover>(&releases, note));
    // The second release must not call release() again; the count below stays at 1.
    err.release_attachment();
    err.release_attachment();
    EXPECT_EQ(releases, 1) << note;
    // The empty-note case shows that an attachment returning nothing leaves an empty note.
    EXPECT_EQ(err.note(), note);
  }
}

TEST(ErrorCreation, WithContextCallsMakerOnlyOnFailure) {
  int calls = 0;
  // On success the value passes through and the maker is never called.
  auto ok = with_context(IoResult<int>(7), [&] { ++calls; return std::string("ctx"); });
  ASSERT_TRUE(ok);
  EXPECT_EQ(*ok, 7);
  EXPECT_EQ(calls, 0);
  auto bad = with_context(IoResult<int>(std::unexpected(IoError::unexpected_eof())),
                          [&] { ++calls; return std::string("ctx"); });
  ASSERT_FALSE(bad);
  EXPECT_EQ(calls, 1);
  // On failure the maker's text becomes the error's message.
  EXPECT_EQ(bad.error().message(), "ctx");
}

TEST(ScrivenErrorText, DisplayForms) {
  using K = ScrivenError::Kind;
  struct Case {
    K kind;
    const char* display;
  };
  const Case cases[] = {
      {K::InvalidArguments, "quorbitscriven error: Invalid command arguments (t)"},
      {K::InvalidCommentFormat, "quorbitscriven error: Invalid comment format (t)"},
      {K::ArchiveNotFound, "quorbitscriven error: Not found (t)"},
      {K::NothingToDo, "quorbit error: Nothing to do! (t)"},
      {K::PatternError, "Pattern error: t"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ScrivenError(c.kind, "t").display(), c.display);
    // An Error made from a ScrivenError takes the display form as its message.
    EXPECT_EQ(Error(ScrivenError(c.kind, "t")).message(), c.display);
  }
  // The debug form is the kind's name with the text quoted in parentheses.
  EXPECT_EQ(ScrivenError::archive_not_found("a.zip").debug(), "ArchiveNotFound(\"a.zip\")");
}

}  // namespace
}  // namespace quorbit::error
