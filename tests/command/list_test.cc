// The listing mode run as a user runs it: archives made by independent
// tools, compared byte for byte with what Python's zipfile reads from them.
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/archive_bytes.h"
#include "support/archives.h"
#include "support/check_archive.h"
#include "support/listing.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace quorbit::test {
namespace {


TEST(ListComments, EveryFixtureListsAsZipfileReadsIt) {
  for (const std::string& name : listable_fixtures()) {
    TempDir dir;
    std::string path = make_fixture(dir, name);
    RunResult r = run_scriven({path});
    EXPECT_EQ(r.status, 0) << name << ": " << r.err;
    EXPECT_EQ(r.err, "") << name;
    EXPECT_TRUE(r.out == expected_listing(path)) << name << " gave:\n" << r.out.substr(0, 4000);
  }
}

TEST(ListComments, ExampleGivesSevenLines) {
  TempDir dir;
  RunResult r = run_scriven({make_fixture(dir, "example")});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, std::string("@ a.txt\nhi\n") + kAbove + "@ b/\n" + kAbove + kBelow + "Z\n");
}

TEST(ListComments, CommentsAreWrittenAsTheyStand) {
  TempDir dir;
  RunResult r = run_scriven({make_fixture(dir, "multiline")});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, std::string("@ two-lines.txt\none\ntwo\n") + kAbove +
                       "@ trailing-newline.txt\nends with a line feed\n\n" + kAbove +
                       "@ only-newline.txt\n\n\n" + kAbove +
                       "@ blank-lines.txt\n\n\nmiddle\n\n\n" + kAbove +
                       "@ crlf.txt\ncarriage\r\nreturn\r\n\n" + kAbove +
                       "@ tab.txt\n\ttab\t\n" + kAbove + kBelow +
                       "archive comment\nover two lines\n\n");

  // Comment lines that would read back as name or marker lines get one
  // backslash in front; names and other backslashes stay as they are.
  r = run_scriven({make_fixture(dir, "markers")});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, std::string("@ @ at-name.txt\n\\@ looks like a name line\n") + kAbove +
                       "@ backslashes.txt\n\\@ escaped at, \\\\ two backslashes, \\ one\n" +
                       kAbove + "@ markers.txt\n\\" + kAbove + "\\" + kBelow + kAbove +
                       "@ at.txt\n@\n" + kAbove + kBelow + "\\" + kBelow + "\\\\\n");
}

TEST(ListComments, InvalidUtf8BecomesOneReplacementPerSequence) {
  TempDir dir;
  RunResult r = run_scriven({make_fixture(dir, "non-utf8")});
  EXPECT_EQ(r.status, 0) << r.err;
  const std::string fffd = "\xEF\xBF\xBD";
  // "bad" FF FE "end"; comment: C3 28 is one invalid sequence, then "(";
  // the surrogate ED A0 80 is three.
  EXPECT_NE(r.out.find("@ bad" + fffd + fffd + "end\ncomment " + fffd + "( with " + fffd + fffd +
                       fffd + " bad\n"),
            std::string::npos)
      << r.out;
  // A sequence cut short by the end of the name or comment is one.
  EXPECT_NE(r.out.find("@ cut" + fffd + "\n" + fffd + "\n" + kAbove), std::string::npos) << r.out;
}

TEST(ListComments, DuplicateNamesGiveOneBlockEachInStoredOrder) {
  TempDir dir;
  RunResult r = run_scriven({make_fixture(dir, "duplicates")});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, std::string("@ same.txt\nfirst copy\n") + kAbove + "@ other.txt\n" + kAbove +
                       "@ same.txt\nsecond copy\n" + kAbove + "@ same.txt\n" + kAbove + kBelow +
                       "three entries share a name\n");
}

// Runs the command with a pseudo-terminal in raw mode as its standard
// output (and input and error), so what it writes arrives unchanged, and
// returns that with its status.
RunResult run_on_terminal(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {scriven_binary()};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> cargv;
  for (std::string& a : argv) cargv.push_back(a.data());
  cargv.push_back(nullptr);
  struct termios raw{};
  ::cfmakeraw(&raw);
  int terminal = -1;
  const pid_t pid = ::forkpty(&terminal, nullptr, &raw, nullptr);
  if (pid < 0) return {};
  if (pid == 0) {
    ::unsetenv("RUST_LOG");
    ::execv(cargv[0], cargv.data());
    ::_exit(127);
  }
  RunResult r;
  char buf[4096];
  while (true) {
    const ssize_t n = ::read(terminal, buf, sizeof buf);
    if (n > 0) r.out.append(buf, static_cast<size_t>(n));
    else if (n < 0 && errno == EINTR) continue;
    else break;  // EIO once the command has closed its side
  }
  ::close(terminal);
  int status = 0;
  ::waitpid(pid, &status, 0);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return r;
}

// A text as stored, and as a listing shows it to a pipe and to a terminal.
struct Shown {
  std::string stored;
  std::string piped;
  std::string on_terminal;
};

// Lists an archive with one entry per case, named by `name_of` and holding
// the case's text as its comment, and with every case's text followed by
// `separator` as its archive comment; expects the shown forms on a pipe and
// on a terminal.
void expect_shown(const std::vector<Shown>& cases, const std::function<Shown(const Shown&)>& name_of,
                  const std::string& separator) {
  std::vector<TestEntry> entries;
  std::string archive_comment, piped, on_terminal;
  for (const Shown& c : cases) {
    const Shown name = name_of(c);
    entries.push_back({.name = name.stored, .data = "x", .comment = c.stored});
    archive_comment += c.stored + separator;
    piped += "@ " + name.piped + "\n" + c.piped + "\n" + kAbove;
    on_terminal += "@ " + name.on_terminal + "\n" + c.on_terminal + "\n" + kAbove;
  }
  piped += kBelow;
  on_terminal += kBelow;
  for (const Shown& c : cases) {
    piped += c.piped + separator;
    on_terminal += c.on_terminal + separator;
  }
  TempDir dir;
  const std::string path = dir.file("shown.zip");
  write_file(path, build_archive(entries, {.comment = archive_comment}).bytes);

  RunResult r = run_scriven({path});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.out == piped + "\n") << r.out;
  EXPECT_TRUE(r.out == expected_listing(path)) << r.out;

  r = run_on_terminal({path});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(r.out == on_terminal + "\n") << r.out;
}

// A listing read on a terminal must not let the archive drive the terminal;
// one for a file or a pipe gives the stored text exactly.
TEST(ListComments, TerminalSeesControlCharactersEscapedAPipeAsStored) {
  const std::vector<Shown> cases = {
      {"\x1b[2J", "\x1b[2J", "\\u{1b}[2J"},                                 // clear screen
      {"\x1b]52;c;aGk=\x07", "\x1b]52;c;aGk=\x07", "\\u{1b}]52;c;aGk=\\u{7}"},  // clipboard
      {std::string("a\0b\r", 4), std::string("a\0b\r", 4), "a\\u{0}b\\u{d}"},
      {"\x7f", "\x7f", "\\u{7f}"},                                           // DEL
      {"\xC2\x9B" "31m", "\xC2\x9B" "31m", "\\u{9b}31m"},                      // C1 CSI
      {"\xC2\x80\xC2\x9F\xC2\xA0", "\xC2\x80\xC2\x9F\xC2\xA0", "\\u{80}\\u{9f}\xC2\xA0"},
      {"a\tb\nc", "a\tb\nc", "a\tb\nc"},                                        // tab, line feed
      {"\x9b", "\xEF\xBF\xBD", "\xEF\xBF\xBD"},                                 // invalid byte
      {"\\u{1b}", "\\u{1b}", "\\u{1b}"},                                       // backslash
  };
  // Each text stands in a name too.
  expect_shown(
      cases, [](const Shown& c) { return Shown{"n" + c.stored, "n" + c.piped, "n" + c.on_terminal}; },
      "|");
}

// A comment line that begins with "@ " or "@=" would read back as a name,
// marker or renaming line: the listing puts one backslash before it, in
// entry and archive comments alike, for a pipe as for a terminal. Names and
// other backslashes stay as they are.
TEST(ListComments, CommentLinesThatReadAsNameLinesGetABackslash) {
  const std::vector<Shown> cases = {
      {"@ a.txt", "\\@ a.txt", "\\@ a.txt"},
      {"@=b", "\\@=b", "\\@=b"},
      {"@ (comment above this line)", "\\@ (comment above this line)",
       "\\@ (comment above this line)"},
      {"@ a\n@=b\nc\n@ d", "\\@ a\n\\@=b\nc\n\\@ d", "\\@ a\n\\@=b\nc\n\\@ d"},
      {"one\r\n@ two", "one\r\n\\@ two", "one\\u{d}\n\\@ two"},
      {"\x1b\n@ x", "\x1b\n\\@ x", "\\u{1b}\n\\@ x"},
      {"\xFF\n@ x", "\xEF\xBF\xBD\n\\@ x", "\xEF\xBF\xBD\n\\@ x"},
      {"x\n@", "x\n@", "x\n@"},
      {"@x", "@x", "@x"},
      {"a @ b\n @ c", "a @ b\n @ c", "a @ b\n @ c"},
      {"\\@ x \\\\", "\\@ x \\\\", "\\@ x \\\\"},
  };
  size_t count = 0;
  expect_shown(
      cases,
      [&](const Shown&) {
        const std::string name = "@ n" + std::to_string(count++);
        return Shown{name, name, name};
      },
      "\n");
}

TEST(ListComments, ListingTwiceGivesTheSameBytesAndLeavesTheArchiveAlone) {
  TempDir dir;
  std::string path = make_fixture(dir, "deflated");
  std::string before = read_file(path);
  struct stat st_before{};
  ASSERT_EQ(::stat(path.c_str(), &st_before), 0);

  RunResult first = run_scriven({path});
  RunResult second = run_scriven({path});
  EXPECT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(first.out, second.out);

  struct stat st_after{};
  ASSERT_EQ(::stat(path.c_str(), &st_after), 0);
  EXPECT_EQ(read_file(path), before);
  EXPECT_EQ(st_after.st_mtim.tv_sec, st_before.st_mtim.tv_sec);
  EXPECT_EQ(st_after.st_mtim.tv_nsec, st_before.st_mtim.tv_nsec);
  EXPECT_EQ(list_dir(dir.path()), std::vector<std::string>{"deflated.zip"});
}

TEST(ListComments, ReadOnlyArchiveListsUnderAnyName) {
  // Listing only reads, so an archive the user may not write lists as well
  // under a path with the extension zip as under any other.
  for (const char* file : {"readonly.zip", "readonly.jar", "readonly"}) {
    TempDir dir;
    std::string path = dir.file(file);
    make_fixture_at(path, "stored");
    ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
    auto r = run_unprivileged(dir, {path});
    if (!r) GTEST_SKIP() << "cannot run as an ordinary user";
    EXPECT_EQ(r->status, 0) << file << ": " << r->err;
    EXPECT_TRUE(r->out == expected_listing(path)) << file;
  }
}

TEST(ListComments, VolumeSetListsFromItsLastVolume) {
  TempDir dir;
  std::string last = make_fixture(dir, "volume-set");
  std::string expected = expected_listing(last);
  ASSERT_NE(expected.find("@ readme.txt\nthe first entry\n"), std::string::npos);
  for (const std::string& path : {last, dir.file("volume-set.z01")}) {
    RunResult r = run_scriven({path});
    EXPECT_EQ(r.status, 0) << path << ": " << r.err;
    EXPECT_EQ(r.out, expected) << path;
  }
}

TEST(ListComments, ClosedPipeEndsQuietlyWithStatusOne) {
  TempDir dir;
  std::string path = make_fixture(dir, "zip64-count");  // a listing of about 3 MB
  std::string bash = find_program("bash");
  std::string script = "'" + scriven_binary() + "' '" + path +
                       "' | head -c 10 >/dev/null; exit ${PIPESTATUS[0]}";
  RunResult r = run_program({bash, "-c", script});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "");
}

TEST(ListComments, UnwritableOutputIsReported) {
  TempDir dir;
  std::string path = make_fixture(dir, "example");
  RunResult r = run_program({find_program("bash"), "-c",
                             "exec '" + scriven_binary() + "' '" + path + "' >/dev/full"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Error: No space left on device (os error 28)\n");
}

struct Damage {
  const char* name;
  const char* fixture;
  std::function<void(std::string&)> damage;
  const char* report;
};

TEST(ListComments, DamagedArchiveIsRefusedWithItsReport) {
  const Damage cases[] = {
      {"truncated to 21 bytes", "stored", [](std::string& b) { b.resize(21); },
       "Error: File too small to be a valid ZIP file\n"},
      {"truncated before the end record", "stored",
       [](std::string& b) { b.resize(find_end_record(b).pos); },
       "Error: not found end record signature\n"},
      {"truncated inside the end record", "stored",
       [](std::string& b) { b.resize(find_end_record(b).pos + 12); },
       "Error: failed to fill whole buffer\n"},
      {"truncated inside the archive comment", "stored",
       [](std::string& b) { b.resize(b.size() - 3); }, "Error: failed to fill whole buffer\n"},
      {"garbage central directory", "stored",
       [](std::string& b) {
         EndRecord end = find_end_record(b);
         for (size_t i = 0; i < 16; ++i) b[end.cd_offset + i] = 'X';
       },
       "Error: Invalid central directory signature\n"},
      {"directory offset beyond the end of the file", "stored",
       [](std::string& b) { put_u32(b, find_end_record(b).pos + 16, 0x7FFFFFF0); },
       "Error: failed to fill whole buffer\n"},
      {"count larger than the records", "stored",
       [](std::string& b) {
         EndRecord end = find_end_record(b);
         put_u16(b, end.pos + 8, end.entries + 1);
         put_u16(b, end.pos + 10, end.entries + 1);
       },
       "Error: Invalid central directory signature\n"},
      {"last record's name reaching into the end record", "stored",
       [](std::string& b) {
         size_t last = find_end_record(b).cd_offset;
         for (size_t pos = last; get_u32(b, pos) == 0x02014b50;
              pos += 46 + get_u16(b, pos + 28) + get_u16(b, pos + 30) + get_u16(b, pos + 32))
           last = pos;
         put_u16(b, last + 28, static_cast<uint16_t>(get_u16(b, last + 28) + 4));
       },
       "Error: Central directory record runs past the end of the central directory\n"},
      {"no entries at all", "empty", [](std::string&) {},
       "Error: No central directory headers found\n"},
      {"ZIP64 locator pointing nowhere", "zip64-size",
       // The saturated 32-bit offset then stands, which lies past the end.
       [](std::string& b) { put_u64(b, find_end_record(b).pos - 20 + 8, 1ull << 40); },
       "Error: failed to fill whole buffer\n"},
      {"ZIP64 locator with a bad signature", "zip64-size",
       [](std::string& b) { b[find_end_record(b).pos - 20] = 'X'; },
       "Error: failed to fill whole buffer\n"},
  };
  for (const Damage& c : cases) {
    TempDir dir;
    std::string path = make_fixture(dir, c.fixture);
    std::string bytes = read_file(path);
    c.damage(bytes);
    write_file(path, bytes);
    RunResult r = run_scriven({path});
    EXPECT_EQ(r.status, 1) << c.name;
    EXPECT_EQ(r.out, "") << c.name;
    EXPECT_EQ(r.err, c.report) << c.name;
  }
}

// Counts that wrapped or disagree name fewer records than the directory
// holds; every record is listed all the same.
TEST(ListComments, CountsBelowTheRecordsListEveryRecord) {
  struct Case {
    const char* name;
    uint16_t on_this_disk;
    uint16_t total;
  };
  const Case cases[] = {{"count of zero", 0, 0}, {"count of one", 1, 1}, {"counts disagree", 1, 4}};
  for (const Case& c : cases) {
    TempDir dir;
    std::string path = make_fixture(dir, "stored");
    std::string bytes = read_file(path);
    EndRecord end = find_end_record(bytes);
    put_u16(bytes, end.pos + 8, c.on_this_disk);
    put_u16(bytes, end.pos + 10, c.total);
    write_file(path, bytes);
    RunResult r = run_scriven({path});
    EXPECT_EQ(r.status, 0) << c.name << ": " << r.err;
    EXPECT_TRUE(r.out == expected_listing(path)) << c.name << " gave:\n" << r.out;
  }
}

TEST(ListComments, PathThatIsNoArchiveFileIsRefused) {
  TempDir dir;
  std::string plain = dir.file("folder");
  std::string zip = dir.file("folder.zip");
  ASSERT_EQ(::mkdir(plain.c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(zip.c_str(), 0755), 0);

  RunResult r = run_scriven({plain});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Error: Failed to open existing zip file: " + plain +
                       "\n\nCaused by:\n    Is a directory (os error 21)\n");

  // The extension zip opens for reading, which a directory allows; reading
  // it then fails.
  r = run_scriven({zip});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err.rfind("Error: ", 0), 0u) << r.err;
}

TEST(ListComments, UnreadableArchiveIsRefused) {
  struct Case {
    const char* file;
    const char* context;
  };
  const Case cases[] = {
      {"secret.zip", "Failed to open last split file: "},
      {"secret.jar", "Failed to open existing zip file: "},
  };
  for (const Case& c : cases) {
    TempDir dir;
    std::string path = dir.file(c.file);
    make_fixture_at(path, "stored");
    ASSERT_EQ(::chmod(path.c_str(), 0), 0);
    auto r = run_unprivileged(dir, {path});
    if (!r) GTEST_SKIP() << "cannot run as an ordinary user";
    EXPECT_EQ(r->status, 1) << c.file;
    EXPECT_EQ(r->out, "") << c.file;
    EXPECT_EQ(r->err, "Error: " + std::string(c.context) + path +
                          "\n\nCaused by:\n    Permission denied (os error 13)\n")
        << c.file;
  }
}

// The fixtures themselves, and the shared checker that later tests trust.
TEST(ArchiveFixtures, IndependentReadersAcceptEveryFixture) {
  for (const std::string& name : verifiable_fixtures()) {
    TempDir dir;
    std::string path = make_fixture(dir, name);
    ArchiveCheck check = check_archive(path, {.streaming = name != "leading-junk"});
    EXPECT_TRUE(check.ok) << name << ": " << check.message;
    EXPECT_FALSE(check.entries.empty()) << name;
  }
}

TEST(ArchiveFixtures, CheckerReportsNamesCommentsAndDamage) {
  TempDir dir;
  std::string path = make_fixture(dir, "example");
  ArchiveCheck check = check_archive(path);
  ASSERT_TRUE(check.ok) << check.message;
  ASSERT_EQ(check.entries.size(), 2u);
  EXPECT_EQ(check.entries[0].name, "a.txt");
  EXPECT_EQ(check.entries[0].comment, "hi");
  EXPECT_EQ(check.entries[0].crc, 0x363A3020u);  // CRC-32 of "hello\n"
  EXPECT_EQ(check.entries[1].name, "b/");
  EXPECT_EQ(check.archive_comment, "Z");

  std::vector<LocalRecord> records = local_records(path);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].data, "hello\n");
  EXPECT_EQ(records[0].header.size(), 30u + 5u);
  EXPECT_EQ(records[0].trailer, "");
  EXPECT_EQ(read_file(path).substr(0, records[0].whole().size()), records[0].whole());

  // One flipped byte of stored data fails every reader's CRC check.
  std::string bytes = read_file(path);
  bytes[records[0].header.size()] ^= 0x20;
  write_file(path, bytes);
  check = check_archive(path);
  EXPECT_FALSE(check.ok);
  EXPECT_NE(check.message.find("zipfile"), std::string::npos) << check.message;
  EXPECT_NE(check.message.find("7z t"), std::string::npos) << check.message;
  EXPECT_NE(check.message.find("bsdtar"), std::string::npos) << check.message;
}

TEST(ArchiveFixtures, DataDescriptorsAreTheTrailerOfTheirRecords) {
  TempDir dir;
  std::vector<LocalRecord> records = local_records(make_fixture(dir, "descriptors"));
  ASSERT_FALSE(records.empty());
  for (const LocalRecord& r : records) {
    EXPECT_EQ(r.trailer.size(), 16u);  // signature, CRC-32, two 32-bit sizes
    EXPECT_EQ(r.trailer.substr(0, 4), std::string("PK\x07\x08", 4));
  }
}

}  // namespace
}  // namespace quorbit::test
