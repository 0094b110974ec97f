// The write mode run as a user runs it: listings fed back with -w, edited
// comments, every refusal and injected failure, where the temporary file
// goes, and a rewrite killed midway. Archives are made and checked by
// independent tools (Python's zipfile, 7z, bsdtar).
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <functional>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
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

// What an archive should hold after its own listing is fed back: every
// block and the archive comment section come back exactly as listed, so
// every comment keeps its stored bytes.
struct Expected {
  std::vector<std::pair<std::string, std::string>> entries;  // stored name, comment
  std::string archive_comment;
};

Expected expect_round_trip(const std::string& path) {
  Expected e;
  std::istringstream lines(run_fixture_script({"stored-comments", path}));
  std::string a, b;
  while (lines >> a >> b) {
    if (a == "archive") e.archive_comment = from_hex(b);
    else e.entries.emplace_back(from_hex(a), from_hex(b));
  }
  return e;
}

// Temporary files left in `dir`.
std::vector<std::string> temp_files(const std::string& dir) {
  std::vector<std::string> found;
  for (const auto& name : list_dir(dir))
    if (name.rfind(".tmp", 0) == 0) found.push_back(name);
  return found;
}

// The path the writer was made at, from the library's info record.
std::string logged_temp_path(const std::string& err) {
  const std::string key = "create zip writer: ";
  size_t at = err.find(key);
  if (at == std::string::npos) return "";
  at += key.size();
  return err.substr(at, err.find('\n', at) - at);
}

mode_t mode_of(const std::string& path) {
  struct stat st{};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

std::string listing_of(const std::string& path) {
  RunResult r = run_scriven({path});
  EXPECT_EQ(r.status, 0) << path << ": " << r.err;
  return r.out;
}

RunResult write_comments(const std::string& path, const std::string& input,
                         std::vector<std::string> extra = {}) {
  std::vector<std::string> args = {"-w"};
  args.insert(args.end(), extra.begin(), extra.end());
  args.push_back(path);
  return run_scriven(args, {.input = input});
}

// Builds an archive with Python's zipfile: entries of (name, data, comment),
// stored, with the given archive comment.
void make_zip(const std::string& path,
              const std::vector<std::tuple<std::string, std::string, std::string>>& entries,
              const std::string& archive_comment = "") {
  std::vector<std::string> args = {"zip", path, to_hex(archive_comment)};
  for (const auto& [name, data, comment] : entries) {
    args.push_back(to_hex(name));
    args.push_back(to_hex(data));
    args.push_back(to_hex(comment));
  }
  run_fixture_script(args);
}

// Archive of two stored entries of random data, `each` bytes long.
void make_random_zip(const std::string& path, size_t each) {
  run_fixture_script({"random", path, std::to_string(each)});
}

// --------------------------------------------------------------- round trip

TEST(WriteComments, ListingFedBackKeepsEveryEntryAsStored) {
  std::vector<std::string> fixtures;
  // Its entry "@ at-name.txt" lists as a name line that reads back as
  // "at-name.txt", which no entry bears: that listing is refused whole.
  for (const auto& name : listable_fixtures())
    if (name != "markers") fixtures.push_back(name);

  for (const std::string& name : fixtures) {
    TempDir dir;
    std::string path = make_fixture(dir, name);
    std::string before = read_file(path);
    Expected expected = expect_round_trip(path);
    std::vector<LocalRecord> old_records;
    // The local-records reader is slow on 65,600 entries; that archive's
    // entries are compared as one run of bytes instead.
    const bool per_record = name != "volume-set" && name != "zip64-count";
    if (per_record) old_records = local_records(path);
    const mode_t old_mode = mode_of(path);

    RunResult r = write_comments(path, listing_of(path));
    ASSERT_EQ(r.status, 0) << name << ": " << r.err;
    EXPECT_EQ(r.out, "") << name;
    EXPECT_EQ(r.err, "") << name;
    EXPECT_EQ(mode_of(path), old_mode) << name;
    EXPECT_EQ(temp_files(dir.path()), std::vector<std::string>{}) << name;

    // bsdtar cannot stream an archive that starts with a stub.
    ArchiveCheck check = check_archive(path, {.streaming = name != "leading-junk"});
    EXPECT_TRUE(check.ok) << name << ": " << check.message;
    ASSERT_EQ(check.entries.size(), expected.entries.size()) << name;
    for (size_t i = 0; i < check.entries.size(); ++i) {
      EXPECT_EQ(check.entries[i].name, expected.entries[i].first) << name << " entry " << i;
      EXPECT_EQ(check.entries[i].comment, expected.entries[i].second) << name << " entry " << i;
    }
    EXPECT_EQ(check.archive_comment, expected.archive_comment) << name;

    std::string after = read_file(path);
    if (name == "zip64-count") {
      // Entries run from the start of the file to the central directory.
      uint32_t old_cd = find_end_record(before).cd_offset, new_cd = find_end_record(after).cd_offset;
      EXPECT_EQ(new_cd, old_cd) << name;
      EXPECT_TRUE(after.substr(0, new_cd) == before.substr(0, old_cd)) << name;
    } else if (name == "volume-set") {
      std::vector<LocalRecord> new_records = local_records(path);
      // The entries come out of the numbered volume, after its spanning
      // marker, one after another.
      std::string joined;
      for (const auto& rec : new_records) joined += rec.whole();
      EXPECT_TRUE(joined == read_file(dir.file("volume-set.z01")).substr(4)) << name;
    } else {
      std::vector<LocalRecord> new_records = local_records(path);
      ASSERT_EQ(new_records.size(), old_records.size()) << name;
      for (size_t i = 0; i < new_records.size(); ++i) {
        EXPECT_TRUE(new_records[i].header == old_records[i].header) << name << " entry " << i;
        EXPECT_TRUE(new_records[i].data == old_records[i].data) << name << " entry " << i;
        EXPECT_TRUE(new_records[i].trailer == old_records[i].trailer) << name << " entry " << i;
      }
      // Whatever came before the first entry comes along unchanged.
      size_t first = before.find("PK\x03\x04");
      EXPECT_TRUE(after.substr(0, first) == before.substr(0, first)) << name;
    }
    // The tool reads back what it wrote exactly as zipfile does.
    EXPECT_TRUE(listing_of(path) == expected_listing(path)) << name;
  }
}

TEST(WriteComments, DescriptorsTravelWithTheirEntries) {
  TempDir dir;
  std::string path = make_fixture(dir, "descriptors");
  std::vector<LocalRecord> old_records = local_records(path);
  RunResult r = write_comments(path, "@ readme.txt\nchanged\n");
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<LocalRecord> new_records = local_records(path);
  ASSERT_EQ(new_records.size(), old_records.size());
  size_t with_descriptor = 0;
  for (size_t i = 0; i < new_records.size(); ++i) {
    EXPECT_TRUE(new_records[i].whole() == old_records[i].whole()) << i;
    if (new_records[i].trailer.rfind("PK\x07\x08", 0) == 0) ++with_descriptor;
  }
  EXPECT_EQ(with_descriptor, new_records.size());
  EXPECT_TRUE(check_archive(path).ok);
}

// A count that wrapped (70,000 entries written without ZIP64 records leave
// 4,464 in the 16-bit field) or disagrees with the total names fewer
// records than the directory holds: the rewrite keeps every entry.
TEST(WriteComments, CountsBelowTheRecordsKeepEveryEntry) {
  struct Case {
    const char* name;
    size_t entries;
    std::function<void(const std::string&)> make;
  };
  const Case cases[] = {
      {"wrapped count", 70000,
       [](const std::string& path) {
         make_many_at(path, 70000);
         // Cut the ZIP64 end record and locator out and leave the count as
         // a writer without ZIP64 records would: 70,000 modulo 65,536.
         std::string bytes = read_file(path);
         EndRecord end = find_end_record(bytes);
         const size_t zip64_at = get_u64(bytes, end.pos - 20 + 8);
         std::string tail = bytes.substr(end.pos);
         put_u16(tail, 8, 70000 % 65536);
         put_u16(tail, 10, 70000 % 65536);
         write_file(path, bytes.substr(0, zip64_at) + tail);
       }},
      {"entries on this disk below the total", 4,
       [](const std::string& path) {
         make_fixture_at(path, "stored");
         std::string bytes = read_file(path);
         put_u16(bytes, find_end_record(bytes).pos + 8, 1);
         write_file(path, bytes);
       }},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const std::string path = dir.file("a.zip");
    c.make(path);
    const std::string listing = listing_of(path);
    ASSERT_TRUE(listing == expected_listing(path)) << c.name;
    RunResult r = write_comments(path, listing + "changed\n");
    ASSERT_EQ(r.status, 0) << c.name << ": " << r.err;
    ArchiveCheck check = check_archive(path);
    EXPECT_TRUE(check.ok) << c.name << ": " << check.message;
    EXPECT_EQ(check.entries.size(), c.entries) << c.name;
    EXPECT_EQ(check.archive_comment.substr(check.archive_comment.size() - 7), "changed") << c.name;
  }
}

// An archive comment that holds a whole archive ends in that archive's end
// record: the outer archive is the one listed and rewritten, as 7-Zip reads
// it.
TEST(WriteComments, ArchiveInsideTheArchiveCommentStaysAComment) {
  TempDir dir;
  make_zip(dir.file("inner.zip"), {{"inner.txt", "inner data", ""}});
  const std::string inner = read_file(dir.file("inner.zip"));
  const std::string path = dir.file("outer.zip");
  make_zip(path, {{"a.txt", "alpha", "first"}, {"b.txt", "bravo", ""}}, inner);
  const std::string listing = listing_of(path);
  EXPECT_EQ(listing.substr(0, listing.find(kBelow)),
            std::string("@ a.txt\nfirst\n") + kAbove + "@ b.txt\n" + kAbove);

  std::string edited = listing;
  const std::string b_block = std::string("@ b.txt\n") + kAbove;
  edited.replace(edited.find(b_block), b_block.size(), std::string("@ b.txt\nnew\n") + kAbove);
  RunResult r = write_comments(path, edited);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(listing_of(path) == edited);
  RunResult seven = run_program({find_program("7z"), "l", "-slt", path});
  EXPECT_EQ(seven.status, 0) << seven.out << seven.err;
  EXPECT_NE(seven.out.find("Path = a.txt\n"), std::string::npos) << seven.out;
  EXPECT_NE(seven.out.find("Path = b.txt\n"), std::string::npos) << seven.out;
  EXPECT_EQ(seven.out.find("inner.txt"), std::string::npos) << seven.out;
}

// A stub put in front of an archive after it was made (`cat stub a.zip`)
// leaves its offsets counting from the archive's own start. The rewrite
// keeps the stub and writes offsets counted from the start of the file.
TEST(WriteComments, ArchiveBehindAPrefixKeepsThePrefix) {
  TempDir dir;
  make_zip(dir.file("a.zip"), {{"x.txt", "hello", "old"}, {"y.txt", "world", ""}}, "archive");
  const std::string stub = "#!/bin/sh\necho stub\nexit 0\n";
  const std::string path = dir.file("app");
  write_file(path, stub + read_file(dir.file("a.zip")));
  EXPECT_EQ(listing_of(path), std::string("@ x.txt\nold\n") + kAbove + "@ y.txt\n" + kAbove +
                                  kBelow + "archive\n");

  RunResult r = write_comments(path, "@ y.txt\nnew\n" + std::string(kBelow) + "archive\n");
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string bytes = read_file(path);
  EXPECT_EQ(bytes.substr(0, stub.size()), stub);
  EndRecord end = find_end_record(bytes);
  EXPECT_EQ(end.cd_offset, end.pos - end.cd_size) << "offsets count from the start of the file";
  EXPECT_EQ(get_u32(bytes, end.cd_offset + 42), stub.size()) << "first local header";
  // bsdtar finds no entry behind a stub in a stream; it reads the file.
  ArchiveCheck check = check_archive(path, {.streaming = false, .with_data = true});
  EXPECT_TRUE(check.ok) << check.message;
  RunResult bsdtar = run_program({find_program("bsdtar"), "-xOf", path});
  EXPECT_EQ(bsdtar.status, 0) << bsdtar.err;
  EXPECT_EQ(bsdtar.out, "helloworld");
  ASSERT_EQ(check.entries.size(), 2u);
  EXPECT_EQ(check.entries[0].comment, "old");
  EXPECT_EQ(check.entries[1].comment, "new");
  EXPECT_EQ(check.entries[1].data, "world");
  EXPECT_EQ(check.archive_comment, "archive");
}

// Two archives joined (`cat old.zip new.zip`) read as the later one, as
// Python's zipfile reads them, whatever the earlier one holds where the
// later one's offsets point; so does an archive behind a stub that its
// offsets do not count. An unedited rewrite keeps the earlier one's bytes
// whole in front and the later one's entries as they were.
TEST(WriteComments, JoinedArchivesReadAsTheLaterOneAndKeepTheEarlierInFront) {
  for (const char* name :
       {"joined", "joined-zip64", "joined-landing", "joined-zip64-beside", "stub-zip64-beside"}) {
    TempDir dir;
    const std::string path = make_fixture(dir, name);
    const std::string old_path = dir.file(std::string(name) + ".old");
    const std::string new_path = dir.file(std::string(name) + ".new");
    const std::string listing = listing_of(path);
    EXPECT_TRUE(listing == expected_listing(path)) << name << ":\n" << listing;
    EXPECT_TRUE(listing == expected_listing(new_path)) << name;

    RunResult r = write_comments(path, listing);
    ASSERT_EQ(r.status, 0) << name << ": " << r.err;
    const std::string old_bytes = read_file(old_path);
    EXPECT_TRUE(read_file(path).substr(0, old_bytes.size()) == old_bytes) << name;
    const std::vector<LocalRecord> written = local_records(path);
    const std::vector<LocalRecord> records = local_records(new_path);
    ASSERT_EQ(written.size(), records.size()) << name;
    for (size_t i = 0; i < records.size(); ++i)
      EXPECT_TRUE(written[i].whole() == records[i].whole()) << name << " entry " << i;

    // A stream reader finds no entry behind the stub.
    const bool stub = std::string_view(name).starts_with("stub");
    ArchiveCheck check = check_archive(path, {.streaming = !stub, .with_data = true});
    EXPECT_TRUE(check.ok) << name << ": " << check.message;
    const ArchiveCheck want = check_archive(new_path, {.with_data = true});
    ASSERT_EQ(check.entries.size(), want.entries.size()) << name;
    for (size_t i = 0; i < want.entries.size(); ++i) {
      EXPECT_EQ(check.entries[i].name, want.entries[i].name) << name << " entry " << i;
      EXPECT_EQ(check.entries[i].comment, want.entries[i].comment) << name << " entry " << i;
      EXPECT_TRUE(check.entries[i].data == want.entries[i].data) << name << " entry " << i;
    }
    EXPECT_EQ(check.archive_comment, want.archive_comment) << name;
  }
}

// Random pairs of archives, half of them of one layout, some with ZIP64
// end records or a stub in front, joined: each lists as zipfile reads it,
// and an unedited rewrite makes exactly the file that keeps the earlier
// archive whole in front of the later one, the later one's offsets counted
// from the start of the file (see build_joined_bulk in fixtures.py).
TEST(WriteComments, RandomJoinedPairsListAsZipfileAndRoundTripWhole) {
  constexpr int kPairs = 40;
  TempDir dir;
  run_fixture_script({"joined-bulk", dir.path(), std::to_string(kPairs), "20140"});
  for (int i = 0; i < kPairs; ++i) {
    const std::string path = dir.file(std::to_string(i) + ".zip");
    const std::string listing = listing_of(path);
    EXPECT_TRUE(listing == read_file(dir.file(std::to_string(i) + ".listing")))
        << "pair " << i << ":\n" << listing;
    RunResult r = write_comments(path, listing);
    ASSERT_EQ(r.status, 0) << "pair " << i << ": " << r.err;
    EXPECT_TRUE(read_file(path) == read_file(dir.file(std::to_string(i) + ".want")))
        << "pair " << i;
  }
}

// -------------------------------------------------------------------- edits

TEST(WriteComments, EditsChangeOnlyWhatTheInputSays) {
  struct Case {
    const char* name;
    std::string input;
    std::vector<std::string> comments;  // a.txt, b/, c.txt
    std::string archive_comment;
  };
  // The longest that keeps a.txt's central record within 65,535 bytes.
  const std::string long_comment(65535 - 46 - 5, 'x');
  const Case cases[] = {
      {"one entry named", "@ b/\nnew\n", {"hi", "new", "kept\nlines"}, ""},
      {"block without comment clears", "@ a.txt\n" + std::string(kAbove), {"", "", "kept\nlines"}, ""},
      {"marker with nothing after it", "@ a.txt\nhi\n" + std::string(kBelow), {"hi", "", "kept\nlines"}, ""},
      {"marker then blanks", "@ a.txt\nhi\n" + std::string(kBelow) + "   \n", {"hi", "", "kept\nlines"}, ""},
      {"archive comment only", std::string(kBelow) + "new archive\ncomment\n",
       {"hi", "", "kept\nlines"}, "new archive\ncomment"},
      {"lines joined, blank lines dropped, trimmed",
       "@ c.txt\n  one\n\n\ntwo \t\n\n", {"hi", "", "one\ntwo"}, ""},
      {"escapes", "@ a.txt\n\\@ starts with at\nback\\\\slash \\x \\\\@\n",
       {"@ starts with at\nback\\slash \\x \\@", "", "kept\nlines"}, ""},
      {"CR LF input", "@ a.txt\r\nline\r\nnext\r\n", {"line\nnext", "", "kept\nlines"}, ""},
      {"later block wins", "@ a.txt\nfirst\n@ a.txt\nsecond\n", {"second", "", "kept\nlines"}, ""},
      {"longest comment fits", "@ a.txt\n" + long_comment + "\n", {long_comment, "", "kept\nlines"}, ""},
      {"non-ASCII", "@ a.txt\ngr\xC3\xBC\xC3\x9F" "e \xE2\x9C\x93\n",
       {"gr\xC3\xBC\xC3\x9F" "e \xE2\x9C\x93", "", "kept\nlines"}, ""},
  };
  for (const Case& c : cases) {
    TempDir dir;
    std::string path = dir.file("a.zip");
    make_zip(path, {{"a.txt", "a\n", "hi"}, {"b/", "", ""}, {"c.txt", "c\n", "kept\nlines"}},
             "old archive comment");
    RunResult r = write_comments(path, c.input);
    ASSERT_EQ(r.status, 0) << c.name << ": " << r.err;
    ArchiveCheck check = check_archive(path);
    EXPECT_TRUE(check.ok) << c.name << ": " << check.message;
    ASSERT_EQ(check.entries.size(), 3u) << c.name;
    for (size_t i = 0; i < 3; ++i)
      EXPECT_EQ(check.entries[i].comment, c.comments[i]) << c.name << " entry " << i;
    EXPECT_EQ(check.archive_comment, c.archive_comment) << c.name;
  }
}

// `text` with every line feed that has no carriage return before it given
// one, as unix2dos converts a file.
std::string with_crlf_line_ends(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) out += '\r';
    out += text[i];
  }
  return out;
}

// The listing of an archive whose comments the reader's line rules would
// change, edited in one place at most, and fed back as listed or with its
// lines ended by CR LF as a Windows editor saves it: every block left as
// listed keeps its stored comment byte for byte, and an edited block
// follows those rules.
TEST(WriteComments, UntouchedBlocksKeepTheirStoredComments) {
  const std::vector<std::tuple<std::string, std::string, std::string>> stored = {
      {"unc.txt", "", "\\\\server\\share"},
      {"at.txt", "", "\\@ not a name"},
      {"blank.txt", "", "one\n\ntwo"},
      {"crlf.txt", "", "dos\r\nlines\r\n"},
      {"cr.txt", "", "old\rmac\r"},
      // Listed behind a backslash; read back with the escape, trimmed.
      {"escaped.txt", "", "@ first line\nnotes\n\n"},
      {"padded.txt", "", "  padded \t"},
      {"newline.txt", "", "ends\n"},
      {"bytes.bin", "", "caf\xE9 \xFF"},
      {"empty.txt", "", ""},
      // Listed as 66,001 bytes, yet it fits as stored.
      {"long.bin", "", std::string(22000, '\xFF') + "\n"},
  };
  const std::string archive_comment = "\\\\archive\n\n  end  \n";
  struct Case {
    const char* name;
    std::string block;    // "@ name" line of the block to edit, or kBelow
    std::string text;     // its new text, up to the end marker line
    std::string comment;  // what that entry or the archive then holds
  };
  const Case cases[] = {
      {"nothing edited", "", "", ""},
      {"backslash pair", "@ unc.txt\n", "\\\\server\\share\\\\x\n", "\\server\\share\\x"},
      {"blank line added", "@ blank.txt\n", "one\n\ntwo\n\n", "one\ntwo"},
      {"CR LF lines edited", "@ crlf.txt\n", "dos\r\nlines!\r\n\n", "dos\nlines!"},
      {"blank removed", "@ padded.txt\n", "  padded\n", "padded"},
      {"escaped at sign", "@ at.txt\n", "\\@ a name\n", "@ a name"},
      {"comment given", "@ empty.txt\n", "new\n", "new"},
      {"bytes replaced", "@ bytes.bin\n", "caf\xC3\xA9\n", "caf\xC3\xA9"},
      {"archive comment", kBelow, "\\\\archive\n\n  end\n", "\\archive\n  end"},
  };
  for (const Case& c : cases) {
    for (bool crlf : {false, true}) {
      const std::string what = std::string(c.name) + (crlf ? " (CR LF)" : "");
      TempDir dir;
      std::string path = dir.file("a.zip");
      make_zip(path, stored, archive_comment);
      std::string input = listing_of(path);
      if (!c.block.empty()) {
        const size_t start = input.find(c.block);
        ASSERT_NE(start, std::string::npos) << what;
        const size_t from = start + c.block.size();
        const size_t to = c.block == kBelow ? input.size() : input.find(kAbove, from);
        input.replace(from, to - from, c.text);
      }
      if (crlf) input = with_crlf_line_ends(input);
      RunResult r = write_comments(path, input);
      ASSERT_EQ(r.status, 0) << what << ": " << r.err;
      ArchiveCheck check = check_archive(path);
      ASSERT_TRUE(check.ok) << what << ": " << check.message;
      ASSERT_EQ(check.entries.size(), stored.size()) << what;
      for (size_t i = 0; i < stored.size(); ++i) {
        const auto& [name, data, comment] = stored[i];
        const bool edited = c.block == "@ " + name + "\n";
        EXPECT_TRUE(check.entries[i].comment == (edited ? c.comment : comment))
            << what << ": " << name;
      }
      EXPECT_EQ(check.archive_comment, c.block == kBelow ? c.comment : archive_comment) << what;
    }
  }
}

// Comment lines that begin with "@ " or "@=" are listed behind a backslash,
// so an unedited listing keeps them, and an edited block gives them back
// as stored.
TEST(WriteComments, CommentLinesThatReadAsNameLinesComeBackAsStored) {
  const std::string notes = "Release notes:\n@ a.txt\nchanged";
  const std::string lines = "first\n@ a.txt\n@ (comment above this line)\nlast";
  struct Case {
    const char* name;
    std::string b, archive;  // stored comments of b.txt and of the archive
    std::string from, to;    // one edit of the listing; none when empty
    std::string b_after, archive_after;
  };
  const Case cases[] = {
      {"archive comment", "", notes, "", "", "", notes},
      {"entry comment", lines, "", "", "", lines, ""},
      {"renaming line", "@=x", "@=y", "", "", "@=x", "@=y"},
      {"entry block edited", lines, notes, "\nlast\n", "\nfinal\n",
       "first\n@ a.txt\n@ (comment above this line)\nfinal", notes},
      {"archive comment edited", lines, notes, "\nchanged\n", "\nchanged again\n", lines,
       "Release notes:\n@ a.txt\nchanged again"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const std::string path = dir.file("a.zip");
    write_file(path, build_archive({{.name = "a.txt", .data = "a", .comment = "A note"},
                                    {.name = "b.txt", .data = "b", .comment = c.b}},
                                   {.comment = c.archive})
                         .bytes);
    std::string input = listing_of(path);
    if (!c.from.empty()) {
      ASSERT_NE(input.find(c.from), std::string::npos) << c.name;
      input.replace(input.find(c.from), c.from.size(), c.to);
    }
    RunResult r = write_comments(path, input);
    ASSERT_EQ(r.status, 0) << c.name << ": " << r.err;
    ArchiveCheck check = check_archive(path);
    ASSERT_TRUE(check.ok) << c.name << ": " << check.message;
    ASSERT_EQ(check.entries.size(), 2u) << c.name;
    EXPECT_EQ(check.entries[0].comment, "A note") << c.name;
    EXPECT_EQ(check.entries[1].comment, c.b_after) << c.name;
    EXPECT_EQ(check.archive_comment, c.archive_after) << c.name;
  }
}

// An entry whose name line reads back as no entry's name stops nothing, and
// entries that share one name take one block each.
TEST(WriteComments, NameLinesReadingAsNoEntryOrSharedStillWrite) {
  const std::vector<TestEntry> lonely = {{.name = "readme", .data = "r", .comment = "old"},
                                         {.name = "@ lonely", .data = "l", .comment = "mine"}};
  const std::vector<TestEntry> shared = {{.name = "same", .data = "1", .comment = "one"},
                                         {.name = "other", .data = "o"},
                                         {.name = "same", .data = "2", .comment = "two"}};
  struct Case {
    const char* name;
    std::vector<TestEntry> entries;
    std::string input;  // the listing fed back when empty
    std::string err;    // empty: the run succeeds
    std::vector<std::string> comments;
  };
  const std::string format = "Error: quorbitscriven error: Invalid comment format (";
  const Case cases[] = {
      {"one entry edited beside it", lonely, "@ readme\nnew\n", "", {"new", "mine"}},
      {"its listing fed back whole", lonely, "",
       format + "following entries not found in zip file: lonely)\n", {"old", "mine"}},
      {"shared names", shared, "", "", {"one", "", "two"}},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const std::string path = dir.file("a.zip");
    write_file(path, build_archive(c.entries).bytes);
    RunResult r = write_comments(path, c.input.empty() ? listing_of(path) : c.input);
    EXPECT_EQ(r.status, c.err.empty() ? 0 : 1) << c.name << ": " << r.err;
    EXPECT_EQ(r.err, c.err) << c.name;
    ArchiveCheck check = check_archive(path);
    ASSERT_TRUE(check.ok) << c.name << ": " << check.message;
    ASSERT_EQ(check.entries.size(), c.comments.size()) << c.name;
    for (size_t i = 0; i < c.comments.size(); ++i)
      EXPECT_EQ(check.entries[i].comment, c.comments[i]) << c.name << " entry " << i;
  }
}

// A name listed in several blocks, as duplicate entries are, gives each of
// its entries its own block in order.
TEST(WriteComments, DuplicateNamesTakeTheirOwnBlocks) {
  TempDir dir;
  std::string path = make_fixture(dir, "duplicates");
  std::string input = listing_of(path);
  const std::string second = "@ same.txt\nsecond copy\n";
  ASSERT_NE(input.find(second), std::string::npos);
  input.replace(input.find(second), second.size(), "@ same.txt\nedited \n");
  RunResult r = write_comments(path, input);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(listing_of(path), std::string("@ same.txt\nfirst copy\n") + kAbove + "@ other.txt\n" +
                                  kAbove + "@ same.txt\nedited\n" + kAbove + "@ same.txt\n" +
                                  kAbove + kBelow + "three entries share a name\n");
}

TEST(WriteComments, DuplicateNamesAllTakeTheGivenComment) {
  TempDir dir;
  std::string path = make_fixture(dir, "duplicates");
  RunResult r = write_comments(path, "@ same.txt\nall three\n" + std::string(kBelow) + "kept\n");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(listing_of(path), std::string("@ same.txt\nall three\n") + kAbove + "@ other.txt\n" +
                                  kAbove + "@ same.txt\nall three\n" + kAbove +
                                  "@ same.txt\nall three\n" + kAbove + kBelow + "kept\n");
}

TEST(WriteComments, BytesThatAreNotUtf8AreKeptUnlessReplaced) {
  TempDir dir;
  std::string path = make_fixture(dir, "non-utf8");
  ArchiveCheck before = check_archive(path);
  ASSERT_TRUE(before.ok) << before.message;
  ASSERT_EQ(before.entries.size(), 4u);
  const std::string fffd = "\xEF\xBF\xBD";

  // The third entry is named by its listed name; its comment changes. The
  // fourth comes back as listed (a replacement character) and so keeps its
  // stored bytes, as does the archive comment.
  std::string input = "@ bad" + fffd + fffd + "end\nnew comment\n@ cut" + fffd + "\n" + fffd +
                      "\n" + kBelow + "archive " + fffd + " comment " + fffd + "t" + fffd + "\n";
  RunResult r = write_comments(path, input);
  ASSERT_EQ(r.status, 0) << r.err;

  ArchiveCheck after = check_archive(path);
  ASSERT_TRUE(after.ok) << after.message;
  ASSERT_EQ(after.entries.size(), 4u);
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(after.entries[i].name, before.entries[i].name) << i;
  EXPECT_EQ(after.entries[0].comment, before.entries[0].comment);
  EXPECT_EQ(after.entries[1].comment, before.entries[1].comment);  // Shift-JIS
  EXPECT_EQ(after.entries[2].comment, "new comment");
  EXPECT_EQ(after.entries[3].comment, "\xF0\x9F\x98");
  EXPECT_EQ(after.archive_comment, before.archive_comment);
}

// A comment must fit its 16-bit length and its central record 65,535
// bytes. One fed back as listed keeps its stored bytes, even when its
// listed text (three bytes per replacement character) is longer than that.
TEST(WriteComments, CommentLengthIsJudgedOnWhatWouldBeStored) {
  TempDir dir;
  std::string path = dir.file("long.zip");
  const std::string invalid(30000, '\xFF');  // listed as 90,000 bytes
  make_zip(path, {{"bad.bin", "x", invalid}, {"b.txt", "y", ""}});
  const std::string listing = run_scriven({path}).out;
  ASSERT_GT(listing.size(), 90000u);

  RunResult unchanged = write_comments(path, listing);
  ASSERT_EQ(unchanged.status, 0) << unchanged.err;
  ArchiveCheck after = check_archive(path);
  ASSERT_TRUE(after.ok) << after.message;
  EXPECT_EQ(after.entries[0].comment, invalid);

  const size_t longest = 65535 - 46 - 5;  // b.txt's record then 65,535 bytes
  RunResult at_limit = write_comments(path, "@ b.txt\n" + std::string(longest, 'z') + "\n");
  ASSERT_EQ(at_limit.status, 0) << at_limit.err;
  after = check_archive(path);
  ASSERT_TRUE(after.ok) << after.message;
  EXPECT_EQ(after.entries[1].comment.size(), longest);
  EXPECT_EQ(after.entries[0].comment, invalid);
}

// The longest lines and blocks a listing prints: a name, an entry comment
// and an archive comment of 65,535 bytes none of which is UTF-8, each listed
// as U+FFFD (three bytes). Fed back as listed, or with CR LF line ends, they
// read back, and every one is kept as stored.
TEST(WriteComments, LongestListedTextsComeBackAsStored) {
  const std::string invalid(65535, '\xFF');
  for (bool crlf : {false, true}) {
    TempDir dir;
    const std::string path = dir.file("a.zip");
    write_file(path, build_archive({{.name = invalid, .data = "a"},
                                    {.name = "b.txt", .data = "b", .comment = invalid}},
                                   {.comment = invalid})
                         .bytes);
    const std::string listed = listing_of(path);
    ASSERT_GT(listed.size(), 3u * 3 * 65535);
    RunResult r = write_comments(path, crlf ? with_crlf_line_ends(listed) : listed);
    ASSERT_EQ(r.status, 0) << crlf << ": " << r.err;
    EXPECT_TRUE(listing_of(path) == listed) << crlf;
    ArchiveCheck check = check_archive(path);
    ASSERT_EQ(check.entries.size(), 2u) << crlf << ": " << check.message;
    EXPECT_TRUE(check.entries[0].name == invalid) << crlf;
    EXPECT_TRUE(check.entries[1].comment == invalid) << crlf;
    EXPECT_TRUE(check.archive_comment == invalid) << crlf;
  }
}

TEST(WriteComments, EntryNamedLikeTheArchiveCommentKeyGetsItsOwnBlock) {
  struct Case {
    const char* name;
    std::string input;
    std::string entry_comment;
    std::string archive_comment;
  };
  const Case cases[] = {
      {"both given", "@ ZIP_COMMENT\nfor the entry\n" + std::string(kBelow) + "for the archive\n",
       "for the entry", "for the archive"},
      {"entry only", "@ ZIP_COMMENT\nfor the entry\n", "for the entry", ""},
      {"archive only", std::string(kBelow) + "for the archive\n", "entry's own", "for the archive"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    std::string path = dir.file("a.zip");
    make_zip(path, {{"ZIP_COMMENT", "x", "entry's own"}, {"other", "y", ""}}, "archive's own");
    RunResult r = write_comments(path, c.input);
    ASSERT_EQ(r.status, 0) << c.name << ": " << r.err;
    ArchiveCheck check = check_archive(path);
    ASSERT_EQ(check.entries.size(), 2u) << c.name;
    EXPECT_EQ(check.entries[0].comment, c.entry_comment) << c.name;
    EXPECT_EQ(check.entries[1].comment, "") << c.name;
    EXPECT_EQ(check.archive_comment, c.archive_comment) << c.name;
  }
}

// Without an entry of that name, a ZIP_COMMENT block gives the archive
// comment, unless the section below the marker gives one.
TEST(WriteComments, ZipCommentBlockWithoutSuchEntryGivesTheArchiveComment) {
  struct Case {
    const char* name;
    std::string input;
    std::string archive_comment;
  };
  const Case cases[] = {
      {"block alone", "@ ZIP_COMMENT\nfrom the block\n", "from the block"},
      {"block after the marker", std::string(kBelow) + "\n@ ZIP_COMMENT\nfrom the block\n",
       "from the block"},
      {"marker section wins", "@ ZIP_COMMENT\nfrom the block\n" + std::string(kBelow) + "below\n",
       "below"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    std::string path = dir.file("a.zip");
    make_zip(path, {{"other", "y", "kept"}}, "archive's own");
    RunResult r = write_comments(path, c.input);
    ASSERT_EQ(r.status, 0) << c.name << ": " << r.err;
    ArchiveCheck check = check_archive(path);
    ASSERT_EQ(check.entries.size(), 1u) << c.name;
    EXPECT_EQ(check.entries[0].comment, "kept") << c.name;
    EXPECT_EQ(check.archive_comment, c.archive_comment) << c.name;
  }
}

// ------------------------------------------------------ refusals and failures

// The archive's bytes and the temporary files around it, to show that a
// failed run changed nothing.
// The path of `name` on PATH, if it is there.
std::optional<std::string> optional_program(const std::string& name) {
  try {
    return find_program(name);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

struct Untouched {
  std::string path;
  std::string bytes;
  std::vector<std::string> dirs;
  explicit Untouched(std::string p, std::vector<std::string> d)
      : path(std::move(p)), bytes(read_file(path)), dirs(std::move(d)) {}
  void check(const std::string& what) const {
    EXPECT_TRUE(read_file(path) == bytes) << what << ": the archive changed";
    for (const auto& d : dirs)
      EXPECT_EQ(temp_files(d), std::vector<std::string>{}) << what << ": left in " << d;
  }
};

TEST(WriteFailures, RefusedInputLeavesTheArchiveAlone) {
  struct Case {
    const char* name;
    std::string input;
    std::string err;
  };
  const std::string too_long(65536, 'x');
  const std::string format = "Error: quorbitscriven error: Invalid comment format (";
  const std::string arguments = "Error: quorbitscriven error: Invalid command arguments (";
  const Case cases[] = {
      {"unknown names, all in input order",
       "@ nope-b\nx\n@ a.txt\n@ nope-a\n@ A.TXT\n",
       format + "following entries not found in zip file: nope-b, nope-a, A.TXT)\n"},
      {"marker with a trailing blank is a name", "@ a.txt\n@ (comment above this line) \n",
       format + "following entries not found in zip file: (comment above this line) )\n"},
      {"entry comment too long", "@ b/\n" + too_long + "\n",
       format + "comment of b/ is longer than 65535 bytes)\n"},
      {"archive comment too long", std::string(kBelow) + too_long + "\n",
       format + "zip file comment is longer than 65535 bytes)\n"},
      {"empty input", "", format + "unexpected input)\n"},
      {"marker alone", kBelow, format + "unexpected input)\n"},
      {"name missing", "@ @ \n", arguments + "invalid format: @ must be followed by filename)\n"},
      {"rename", "@ a.txt\n@=b.txt\n", arguments + "renaming entries is not supported)\n"},
      {"comment first", "stray\n@ a.txt\n",
       arguments + "comment line appears before @ filename marker)\n"},
      {"not UTF-8", "@ a.txt\n\xFF\n", "Error: stream did not contain valid UTF-8\n"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    std::string path = make_fixture(dir, "example");
    Untouched untouched(path, {dir.path()});
    RunResult r = write_comments(path, c.input);
    EXPECT_EQ(r.status, 1) << c.name;
    EXPECT_EQ(r.out, "") << c.name;
    EXPECT_EQ(r.err, c.err) << c.name;
    untouched.check(c.name);
  }
}

// An archive whose listing would give one entry's block to another entry or
// take it for a marker is refused, naming that entry, before any file is
// created: run again with a temporary directory that does not exist, it
// still reports the name, not the failed creation. The listing stays as it
// is. Where the listing fed back reads as malformed input (an empty name, a
// comment or nothing before the first name line), the entry is still the
// one named.
TEST(WriteFailures, NameLinesThatReadBackAsSomethingElseAreRefused) {
  struct Case {
    const char* name;
    std::vector<std::string> names;  // in stored order; comments "c0", "c1", ...
    std::string err;
    bool comments = true;  // else no entry comments and no archive comment
  };
  const std::string fffd = "\xEF\xBF\xBD";
  const std::string lead = "Error: the name line of entry ";
  const Case cases[] = {
      {"another entry's name after \"@ \"", {"notes.txt", "@ notes.txt"},
       lead + "\"@ notes.txt\" reads back as the name of entry \"notes.txt\"\n"},
      {"prefix repeated, the other entry later", {"@ @ notes.txt", "readme", "notes.txt"},
       lead + "\"@ @ notes.txt\" reads back as the name of entry \"notes.txt\"\n"},
      {"another entry's name before a carriage return", {"notes.txt", "notes.txt\r"},
       lead + "\"notes.txt\\r\" reads back as the name of entry \"notes.txt\"\n"},
      {"names read alike only as listed", {"caf\xFF", "@ caf\xE9"},
       lead + "\"@ caf" + fffd + "\" reads back as the name of entry \"caf" + fffd + "\"\n"},
      {"end marker", {"a.txt", "(comment above this line)"},
       lead + "\"(comment above this line)\" reads back as a marker line\n"},
      {"archive comment marker", {"(zip file comment below this line)", "b.txt"},
       lead + "\"(zip file comment below this line)\" reads back as a marker line\n"},
      {"line feed", {"a.txt", "two\nlines"},
       lead + "\"two\\nlines\" reads back as more than one line\n"},
      {"line feed at the end", {"a.txt\n"}, lead + "\"a.txt\\n\" reads back as more than one line\n"},
      {"archive comment's name", {"@ ZIP_COMMENT"},
       lead + "\"@ ZIP_COMMENT\" reads back as \"ZIP_COMMENT\", which gives the archive comment\n"},
      {"end marker, the only entry", {"(comment above this line)"},
       lead + "\"(comment above this line)\" reads back as a marker line\n"},
      {"end marker, the only entry, nothing else", {"(comment above this line)"},
       lead + "\"(comment above this line)\" reads back as a marker line\n", false},
      {"empty name", {""}, lead + "\"\" reads back as a name line without a name\n"},
      {"empty name after another", {"a.txt", ""},
       lead + "\"\" reads back as a name line without a name\n"},
      {"empty name, nothing else", {""}, lead + "\"\" reads back as a name line without a name\n",
       false},
      {"prefix alone", {"a.txt", "@ "}, lead + "\"@ \" reads back as a name line without a name\n"},
      {"carriage return alone", {"\r"},
       lead + "\"\\r\" reads back as a name line without a name\n"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    std::vector<TestEntry> entries;
    for (const std::string& name : c.names) {
      entries.push_back(
          {.name = name, .data = "x", .comment = c.comments ? "c" + std::to_string(entries.size()) : ""});
    }
    const std::string path = dir.file("a.zip");
    write_file(path, build_archive(entries, {.comment = c.comments ? "archive" : ""}).bytes);
    const std::string listing = listing_of(path);
    EXPECT_TRUE(listing == expected_listing(path)) << c.name;
    Untouched untouched(path, {dir.path()});
    for (const std::vector<std::string>& extra :
         {std::vector<std::string>{}, {"-b", dir.file("missing")}}) {
      RunResult r = write_comments(path, listing, extra);
      EXPECT_EQ(r.status, 1) << c.name;
      EXPECT_EQ(r.err, c.err) << c.name;
      untouched.check(c.name);
    }
  }
}

TEST(WriteFailures, DamagedArchivesAreRefusedAfterTheInputIsRead) {
  struct Case {
    const char* name;
    std::function<void(std::string&)> damage;
    std::string input;
    std::string err;
  };
  const Case cases[] = {
      {"cut before the end record", [](std::string& b) { b.resize(b.size() - 30); }, "@ a.txt\nx\n",
       "Error: not found end record signature\n"},
      // Found where the entries' bytes are looked at, before anything is created.
      {"entry data runs past the end",
       [](std::string& b) {
         EndRecord end = find_end_record(b);
         put_u32(b, end.cd_offset + 20, 0x00FFFFFF);  // compressed size of the first entry
       },
       "@ a.txt\nx\n", ""},
      // Malformed input is refused before the archive is looked at.
      {"malformed input wins", [](std::string& b) { b.resize(b.size() - 30); }, "@=x\n",
       "Error: quorbitscriven error: Invalid command arguments (renaming entries is not "
       "supported)\n"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    std::string path = make_fixture(dir, "example");
    std::string bytes = read_file(path);
    c.damage(bytes);
    write_file(path, bytes);
    Untouched untouched(path, {dir.path()});
    RunResult r = write_comments(path, c.input);
    EXPECT_EQ(r.status, 1) << c.name;
    if (c.err.empty()) EXPECT_EQ(r.err.rfind("Error: ", 0), 0u) << c.name << ": " << r.err;
    else EXPECT_EQ(r.err, c.err) << c.name;
    untouched.check(c.name);
  }
}

// Two archives joined, the later one damaged so that it cannot be read:
// the earlier one is no stand-in for it, since a rewrite ends at the end
// record it reads and would drop the later one. Refused, nothing changed;
// the listing, which changes nothing, still shows the archive it reads.
// Four bytes of an end record signature at the very end are the start of
// such an archive too.
TEST(WriteFailures, JoinedArchiveWhoseLaterOneCannotBeReadIsRefused) {
  struct Case {
    const char* name;
    std::function<void(std::string&)> damage;
    const char* err;
    const char* lists_as;  // the companion listed alike, or null when listing fails too
  };
  const char* after = "follows the archive's and cannot be read";
  const Case cases[] = {
      {"directory size wrong", [](std::string& b) { put_u32(b, find_end_record(b).pos + 12, 10); },
       after, ".old"},
      {"entry counts above the records",
       [](std::string& b) {
         const size_t pos = find_end_record(b).pos;
         put_u16(b, pos + 8, 7);
         put_u16(b, pos + 10, 7);
       },
       after, ".old"},
      {"end record cut short", [](std::string& b) { b.resize(find_end_record(b).pos + 15); },
       after, ".old"},
      {"end record cut to its signature",
       [](std::string& b) { b.resize(find_end_record(b).pos + 4); }, after, ".old"},
      {"a signature alone after the archive", [](std::string& b) { b += "PK\x05\x06"; }, after,
       ".new"},
      {"archive comment cut short", [](std::string& b) { b.pop_back(); },
       "failed to fill whole buffer", nullptr},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const std::string path = make_fixture(dir, "joined");
    std::string bytes = read_file(path);
    c.damage(bytes);
    write_file(path, bytes);
    Untouched untouched(path, {dir.path()});
    RunResult listed = run_scriven({path});
    if (c.lists_as) {
      EXPECT_EQ(listed.status, 0) << c.name << ": " << listed.err;
      EXPECT_EQ(listed.out, listing_of(dir.file(std::string("joined") + c.lists_as))) << c.name;
    } else {
      EXPECT_EQ(listed.status, 1) << c.name;
    }
    RunResult r = write_comments(path, "@ readme.txt\nnew\n@ (comment above this line)\n");
    EXPECT_EQ(r.status, 1) << c.name;
    EXPECT_NE(r.err.find(c.err), std::string::npos) << c.name << ": " << r.err;
    untouched.check(c.name);
  }
}

// --------------------------------------------------------- entries apart

// Local records back to back, then a directory of `records` (each an
// entry's fields and the offset of its local header) and the end record.
std::string with_directory(const std::string& locals,
                           const std::vector<std::pair<TestEntry, uint32_t>>& records) {
  std::string directory;
  for (const auto& [entry, offset] : records) directory += central_record(entry, offset);
  return locals + directory +
         end_record(static_cast<uint16_t>(records.size()), static_cast<uint32_t>(directory.size()),
                    static_cast<uint32_t>(locals.size()));
}

// The listing of an archive without comments whose records bear `names`.
std::string plain_listing(const std::vector<std::string>& names) {
  std::string listing;
  for (const std::string& name : names) listing += "@ " + name + "\n" + kAbove;
  return listing + kBelow;
}

// Records that point into each other's bytes would have those bytes copied
// once for each record: a few records over one large entry would make an
// archive of any size. Such an archive still lists.
TEST(WriteFailures, EntriesSharingBytesAreRefusedBeforeAnythingIsCreated) {
  const TestEntry data{.name = "data.bin", .data = std::string(1000, 'd')};
  auto named = [](TestEntry e, std::string name) {
    e.name = std::move(name);
    return e;
  };
  const TestEntry b{.name = "b", .data = "bravo"};
  const TestEntry a_around_b{.name = "a", .data = "<" + local_record(b) + ">"};
  const TestEntry a{.name = "a", .data = "alpha"};
  TestEntry a_too_long = a;
  a_too_long.central_size = 10;  // five bytes into b's local header
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<std::string> listed;
    std::string err;
  };
  const Case cases[] = {
      {"records sharing one entry",
       with_directory(local_record(data), {{named(data, "r1"), 0},
                                           {named(data, "r\xFF\x1b" "2"), 0},
                                           {named(data, "r3"), 0}}),
       {"r1", "r\xEF\xBF\xBD\x1b" "2", "r3"},
       "Error: entries \"r1\" and \"r\xEF\xBF\xBD\\u{1b}2\" overlap in the archive\n"},
      // Named in file order, whatever the directory's order.
      {"entry inside another's data",
       with_directory(local_record(a_around_b), {{b, 30 + 1 + 1}, {a_around_b, 0}}),
       {"b", "a"},
       "Error: entries \"a\" and \"b\" overlap in the archive\n"},
      {"data running into the next local header",
       with_directory(local_record(a) + local_record(b),
                      {{a_too_long, 0}, {b, static_cast<uint32_t>(local_record(a).size())}}),
       {"a", "b"},
       "Error: entries \"a\" and \"b\" overlap in the archive\n"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const std::string path = dir.file("a.zip");
    write_file(path, c.bytes);
    const std::string listing = plain_listing(c.listed);
    EXPECT_EQ(listing_of(path), listing) << c.name;
    Untouched untouched(path, {dir.path()});
    RunResult r = write_comments(path, listing);
    EXPECT_EQ(r.status, 1) << c.name;
    EXPECT_EQ(r.err, c.err) << c.name;
    untouched.check(c.name);
  }
}

// Every refusal of a rewrite comes before any file is created: with a
// temporary directory that does not exist, each run reports its own
// refusal, not the failed creation, as it does without one.
TEST(WriteFailures, EveryRefusalComesBeforeAnyFileIsCreated) {
  const std::string format = "Error: quorbitscriven error: Invalid comment format (";
  const TestEntry a{.name = "a.txt", .data = "alpha", .comment = "old"};
  const TestEntry data{.name = "r1", .data = std::string(100, 'd')};
  TestEntry r2 = data;
  r2.name = "r2";
  TestEntry past_the_end = data;
  past_the_end.central_size = 1 << 20;
  std::string later = build_archive({{.name = "b.txt", .data = "bravo"}}).bytes;
  put_u32(later, find_end_record(later).pos + 12, 10);  // directory size wrong
  struct Case {
    const char* name;
    std::string bytes;  // a.zip
    std::string input;
    std::string err;
    std::string z01;  // a.z01 beside it, with a.z02 a symbolic link to it
  };
  const std::vector<std::string> set =
      entry_per_volume({a, {.name = "b.txt", .data = "bravo"}, {.name = "c.txt", .data = "c"}});
  const Case cases[] = {
      {"name the listing cannot carry",
       build_archive({a, {.name = "(comment above this line)", .data = "x"}}).bytes,
       "@ a.txt\nnew\n",
       "Error: the name line of entry \"(comment above this line)\" reads back as a marker "
       "line\n"},
      {"entries not found", build_archive({a}).bytes, "@ a.txt\nnew\n@ gone.txt\n@ lost.txt\n",
       format + "following entries not found in zip file: gone.txt, lost.txt)\n"},
      {"entries sharing bytes", with_directory(local_record(data), {{data, 0}, {r2, 0}}),
       "@ r1\nnew\n", "Error: entries \"r1\" and \"r2\" overlap in the archive\n"},
      {"entry without a local header where the directory places it",
       with_directory(local_record(data), {{data, 0}, {r2, 4}}), "@ r1\nnew\n",
       "Error: entry \"r2\" has no local header where the central directory places it\n"},
      {"entry running past the end", with_directory(local_record(data), {{past_the_end, 0}}),
       "@ r1\nnew\n", "Error: entry \"r1\" runs past the end of the archive\n"},
      {"comment too long for its field", build_archive({a}).bytes,
       "@ a.txt\n" + std::string(65536, 'x') + "\n",
       format + "comment of a.txt is longer than 65535 bytes)\n"},
      // 46 + 5 + 65,485 = 65,536 bytes of central record.
      {"comment too long for its record", build_archive({a}).bytes,
       "@ a.txt\n" + std::string(65485, 'x') + "\n",
       format + "comment of a.txt would make its central directory record longer than 65535 "
                "bytes: it can take at most 65484 bytes)\n"},
      {"comment too long beside an extra field",
       build_archive({{.name = "a.txt", .data = "a", .central_extra = le16(0xCAFE) + le16(6) + "extras"}})
           .bytes,
       "@ a.txt\n" + std::string(65475, 'x') + "\n",
       format + "comment of a.txt would make its central directory record longer than 65535 "
                "bytes: it can take at most 65474 bytes)\n"},
      {"archive comment with the end record signature", build_archive({a}).bytes,
       "@ a.txt\nnew\n" + std::string(kBelow) + "see PK\x05\x06 here\n",
       format + "zip file comment holds the end record signature \"PK\\x05\\x06\", which readers "
                "would take for the end of the archive)\n"},
      {"later archive that cannot be read", build_archive({a}).bytes + later, "@ a.txt\nnew\n",
       "Error: an end record at offset " + std::to_string(build_archive({a}).bytes.size() +
                                                          find_end_record(later).pos) +
           " follows the archive's and cannot be read: a rewrite would drop the bytes after the "
           "archive\n"},
      {"volumes that are one file", set[2], "@ a.txt\nnew\n", "", set[0]},
  };
  for (Case c : cases) {
    TempDir dir;
    const std::string path = dir.file("a.zip");
    write_file(path, c.bytes);
    if (!c.z01.empty()) {
      write_file(dir.file("a.z01"), c.z01);
      ASSERT_EQ(::symlink("a.z01", dir.file("a.z02").c_str()), 0);
      c.err = "Error: Split archive volumes " + dir.file("a.z01") + " and " + dir.file("a.z02") +
              " are the same file\n";
    }
    Untouched untouched(path, {dir.path()});
    for (const std::vector<std::string>& extra :
         {std::vector<std::string>{}, {"-b", dir.file("missing")}}) {
      RunResult r = write_comments(path, c.input, extra);
      EXPECT_EQ(r.status, 1) << c.name;
      EXPECT_EQ(r.err, c.err) << c.name << (extra.empty() ? "" : ", with -b");
      untouched.check(c.name);
    }
  }
}

// What readers refuse is refused only as a change: a stored central record
// longer than readers accept and a stored archive comment holding the end
// record's signature stay as they are when the input leaves them as listed
// or gives their text; an entry comment may hold the signature.
TEST(WriteComments, CommentsReadersRefuseAreKeptButNotMade) {
  const std::string long_comment(65485, 'x');  // a.txt's record: 65,536 bytes
  const std::string signed_comment = std::string("see PK\x05\x06") + std::string(18, '-');
  struct Case {
    const char* name;
    std::string archive_comment;
    std::function<std::string(const std::string& listing)> input;
    std::string b_after;
  };
  const Case cases[] = {
      {"listing fed back", signed_comment, [](const std::string& l) { return l; }, ""},
      {"another block edited", signed_comment,
       [](const std::string& l) {
         std::string edited = l;
         edited.replace(edited.find("@ b.txt\n"), 8, "@ b.txt\nnew\n");
         return edited;
       },
       "new"},
      {"the stored texts given", signed_comment,
       [&](const std::string&) {
         return "@ a.txt\n" + long_comment + "\n" + std::string(kBelow) + signed_comment + "\n";
       },
       ""},
      {"entry comment with the signature", "",
       [&](const std::string&) { return "@ b.txt\n" + signed_comment + "\n"; }, signed_comment},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const std::string path = dir.file("a.zip");
    write_file(path, build_archive({{.name = "a.txt", .data = "a", .comment = long_comment},
                                    {.name = "b.txt", .data = "b"}},
                                   {.comment = c.archive_comment})
                         .bytes);
    RunResult r = write_comments(path, c.input(listing_of(path)));
    ASSERT_EQ(r.status, 0) << c.name << ": " << r.err;
    EXPECT_EQ(listing_of(path), "@ a.txt\n" + long_comment + "\n" + kAbove + "@ b.txt\n" +
                                    (c.b_after.empty() ? "" : c.b_after + "\n") + kAbove + kBelow +
                                    (c.archive_comment.empty() ? "" : c.archive_comment + "\n"))
        << c.name;
    // The archive comment ends the file.
    EXPECT_TRUE(read_file(path).ends_with(le16(static_cast<uint16_t>(c.archive_comment.size())) +
                                          c.archive_comment))
        << c.name;
  }
}

// Entries that end exactly where the next begins, counting a data
// descriptor, or that start at the same offset of different volumes, are
// apart.
TEST(WriteComments, EntriesThatOnlyMeetAreRewritten) {
  const std::vector<TestEntry> entries = {
      {.name = "a", .data = "alpha", .descriptor = Descriptor::Unsigned},
      {.name = "b", .data = "bravo"}};
  const BuiltArchive set =
      build_archive(entries, {.split_at = local_record(entries[0]).size()});
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;  // the archive last
  };
  const Case cases[] = {
      {"descriptor followed by the next entry", {{"a.zip", build_archive(entries).bytes}}},
      {"same offset in two volumes", {{"a.z01", set.volumes[0]}, {"a.zip", set.volumes[1]}}},
  };
  for (const Case& c : cases) {
    TempDir dir;
    for (const auto& [name, bytes] : c.files) write_file(dir.file(name), bytes);
    const std::string path = dir.file("a.zip");
    RunResult r = write_comments(path, "@ b\nnew\n");
    ASSERT_EQ(r.status, 0) << c.name << ": " << r.err;
    // bsdtar cannot stream stored data sized only by a descriptor without
    // signature.
    ArchiveCheck check = check_archive(path, {.streaming = false});
    EXPECT_TRUE(check.ok) << c.name << ": " << check.message;
    ASSERT_EQ(check.entries.size(), 2u) << c.name;
    EXPECT_EQ(check.entries[1].comment, "new") << c.name;
  }
}

TEST(WriteFailures, TemporaryDirectoryThatCannotHoldTheFile) {
  TempDir dir;
  std::string path = make_fixture(dir, "example");
  write_file(dir.file("plain"), "not a directory");
  struct Case {
    const char* name;
    std::string temp_dir;
    std::string os_text;
  };
  const Case cases[] = {
      {"missing directory", dir.file("missing"), "No such file or directory (os error 2)"},
      {"regular file", dir.file("plain"), "Not a directory (os error 20)"},
  };
  for (const Case& c : cases) {
    Untouched untouched(path, {dir.path()});
    RunResult r = write_comments(path, "@ a.txt\nx\n", {"-b", c.temp_dir});
    EXPECT_EQ(r.status, 1) << c.name;
    // Error: <text> at path "<dir>/.tmpXXXXXX"
    std::string head = "Error: " + c.os_text + " at path \"" + c.temp_dir + "/";
    ASSERT_EQ(r.err.rfind(head, 0), 0u) << c.name << ": " << r.err;
    std::string rest = r.err.substr(head.size());
    EXPECT_TRUE(rest.size() == 12 && is_temp_name(rest.substr(0, 10)) && rest.substr(10) == "\"\n")
        << c.name << ": " << r.err;
    untouched.check(c.name);
  }
}

TEST(WriteFailures, TemporaryDirectoryOnAnotherFileSystemFailsAtTheRename) {
  TempDir dir;
  OtherFileSystemDir other(dir.path());
  if (other.path.empty()) GTEST_SKIP() << "no second file system at /dev/shm";

  std::string path = make_fixture(dir, "example");
  Untouched untouched(path, {dir.path(), other.path});
  RunResult r = write_comments(path, "@ a.txt\nx\n", {"-b", other.path});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "Error: failed to persist temporary file: Invalid cross-device link (os error 18)\n\n"
            "Caused by:\n    Invalid cross-device link (os error 18)\n");
  untouched.check("cross-device");
}

// The rewrite stopped by a file size limit at every stage of writing the
// new archive. The comment is replaced by one of the same length, so the new
// archive is laid out exactly as the old one and the stages can be found in
// the old one.
TEST(WriteFailures, FileSizeLimitAtEveryStageLeavesTheArchiveAlone) {
  const std::optional<std::string> prlimit = optional_program("prlimit");
  if (!prlimit) GTEST_SKIP() << "prlimit not available";
  TempDir dir;
  std::string path = dir.file("a.zip");
  make_zip(path, {{"one.txt", std::string(3000, '1'), "old"}, {"two.txt", std::string(3000, '2'), ""}},
           "archive comment");
  const std::string bytes = read_file(path);
  const std::vector<LocalRecord> records = local_records(path);
  ASSERT_EQ(records.size(), 2u);
  const EndRecord end = find_end_record(bytes);
  const size_t first = records[0].whole().size();
  const std::string input = "@ one.txt\nnew\n" + std::string(kBelow) + "archive comment\n";

  struct Case {
    const char* name;
    size_t limit;  // bytes the temporary file may hold
  };
  const Case cases[] = {
      {"inside the first local header", 10},
      {"inside the first entry's data", records[0].header.size() + 1500},
      {"inside the second local header", first + 10},
      {"at the start of the central directory", end.cd_offset},
      {"inside the central directory", end.cd_offset + 50},
      {"at the start of the end record", end.pos},
      {"inside the end record", end.pos + 10},
      {"at the archive comment's last byte", bytes.size() - 1},
  };
  auto run_limited = [&](size_t limit) {
    return run_program({*prlimit, "--fsize=" + std::to_string(limit), scriven_binary(), "-w", path},
                       {.input = input});
  };
  for (const Case& c : cases) {
    Untouched untouched(path, {dir.path()});
    RunResult r = run_limited(c.limit);
    EXPECT_EQ(r.status, 1) << c.name << ": " << r.err;
    EXPECT_EQ(r.err, "Error: File too large (os error 27)\n") << c.name;
    untouched.check(c.name);
  }
  // The whole new archive fits the limit exactly.
  RunResult r = run_limited(bytes.size());
  ASSERT_EQ(r.status, 0) << r.err;
  ArchiveCheck check = check_archive(path);
  EXPECT_TRUE(check.ok) << check.message;
  EXPECT_EQ(read_file(path).size(), bytes.size());
  EXPECT_EQ(check.entries.at(0).comment, "new");
  EXPECT_EQ(temp_files(dir.path()), std::vector<std::string>{});
}

// AddressSanitizer reserves more address space than any limit below allows,
// so the command cannot run under one in that build.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif

// Writes argv[1] (hex) once, then argv[2] (hex) over and over, up to argv[4]
// bytes in all, to standard output until that is closed; then writes how
// many bytes went out to the file argv[3].
constexpr const char* kFloodScript = R"(
import os, sys
head, body = bytes.fromhex(sys.argv[1]), bytes.fromhex(sys.argv[2])
total = int(sys.argv[4])
chunk = body * max(1, 65536 // len(body))
written = 0
try:
    view = memoryview(head)
    while view and written < total:
        n = os.write(1, view)
        written += n
        view = view[n:]
    view = memoryview(chunk)
    while written < total:
        n = os.write(1, view[:total - written])
        written += n
        view = view[n:] or memoryview(chunk)
except OSError:
    pass
with open(sys.argv[3], "w") as f:
    f.write(str(written))
)";

// `quorbitscriven -w path` reading from a pipe that a writer fills with
// `head` and then `body` over and over, up to `total` bytes, with an
// address-space limit of `limit` bytes where one can be set (0: none). The
// run, and how many bytes the writer got into the pipe before the command
// stopped reading.
struct Flooded {
  RunResult run;
  uint64_t written = 0;
};
Flooded flood(const TempDir& dir, const std::string& path, const std::string& head,
              const std::string& body, uint64_t total, uint64_t limit) {
  const std::string count = dir.file("written");
  std::vector<std::string> argv = {
      "/bin/sh", "-c",
      "script=$1 head=$2 body=$3 count=$4 total=$5; shift 5; "
      "python3 -c \"$script\" \"$head\" \"$body\" \"$count\" \"$total\" 2>/dev/null | \"$@\"",
      "sh", kFloodScript, to_hex(head), to_hex(body), count, std::to_string(total)};
  if (limit > 0 && !kAddressSanitizer) {
    if (const std::optional<std::string> prlimit = optional_program("prlimit")) {
      argv.push_back(*prlimit);
      argv.push_back("--as=" + std::to_string(limit));
    }
  }
  argv.insert(argv.end(), {scriven_binary(), "-w", path});
  Flooded f;
  f.run = run_program(argv);
  f.written = std::stoull(read_file(count));
  return f;
}

// Input that can no longer be a listing stops the run at the line that
// shows it, with the error that line earns, however much input would
// follow: a few GB of it are not read, nor held.
TEST(WriteFailures, InputThatCannotBeAListingStopsTheReading) {
  const std::string format = "Error: quorbitscriven error: Invalid comment format (";
  const std::string arguments = "Error: quorbitscriven error: Invalid command arguments (";
  const std::string before = arguments + "comment line appears before @ filename marker)\n";
  struct Case {
    const char* name;
    std::string head, body;  // the input: head, then body over and over
    std::string err;
  };
  const Case cases[] = {
      {"zeros, as from /dev/zero", "", std::string(1, '\0'), before},
      {"lines none of which names an entry", "", "not a name line\n", before},
      {"an entry comment that never ends", "@ a.txt\n", "more text\n",
       format + "comment of a.txt is longer than 65535 bytes)\n"},
      {"an entry comment line that never ends", "@ a.txt\nhi\n", "x",
       format + "comment of a.txt is longer than 65535 bytes)\n"},
      {"an archive comment that never ends", kBelow, "z\n",
       format + "zip file comment is longer than 65535 bytes)\n"},
      {"a name line that never ends", "@ a.txt\n@ ", "b",
       format + "line 2 is longer than any line of a listing (196607 bytes))\n"},
      {"a renaming line that never ends", "@ a.txt\n@=", "b",
       arguments + "renaming entries is not supported)\n"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const std::string path = make_fixture(dir, "example");
    Untouched untouched(path, {dir.path()});
    const Flooded f = flood(dir, path, c.head, c.body, uint64_t{3} << 30, 200 << 20);
    EXPECT_EQ(f.run.status, 1) << c.name;
    EXPECT_EQ(f.run.err, c.err) << c.name;
    // What the command read and what the pipe held when it stopped.
    EXPECT_LT(f.written, uint64_t{4} << 20) << c.name;
    untouched.check(c.name);
  }
}

// Standard input from /dev/zero, under an address-space limit: the first
// line can only be a comment line before any name line, which stops the
// run at once.
TEST(WriteFailures, EndlessZerosStopTheRunWithinAMemoryLimit) {
  if (kAddressSanitizer) GTEST_SKIP() << "no address-space limit under AddressSanitizer";
  const std::optional<std::string> prlimit = optional_program("prlimit");
  if (!prlimit) GTEST_SKIP() << "prlimit not available";
  TempDir dir;
  const std::string path = make_fixture(dir, "example");
  Untouched untouched(path, {dir.path()});
  RunResult r = run_program(
      {*prlimit, "--as=" + std::to_string(200 << 20), scriven_binary(), "-w", path},
      {.input_file = "/dev/zero"});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(r.err, "Error: quorbitscriven error: Invalid command arguments (comment line appears "
                   "before @ filename marker)\n");
  untouched.check("endless zeros");
}

// A listing that goes on naming entries holds a block for each: past what
// memory holds, running out of memory is reported.
TEST(WriteFailures, InputLargerThanMemoryIsReported) {
  if (kAddressSanitizer) GTEST_SKIP() << "no address-space limit under AddressSanitizer";
  if (!optional_program("prlimit")) GTEST_SKIP() << "prlimit not available";
  TempDir dir;
  const std::string path = make_fixture(dir, "example");
  Untouched untouched(path, {dir.path()});
  const Flooded f = flood(dir, path, "", "@ a.txt\nhi\n", uint64_t{8} << 30, 200 << 20);
  EXPECT_EQ(f.run.status, 1) << f.run.err;
  EXPECT_EQ(f.run.err, "Error: out of memory\n");
  untouched.check("input larger than memory");
}

// Checks a run that ran out of memory: status 1 and the report, the archive
// and its directory as they were. True when the run had got as far as
// making the writer on the temporary file (it logs the writer's path).
bool out_of_memory_reported(const RunResult& r, const Untouched& untouched,
                            const std::string& what) {
  EXPECT_EQ(r.status, 1) << what << ": " << r.err;
  EXPECT_TRUE(r.err.ends_with("Error: out of memory\n")) << what << ": " << r.err;
  untouched.check(what);
  return !logged_temp_path(r.err).empty();
}

// The rewrite of an archive of many entries under ever larger address-space
// limits, until one is enough: a run that runs out of memory, before the
// temporary file exists or while it is being written, reports that and
// leaves the archive and its directory as they were.
TEST(WriteFailures, RunningOutOfMemoryAnywhereLeavesTheArchiveAlone) {
  if (kAddressSanitizer) GTEST_SKIP() << "no address-space limit under AddressSanitizer";
  const std::optional<std::string> prlimit = optional_program("prlimit");
  if (!prlimit) GTEST_SKIP() << "prlimit not available";
  TempDir dir;
  const std::string path = dir.file("many.zip");
  constexpr int kEntries = 60000;
  run_fixture_script({"bulk", path, std::to_string(kEntries)});
  std::string input;
  for (int i = 0; i < kEntries; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "%07d", i);
    input += "@ " + std::string(name) + "\nnew\n";
  }
  bool failed_while_writing = false;
  bool rewritten = false;
  for (size_t mib = 4; mib <= 512 && !rewritten; ++mib) {
    const std::string limit = std::to_string(mib) + " MiB";
    Untouched untouched(path, {dir.path()});
    RunResult r = run_program({*prlimit, "--as=" + std::to_string(mib << 20), scriven_binary(),
                               "-w", path},
                              {.input = input, .env = {{"RUST_LOG", "info"}}});
    // Too little for the program to be loaded at all.
    if (r.status == 127 && r.err.find("error while loading shared libraries") != std::string::npos)
      continue;
    if (r.status == 0) {
      rewritten = true;
      break;
    }
    if (out_of_memory_reported(r, untouched, limit)) failed_while_writing = true;
    if (HasFailure()) return;
  }
  ASSERT_TRUE(rewritten);
  EXPECT_TRUE(failed_while_writing) << "no limit was reached while the new archive was written";
  EXPECT_EQ(temp_files(dir.path()), std::vector<std::string>{});
  ArchiveCheck check = check_archive(path);
  EXPECT_TRUE(check.ok) << check.message;
  ASSERT_EQ(check.entries.size(), static_cast<size_t>(kEntries));
  EXPECT_EQ(check.entries.back().comment, "new");
}

// Memory that runs out at each allocation of a run in turn, with the logger
// off and on (at info level its first record comes once the temporary file
// exists). Each run either succeeds or reports running out of memory with
// status 1, the archive and its directory as they were.
TEST(WriteFailures, AllocationFailingAnywhereIsReported) {
  if (kAddressSanitizer) GTEST_SKIP() << "AddressSanitizer keeps the allocator to itself";
  struct Case {
    const char* name;
    bool write;
    std::optional<std::string> log;  // RUST_LOG
  };
  const Case cases[] = {
      {"write, logging off", true, std::nullopt},
      {"write, RUST_LOG=info", true, "info"},
      {"write, RUST_LOG=debug", true, "debug"},
      {"list, RUST_LOG=debug", false, "debug"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const std::string path = make_fixture(dir, "example");
    const std::string listing = expected_listing(path);
    // Named by its whole path, whose directory part is too long for a string
    // to hold without memory of its own: once the new archive is in place,
    // nothing may fail for want of memory.
    std::vector<std::string> args = {path};
    if (c.write) args.insert(args.begin(), "-w");
    bool succeeded = false;
    bool failed_while_writing = false;
    for (long n = 1; n <= 10000 && !succeeded; ++n) {
      const std::string what = std::string(c.name) + ", failing from allocation " + std::to_string(n);
      Untouched untouched(path, {dir.path()});
      RunResult r = run_scriven(args, {.input = "@ a.txt\nnew\n",
                                       .env = {{"RUST_LOG", c.log}},
                                       .cwd = dir.path(),
                                       .fail_allocations_from = n});
      if (r.status == 0) {
        succeeded = true;
        break;
      }
      if (out_of_memory_reported(r, untouched, what)) failed_while_writing = true;
      if (HasFailure()) return;
    }
    ASSERT_TRUE(succeeded) << c.name;
    if (c.write && c.log) {
      EXPECT_TRUE(failed_while_writing) << c.name;
    }
    if (c.write) {
      ArchiveCheck check = check_archive(path);
      EXPECT_TRUE(check.ok) << c.name << ": " << check.message;
      ASSERT_EQ(check.entries.size(), 2u) << c.name;
      EXPECT_EQ(check.entries[0].comment, "new") << c.name;
    } else {
      EXPECT_EQ(listing_of(path), listing) << c.name;
    }
    EXPECT_EQ(temp_files(dir.path()), std::vector<std::string>{}) << c.name;
  }
}

// A tmpfs of 256 KiB mounted for one test and unmounted after it; `path` is
// empty, and `why` says why, when it cannot be mounted.
struct SmallFileSystem {
  std::string path;
  std::string why;
  explicit SmallFileSystem(const std::string& at) {
    if (::geteuid() != 0) {
      why = "mounting a tmpfs needs root";
      return;
    }
    if (::mkdir(at.c_str(), 0755) != 0) {
      why = "cannot make " + at;
      return;
    }
    RunResult r = run_program({find_program("mount"), "-t", "tmpfs", "-o", "size=256k", "tmpfs", at});
    if (r.status != 0) why = "mount -t tmpfs failed: " + r.err;
    else path = at;
  }
  ~SmallFileSystem() {
    if (!path.empty()) run_program({find_program("umount"), path});
  }
};

TEST(WriteFailures, FullFileSystemLeavesTheArchiveAlone) {
  struct Case {
    const char* name;
    bool archive_there;  // else only the temporary directory is there
    size_t each;         // bytes of each of the two entries
  };
  const Case cases[] = {
      {"archive and its copy do not both fit", true, 80 << 10},
      {"temporary directory on the full file system", false, 150 << 10},
  };
  for (const Case& c : cases) {
    TempDir dir;
    SmallFileSystem small(dir.file("small"));
    if (small.path.empty()) GTEST_SKIP() << small.why;
    const std::string path = c.archive_there ? small.path + "/a.zip" : dir.file("a.zip");
    make_random_zip(path, c.each);
    std::vector<std::string> extra;
    if (!c.archive_there) extra = {"-b", small.path};
    Untouched untouched(path, {dir.path(), small.path});
    RunResult r = write_comments(path, "@ one.bin\nnew\n", extra);
    EXPECT_EQ(r.status, 1) << c.name;
    EXPECT_EQ(r.err, "Error: No space left on device (os error 28)\n") << c.name;
    untouched.check(c.name);
  }
}

// ------------------------------------------- archive changed after listing

TEST(WriteChangedArchive, ReplacedByOneWithOtherNamesIsRefused) {
  TempDir dir;
  std::string path = dir.file("a.zip");
  make_zip(path, {{"a.txt", "a", "one"}, {"b.txt", "b", "two"}});
  const std::string listing = listing_of(path);
  make_zip(path, {{"x.txt", "x", "ex"}, {"b.txt", "b", "kept"}, {"y.txt", "y", ""}});
  Untouched untouched(path, {dir.path()});
  RunResult r = write_comments(path, listing);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "Error: quorbitscriven error: Invalid comment format (following entries not found in "
            "zip file: a.txt)\n");
  untouched.check("replaced");
}

TEST(WriteChangedArchive, EntriesAddedSinceTheListingKeepTheirComments) {
  TempDir dir;
  std::string path = dir.file("a.zip");
  make_zip(path, {{"a.txt", "a", "one"}, {"b.txt", "b", ""}}, "archive");
  std::string listing = listing_of(path);
  run_fixture_script({"append", path, to_hex("c.txt"), to_hex("c.txt"), to_hex("added one"),
                      to_hex("d.txt"), to_hex("d.txt"), to_hex("added two")});
  const size_t at = listing.find("one\n");
  ASSERT_NE(at, std::string::npos) << listing;
  listing.replace(at, 4, "edited\n");

  RunResult r = write_comments(path, listing);
  ASSERT_EQ(r.status, 0) << r.err;
  ArchiveCheck check = check_archive(path);
  EXPECT_TRUE(check.ok) << check.message;
  ASSERT_EQ(check.entries.size(), 4u);
  const char* comments[] = {"edited", "", "added one", "added two"};
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(check.entries[i].comment, comments[i]) << i;
  EXPECT_EQ(check.archive_comment, "archive");
  EXPECT_EQ(temp_files(dir.path()), std::vector<std::string>{});
}

TEST(WriteChangedArchive, TruncatedSinceTheListingFailsCleanly) {
  struct Case {
    const char* name;
    double keep;  // share of the bytes left
  };
  const Case cases[] = {{"cut in the middle", 0.5}, {"cut inside the end record", 0.99}, {"emptied", 0}};
  for (const Case& c : cases) {
    TempDir dir;
    std::string path = dir.file("a.zip");
    make_zip(path, {{"a.txt", std::string(2000, 'a'), "one"}, {"b.txt", "b", "two"}}, "archive");
    const std::string listing = listing_of(path);
    std::string bytes = read_file(path);
    bytes.resize(static_cast<size_t>(static_cast<double>(bytes.size()) * c.keep));
    write_file(path, bytes);
    Untouched untouched(path, {dir.path()});
    RunResult r = write_comments(path, listing);
    EXPECT_EQ(r.status, 1) << c.name;
    EXPECT_EQ(r.err.rfind("Error: ", 0), 0u) << c.name << ": " << r.err;
    untouched.check(c.name);
  }
}

TEST(WriteFailures, ReadOnlyDirectories) {
  TempDir dir;
  ::chmod(dir.path().c_str(), 0755);
  std::string ro = dir.file("ro");
  std::string open_dir = dir.file("open");
  ASSERT_EQ(::mkdir(ro.c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(open_dir.c_str(), 0777), 0);
  ::chmod(open_dir.c_str(), 0777);
  std::string path = ro + "/a.zip";
  make_fixture_at(path, "example");
  ::chmod(path.c_str(), 0644);
  ::chmod(ro.c_str(), 0555);

  // The temporary file cannot be made beside the archive.
  {
    Untouched untouched(path, {ro});
    auto r = run_unprivileged(dir, {"-w", path}, {.input = "@ a.txt\nx\n"});
    if (!r) GTEST_SKIP() << "running as root without setpriv";
    EXPECT_EQ(r->status, 1);
    std::string head = "Error: Permission denied (os error 13) at path \"" + ro + "/";
    ASSERT_EQ(r->err.rfind(head, 0), 0u) << r->err;
    EXPECT_TRUE(is_temp_name(r->err.substr(head.size(), 10))) << r->err;
    untouched.check("read-only archive directory");
  }
  // Made elsewhere, it cannot be renamed into the archive's directory.
  {
    Untouched untouched(path, {ro, open_dir});
    auto r = run_unprivileged(dir, {"-w", "-b", open_dir, path}, {.input = "@ a.txt\nx\n"});
    EXPECT_EQ(r->status, 1);
    EXPECT_EQ(r->err,
              "Error: failed to persist temporary file: Permission denied (os error 13)\n\n"
              "Caused by:\n    Permission denied (os error 13)\n");
    untouched.check("read-only target directory");
  }
}

TEST(WriteFailures, DirectoryWritableButNotReadableStillSucceeds) {
  TempDir dir;
  ::chmod(dir.path().c_str(), 0755);
  std::string wx = dir.file("wx");
  ASSERT_EQ(::mkdir(wx.c_str(), 0755), 0);
  std::string path = wx + "/a.zip";
  make_fixture_at(path, "example");
  ::chmod(path.c_str(), 0644);
  // The rename succeeds; the directory cannot be opened to sync it
  // afterwards, which must not turn the finished rewrite into a failure.
  // It is a warning, seen when warnings are logged.
  const std::string warning =
      "] could not sync directory " + wx + ": Permission denied (os error 13)\n";
  for (const std::string log : {"", "warn"}) {
    ::chmod(wx.c_str(), 0333);  // not even its owner may read it
    const std::string comment = "changed, logging " + (log.empty() ? "off" : log);
    RunOptions options = {.input = "@ a.txt\n" + comment + "\n"};
    if (!log.empty()) options.env = {{"RUST_LOG", log}};
    auto r = run_unprivileged(dir, {"-w", path}, options);
    ::chmod(wx.c_str(), 0755);
    if (!r) GTEST_SKIP() << "running as root without setpriv";
    EXPECT_EQ(r->status, 0) << r->err;
    if (log.empty()) {
      EXPECT_EQ(r->err, "");
    } else {
      EXPECT_TRUE(r->err.starts_with("[") && r->err.ends_with(warning) &&
                  r->err.find(" WARN ") != std::string::npos &&
                  r->err.find('\n') == r->err.size() - 1)
          << r->err;
    }
    EXPECT_EQ(check_archive(path).entries.at(0).comment, comment);
    EXPECT_EQ(temp_files(wx), std::vector<std::string>{});
  }
}

// ----------------------------------------------------------------- placement

TEST(WritePlacement, TemporaryFileDirectory) {
  struct Case {
    const char* name;
    std::string archive_arg;        // relative to the run's directory
    std::vector<std::string> extra;
    std::string temp_dir;           // relative to the run's directory
  };
  const Case cases[] = {
      {"bare name: the current directory", "a.zip", {}, ""},
      {"beside the archive", "sub/a.zip", {}, "sub"},
      {"relative -b", "a.zip", {"-b", "tmp"}, "tmp"},
      {"relative -b for an archive elsewhere", "sub/a.zip", {"-b", "tmp"}, "tmp"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    ::mkdir(dir.file("sub").c_str(), 0755);
    ::mkdir(dir.file("tmp").c_str(), 0755);
    make_fixture_at(dir.file(c.archive_arg), "example");
    std::vector<std::string> args = {"-w"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    args.push_back(c.archive_arg);
    RunResult r = run_scriven(args, {.input = "@ a.txt\nnew\n",
                                     .env = {{"RUST_LOG", "info"}},
                                     .cwd = dir.path()});
    ASSERT_EQ(r.status, 0) << c.name << ": " << r.err;
    std::string temp = logged_temp_path(r.err);
    std::string want_dir = c.temp_dir.empty() ? dir.path() : dir.file(c.temp_dir);
    EXPECT_EQ(temp.substr(0, want_dir.size() + 1), want_dir + "/") << c.name << ": " << r.err;
    EXPECT_TRUE(is_temp_name(temp.substr(want_dir.size() + 1))) << c.name << ": " << temp;
    EXPECT_EQ(check_archive(dir.file(c.archive_arg)).entries.at(0).comment, "new") << c.name;
    EXPECT_EQ(temp_files(dir.path()), std::vector<std::string>{}) << c.name;
    EXPECT_EQ(temp_files(want_dir), std::vector<std::string>{}) << c.name;
  }
}

// A self-extracting archive is one file, as its end record says, whatever
// lies beside it: a text file that happens to bear the name of a first
// volume neither costs the archive its stub nor is touched.
TEST(WritePlacement, StubStaysWhenAFileBearsTheNameOfAFirstVolume) {
  TempDir dir;
  std::string stub(502, '\0');
  for (size_t i = 0; i < stub.size(); ++i) stub[i] = static_cast<char>('0' + i % 10);
  const BuiltArchive built = build_archive(three_entries(), {.prefix = stub});
  const std::string path = dir.file("a.zip");
  write_file(path, built.bytes);
  const std::string junk = "not a volume\n";
  write_file(dir.file("a.z01"), junk);

  RunResult r = write_comments(path, "@ a.txt\nnew\n");
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string after = read_file(path);
  EXPECT_TRUE(after.substr(0, stub.size()) == stub);
  EXPECT_TRUE(after.substr(stub.size(), built.entries.size()) == built.entries);
  // bsdtar cannot stream an archive that starts with a stub.
  ArchiveCheck check = check_archive(path, {.streaming = false});
  EXPECT_TRUE(check.ok) << check.message;
  ASSERT_EQ(check.entries.size(), 3u);
  EXPECT_EQ(check.entries[0].comment, "new");
  EXPECT_EQ(check.entries[2].comment, "third");
  EXPECT_EQ(read_file(dir.file("a.z01")), junk);
  EXPECT_EQ(list_dir(dir.path()), (std::vector<std::string>{"a.z01", "a.zip"}));
}

// An extension that merely begins with z names the file given, never a
// volume set beside it.
TEST(WritePlacement, ExtensionBeginningWithZOpensThePathGiven) {
  for (const std::string ext : {"zxp", "zst", "ZAP"}) {
    TempDir dir;
    const std::string path = dir.file("a." + ext);
    make_fixture_at(path, "example");
    make_fixture_at(dir.file("a.zip"), "no-comments");
    const std::string beside = read_file(dir.file("a.zip"));
    EXPECT_TRUE(listing_of(path) == expected_listing(path)) << ext;
    RunResult r = write_comments(path, "@ a.txt\nnew\n");
    ASSERT_EQ(r.status, 0) << ext << ": " << r.err;
    EXPECT_EQ(check_archive(path).entries.at(0).comment, "new") << ext;
    EXPECT_TRUE(read_file(dir.file("a.zip")) == beside) << ext;
  }
}

TEST(WritePlacement, SymbolicLinkIsReplacedAndItsTargetKept) {
  TempDir dir;
  ::mkdir(dir.file("real").c_str(), 0755);
  ::mkdir(dir.file("links").c_str(), 0755);
  std::string target = dir.file("real/t.zip");
  make_fixture_at(target, "example");
  ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
  std::string old_bytes = read_file(target);
  std::string link = dir.file("links/l.zip");
  ASSERT_EQ(::symlink("../real/t.zip", link.c_str()), 0);

  RunResult r = run_scriven({"-w", link}, {.input = "@ a.txt\nnew\n", .env = {{"RUST_LOG", "info"}}});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(logged_temp_path(r.err).rfind(dir.file("links/.tmp"), 0), 0u) << r.err;
  struct stat st{};
  ASSERT_EQ(::lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0640u) << "the mode of the file the link named";
  EXPECT_EQ(check_archive(link).entries.at(0).comment, "new");
  EXPECT_TRUE(read_file(target) == old_bytes);
}

TEST(WritePlacement, VolumeSetBecomesOneFileInPlaceOfItsLastVolume) {
  for (const std::string given : {"set.zip", "set.z01"}) {
    TempDir dir;
    make_fixture_at(dir.file("set.zip"), "volume-set");
    std::string first = read_file(dir.file("set.z01"));
    RunResult r = write_comments(dir.file(given), "@ notes.txt\nnew\n" + std::string(kBelow) + "one file\n");
    ASSERT_EQ(r.status, 0) << given << ": " << r.err;

    EXPECT_TRUE(read_file(dir.file("set.z01")) == first) << given;
    EXPECT_EQ(list_dir(dir.path()), (std::vector<std::string>{"set.z01", "set.zip"})) << given;
    std::string bytes = read_file(dir.file("set.zip"));
    EndRecord end = find_end_record(bytes);
    EXPECT_EQ(get_u16(bytes, end.pos + 4), 0) << given << ": disk number";
    EXPECT_EQ(get_u16(bytes, end.pos + 6), 0) << given << ": central directory disk";
    ArchiveCheck check = check_archive(dir.file("set.zip"));
    EXPECT_TRUE(check.ok) << given << ": " << check.message;
    EXPECT_EQ(check.archive_comment, "one file") << given;
    ASSERT_EQ(check.entries.size(), 4u) << given;
    EXPECT_EQ(check.entries[3].comment, "new") << given;
    // With the numbered volume still beside it, the tool reads the new
    // archive as the one file it is.
    EXPECT_TRUE(listing_of(dir.file("set.zip")) == expected_listing(dir.file("set.zip"))) << given;
  }
}

// -------------------------------------------------------------- permissions

// The new archive takes the replaced file's permission bits: an executable
// stays executable, a shared archive readable, a read-only one read-only.
TEST(WritePermissions, ArchiveKeepsItsMode) {
  struct Case {
    const char* name;
    const char* fixture;
    mode_t mode;
  };
  const Case cases[] = {
      {"executable (self-extracting)", "leading-junk", 0755},
      {"shared", "example", 0644},
      {"read-only", "example", 0444},
      {"group may read", "example", 0640},
      // The file replaced is the last volume; the first keeps its own mode.
      {"volume set", "volume-set", 0604},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const std::string path = make_fixture(dir, c.fixture);
    ASSERT_EQ(::chmod(path.c_str(), c.mode), 0) << c.name;
    const std::string first_volume = dir.file("volume-set.z01");
    const bool volumes = ::access(first_volume.c_str(), F_OK) == 0;
    if (volumes) {
      ASSERT_EQ(::chmod(first_volume.c_str(), 0600), 0);
    }
    RunResult r = write_comments(path, listing_of(path) + "changed\n");
    ASSERT_EQ(r.status, 0) << c.name << ": " << r.err;
    EXPECT_EQ(mode_of(path), c.mode) << c.name;
    EXPECT_TRUE(listing_of(path).ends_with("changed\n")) << c.name;
    if (volumes) {
      EXPECT_EQ(mode_of(first_volume), 0600u);
    }
  }
}

// Run by root on another user's archive, the new archive stays that user's,
// set-user-ID and set-group-ID bits included. Those bits come along only
// when the owner and the group do: a user who cannot give the new file the
// archive's owner gets the archive without them.
TEST(WritePermissions, OwnerAndGroupAreKeptWhereTheyCanBe) {
  if (::geteuid() != 0) GTEST_SKIP() << "making another user's archive needs root";
  constexpr uid_t kNobody = 65534;
  struct Case {
    const char* name;
    uid_t uid;
    gid_t gid;
    mode_t mode;
    bool by_nobody;  // else by root
    uid_t new_uid;
    gid_t new_gid;
    mode_t new_mode;
  };
  const Case cases[] = {
      {"another user's, by root", kNobody, kNobody, 0640, false, kNobody, kNobody, 0640},
      {"set-user-ID, by root", kNobody, kNobody, 04755, false, kNobody, kNobody, 04755},
      {"set-group-ID, by root", 1234, 4321, 02750, false, 1234, 4321, 02750},
      {"root's set-user-ID, by nobody", 0, 0, 04755, true, kNobody, kNobody, 0755},
      // The group is kept, the owner is not.
      {"set-group-ID of nobody's group, by nobody", 0, kNobody, 02755, true, kNobody, kNobody,
       0755},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const std::string open_dir = dir.file("open");
    ASSERT_EQ(::mkdir(open_dir.c_str(), 0777), 0);
    ::chmod(open_dir.c_str(), 0777);
    const std::string path = open_dir + "/a.zip";
    make_fixture_at(path, "example");
    ASSERT_EQ(::chown(path.c_str(), c.uid, c.gid), 0) << c.name;
    ASSERT_EQ(::chmod(path.c_str(), c.mode), 0) << c.name;
    const std::vector<std::string> args = {"-w", path};
    const RunOptions options = {.input = "@ a.txt\nchanged\n"};
    std::optional<RunResult> r =
        c.by_nobody ? run_unprivileged(dir, args, options) : run_scriven(args, options);
    if (!r) GTEST_SKIP() << "cannot run as another user here";
    ASSERT_EQ(r->status, 0) << c.name << ": " << r->err;
    struct stat st{};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, c.new_uid) << c.name;
    EXPECT_EQ(st.st_gid, c.new_gid) << c.name;
    EXPECT_EQ(st.st_mode & 07777, c.new_mode) << c.name;
    EXPECT_EQ(check_archive(path).entries.at(0).comment, "changed") << c.name;
    EXPECT_EQ(temp_files(open_dir), std::vector<std::string>{}) << c.name;
  }
}

// `quorbitscriven args...` run under strace with each of `faults` injected
// ("call,call:error=CODE"); nullopt where strace is missing or may not trace.
std::optional<RunResult> run_with_faults(const std::vector<std::string>& faults,
                                         const std::vector<std::string>& args,
                                         const RunOptions& options) {
  std::vector<std::string> strace_args;
  for (const std::string& fault : faults) {
    strace_args.push_back("-e");
    strace_args.push_back("inject=" + fault);
  }
  return run_scriven_traced(strace_args, args, options);
}

// ----------------------------------------- ACLs and extended attributes

// The standard output of `tool args...` (from the acl and attr packages);
// throws when the tool is missing or fails.
std::string run_tool(const std::string& tool, std::vector<std::string> args) {
  args.insert(args.begin(), find_program(tool));
  RunResult r = run_program(args);
  if (r.status != 0) throw std::runtime_error(tool + " failed: " + r.err);
  return r.out;
}

// Why ACLs and user extended attributes cannot be tried where the tests
// make their directories, or "" when they can.
std::string no_acls_because() {
  const TempDir dir;
  const std::string probe = dir.file("probe");
  write_file(probe, "");
  std::string why;
  try {
    run_tool("setfacl", {"-m", "u:nobody:rw", probe});
    run_tool("setfattr", {"-n", "user.probe", "-v", "1", probe});
  } catch (const std::exception& e) {
    why = std::string("needs setfacl and setfattr (Debian packages acl and attr) and a file "
                      "system with ACLs and user extended attributes under ") +
          dir.path() + ": " + e.what();
  }
  return why;
}

// The access ACL of `path` with the mode, as getfacl shows it.
std::string acl_of(const std::string& path) {
  return run_tool("getfacl", {"--absolute-names", path});
}

// The value of the extended attribute user.origin, or "(none)".
std::string origin_of(const std::string& path) {
  try {
    return run_tool("getfattr", {"--absolute-names", "--only-values", "-n", "user.origin", path});
  } catch (const std::exception&) {
    return "(none)";
  }
}

// An archive `dir`/a/a.zip of mode 0660 with the ACL entries `acl` (none
// when empty) and user.origin "x"; after it is made, its directory gets the
// default ACL `dir_default` (none when empty), which new files there
// inherit.
std::string make_archive_with_acl(const TempDir& dir, const std::string& acl,
                                  const std::string& dir_default) {
  const std::string sub = dir.file("a");
  if (::mkdir(sub.c_str(), 0755) != 0) throw std::runtime_error("cannot make " + sub);
  const std::string path = sub + "/a.zip";
  make_fixture_at(path, "example");
  ::chmod(path.c_str(), 0660);
  if (!acl.empty()) run_tool("setfacl", {"-m", acl, path});
  run_tool("setfattr", {"-n", "user.origin", "-v", "x", path});
  if (!dir_default.empty()) run_tool("setfacl", {"-d", "-m", dir_default, sub});
  return path;
}

// The new archive's access ACL is exactly the replaced file's: kept when it
// had one (the owning group without access stays so, though the mode's
// group bits show the mask), and none when it had none, whatever default
// ACL the directory of the temporary file would give it. Its user
// attributes come along.
TEST(WritePermissions, AccessControlListIsExactlyTheArchives) {
  struct Case {
    const char* name;
    const char* acl;           // the archive's ACL entries
    const char* dir_default;   // the default ACL of the archive's directory
    const char* temp_default;  // with -b: the default ACL of that directory
  };
  const Case cases[] = {
      {"an ACL", "u:nobody:rw,g::---", "", nullptr},
      {"no ACL, in a directory with a default ACL", "", "u:nobody:rw", nullptr},
      {"no ACL, -b to a directory with a default ACL", "", "", "u:nobody:rw"},
      {"an ACL, in a directory with another default ACL", "u:nobody:r,g::---",
       "u:nobody:rw,g::rwx,o::rw", nullptr},
      {"an ACL, -b to a directory with another default ACL", "u:nobody:rw,g::---", "",
       "u:nobody:r,g::rw"},
  };
  if (std::string why = no_acls_because(); !why.empty()) GTEST_SKIP() << why;
  for (const Case& c : cases) {
    TempDir dir;
    const std::string path = make_archive_with_acl(dir, c.acl, c.dir_default);
    const std::string before = acl_of(path);
    std::vector<std::string> extra;
    const std::string temp_dir = dir.file("temp");
    if (c.temp_default) {
      ASSERT_EQ(::mkdir(temp_dir.c_str(), 0755), 0);
      run_tool("setfacl", {"-d", "-m", c.temp_default, temp_dir});
      extra = {"-b", temp_dir};
    }
    RunResult r = write_comments(path, "@ a.txt\nchanged\n", extra);
    ASSERT_EQ(r.status, 0) << c.name << ": " << r.err;
    EXPECT_EQ(acl_of(path), before) << c.name;
    EXPECT_EQ(origin_of(path), "x") << c.name;
    EXPECT_EQ(check_archive(path).entries.at(0).comment, "changed") << c.name;
  }
}

// When the new archive cannot be given the replaced file's ACL, or cannot
// lose the one it inherited, the run fails before the rename and the archive
// stays as it was. A file system without ACLs needs no removal, and another
// attribute that may not be set is left out with a warning.
TEST(WritePermissions, AccessControlListThatCannotBeMadeFailsTheRun) {
  const std::string refused =
      "Error: cannot give the new file the access control list of the file it replaces\n\n"
      "Caused by:\n    ";
  struct Case {
    const char* name;
    const char* acl;
    const char* dir_default;
    std::string fault;
    int status;
    std::string report;  // the whole of standard error when the run fails
    std::string origin;  // user.origin afterwards
  };
  const Case cases[] = {
      {"the ACL is refused", "u:nobody:rw,g::---", "", "fsetxattr:error=EPERM", 1,
       refused + "Operation not permitted (os error 1)\n", "x"},
      {"the new file takes no ACL", "u:nobody:rw,g::---", "", "fsetxattr:error=EOPNOTSUPP", 1,
       refused + "Operation not supported (os error 95)\n", "x"},
      {"the inherited ACL cannot be removed", "", "u:nobody:rw", "fremovexattr:error=EPERM", 1,
       refused + "Operation not permitted (os error 1)\n", "x"},
      {"no ACLs on the file system", "", "", "fremovexattr:error=EOPNOTSUPP", 0, "", "x"},
      {"the user attribute is refused", "", "", "fsetxattr:error=EPERM", 0,
       "extended attribute not kept: \"user.origin\": Operation not permitted (os error 1)\n",
       "(none)"},
  };
  if (std::string why = no_acls_because(); !why.empty()) GTEST_SKIP() << why;
  for (const Case& c : cases) {
    TempDir dir;
    const std::string path = make_archive_with_acl(dir, c.acl, c.dir_default);
    const std::string before = read_file(path);
    const std::string acl_before = acl_of(path);
    std::optional<RunResult> r = run_with_faults(
        {c.fault}, {"-w", path}, {.input = "@ a.txt\nchanged\n", .env = {{"RUST_LOG", "warn"}}});
    if (!r) GTEST_SKIP() << "strace cannot trace here";
    ASSERT_EQ(r->status, c.status) << c.name << ": " << r->err;
    if (c.status != 0) {
      EXPECT_EQ(r->err, c.report) << c.name;
      EXPECT_TRUE(read_file(path) == before) << c.name;
    } else {
      EXPECT_TRUE(r->err.ends_with(c.report)) << c.name << ": " << r->err;
      EXPECT_EQ(check_archive(path).entries.at(0).comment, "changed") << c.name;
    }
    EXPECT_EQ(acl_of(path), acl_before) << c.name;
    EXPECT_EQ(origin_of(path), c.origin) << c.name;
    EXPECT_EQ(temp_files(dir.file("a")), std::vector<std::string>{}) << c.name;
  }
}

// The system calls of `quorbitscriven -w path` with `input`, as strace
// traces them with the filter `syscalls`; nullopt where strace is missing or
// not allowed to trace.
std::optional<std::string> traced_write(const TempDir& dir, const std::string& path,
                                        const std::string& syscalls, const std::string& input) {
  std::string strace;
  try {
    strace = find_program("strace");
  } catch (const std::exception&) {
    return std::nullopt;
  }
  std::string trace = dir.file("trace.txt");
  // LeakSanitizer refuses to run under a tracer; the traced run does
  // without it in the sanitizer build.
  const char* asan = std::getenv("ASAN_OPTIONS");
  std::string asan_options = asan && *asan ? std::string(asan) + ":detect_leaks=0" : "detect_leaks=0";
  RunResult r = run_program({strace, "-f", "-qq", "-o", trace, "-e", syscalls, scriven_binary(),
                             "-w", path},
                            {.input = input, .env = {{"ASAN_OPTIONS", asan_options}}});
  if (r.status != 0 && r.err.find("ptrace") != std::string::npos) return std::nullopt;
  EXPECT_EQ(r.status, 0) << r.err;
  return read_file(trace);
}

TEST(WriteDurability, FileSyncedBeforeTheRenameAndDirectoryAfter) {
  TempDir dir;
  std::string path = make_fixture(dir, "example");
  std::optional<std::string> trace = traced_write(
      dir, path, "trace=openat,fsync,fdatasync,rename,renameat,renameat2", "@ a.txt\nx\n");
  if (!trace) GTEST_SKIP() << "strace cannot trace here";
  // The order of events: the temporary file's descriptor synced, the
  // rename, then a descriptor of the archive's directory synced.
  std::istringstream lines(*trace);
  std::string line, temp_fd, dir_fd;
  std::vector<std::string> events;
  while (std::getline(lines, line)) {
    size_t eq = line.rfind("= ");
    std::string fd = eq == std::string::npos ? "" : line.substr(eq + 2);
    if (line.find("openat(") != std::string::npos && line.find("/.tmp") != std::string::npos &&
        line.find("O_EXCL") != std::string::npos)
      temp_fd = fd;
    else if (line.find("openat(") != std::string::npos && line.find("O_DIRECTORY") != std::string::npos)
      dir_fd = fd;
    else if (line.find("sync(" + temp_fd + ")") != std::string::npos && !temp_fd.empty())
      events.push_back("sync file");
    else if (line.find("rename") != std::string::npos && line.find(".tmp") != std::string::npos)
      events.push_back("rename");
    else if (line.find("sync(" + dir_fd + ")") != std::string::npos && !dir_fd.empty())
      events.push_back("sync directory");
  }
  EXPECT_EQ(events, (std::vector<std::string>{"sync file", "rename", "sync directory"})) << *trace;
}

TEST(WriteSafety, TemporaryFileIsOpenedOnceAndExclusively) {
  // Opening the name a second time would follow a symbolic link that
  // anyone able to write to the directory could put in its place.
  TempDir dir;
  std::string path = make_fixture(dir, "example");
  std::optional<std::string> trace = traced_write(dir, path, "trace=%file", "@ a.txt\nx\n");
  if (!trace) GTEST_SKIP() << "strace cannot trace here";
  std::istringstream lines(*trace);
  std::string line;
  std::vector<std::string> opens;
  while (std::getline(lines, line)) {
    bool opens_a_file = line.find("open(") != std::string::npos ||
                        line.find("openat(") != std::string::npos ||
                        line.find("openat2(") != std::string::npos ||
                        line.find("creat(") != std::string::npos;
    if (opens_a_file && line.find("/.tmp") != std::string::npos) opens.push_back(line);
  }
  ASSERT_EQ(opens.size(), 1u) << *trace;
  EXPECT_NE(opens[0].find("O_EXCL"), std::string::npos) << opens[0];
}

// A run that fails after creating its temporary file, and cannot remove it
// either (strace makes the unlink fail), says where the file was left so
// that the user can remove it.
TEST(WriteFailures, TemporaryFileThatCannotBeRemovedIsNamed) {
  struct Case {
    const char* name;
    std::string inject;
    std::string report;  // before the line naming the file
  };
  const Case cases[] = {
      {"the sync fails", "fsync:error=EIO", "Error: Input/output error (os error 5)\n"},
      {"the rename fails", "rename,renameat,renameat2:error=EACCES",
       "Error: failed to persist temporary file: Permission denied (os error 13)\n\n"
       "Caused by:\n    Permission denied (os error 13)\n"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const std::string path = make_fixture(dir, "example");
    const std::string before = read_file(path);
    std::optional<RunResult> traced = run_with_faults(
        {"unlink,unlinkat:error=EPERM", c.inject}, {"-w", path}, {.input = "@ a.txt\nx\n"});
    if (!traced) GTEST_SKIP() << "strace cannot trace here";
    const RunResult& r = *traced;
    EXPECT_EQ(r.status, 1) << c.name;
    const std::vector<std::string> left = temp_files(dir.path());
    ASSERT_EQ(left.size(), 1u) << c.name << ": " << r.err;
    EXPECT_EQ(r.err, c.report + "\nTemporary file left at \"" + dir.file(left[0]) +
                         "\": could not remove it: Operation not permitted (os error 1)\n")
        << c.name;
    EXPECT_TRUE(read_file(path) == before) << c.name;
  }
}

// ------------------------------------------------------------ interruption

// A stored entry one.bin of `size` zero bytes (a multiple of 1 MiB), its
// data a hole in a sparse file, so a large archive costs no disk space and
// little time to make.
void make_sparse_zip(const std::string& path, uint64_t size) {
  run_fixture_script({"sparse", path, std::to_string(size)});
}

// A digest of a file's bytes, read in pieces so a large file costs little
// memory.
size_t digest_of(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  std::string block(1 << 20, '\0');
  size_t digest = 0;
  ssize_t n;
  while ((n = ::read(fd, block.data(), block.size())) > 0)
    digest = digest * 1000003 ^ std::hash<std::string_view>{}(std::string_view(block.data(), static_cast<size_t>(n)));
  ::close(fd);
  return digest;
}

// Size of the first temporary file in `dir`, or 0 when there is none.
uint64_t temp_file_size(const std::string& dir) {
  std::vector<std::string> found = temp_files(dir);
  struct stat st{};
  if (found.empty() || ::stat((dir + "/" + found[0]).c_str(), &st) != 0) return 0;
  return static_cast<uint64_t>(st.st_size);
}

TEST(WriteInterrupted, SignalDuringTheCopyLeavesTheArchiveAlone) {
  struct Case {
    std::string name;
    int sig;
    bool removes_temp;  // a signal the process can catch
    bool ignored = false;  // ignored from the start (nohup): the run goes on
  };
  std::vector<Case> cases = {
      {"SIGINT", SIGINT, true},
      {"SIGTERM", SIGTERM, true},
      {"SIGHUP", SIGHUP, true},
      {"SIGQUIT", SIGQUIT, true},
      {"SIGUSR1", SIGUSR1, true},
      {"SIGUSR2", SIGUSR2, true},
      {"SIGALRM", SIGALRM, true},
      {"SIGVTALRM", SIGVTALRM, true},
      {"SIGPROF", SIGPROF, true},
      {"SIGXCPU", SIGXCPU, true},
      {"SIGIO", SIGIO, true},
      {"SIGPWR", SIGPWR, true},
      {"SIGSTKFLT", SIGSTKFLT, true},
      {"SIGRTMIN", SIGRTMIN, true},
      {"SIGRTMAX", SIGRTMAX, true},
      // The real-time signals below SIGRTMIN that the C library keeps for
      // its threads: its calls refuse them, but they still end a process.
      {"signal 32", 32, true},
      {"signal 33", 33, true},
      {"SIGKILL", SIGKILL, false},
  };
  // The crash signals are AddressSanitizer's to report in that build.
  if (!kAddressSanitizer) {
    for (auto [name, sig] : {std::pair{"SIGSEGV", SIGSEGV}, {"SIGBUS", SIGBUS}, {"SIGILL", SIGILL},
                             {"SIGFPE", SIGFPE}, {"SIGABRT", SIGABRT}, {"SIGSYS", SIGSYS},
                             {"SIGTRAP", SIGTRAP}})
      cases.push_back({name, sig, true});
  }
  // Last, as they rewrite the archive.
  cases.push_back({"SIGHUP ignored at start", SIGHUP, false, true});
  cases.push_back({"SIGUSR1 ignored at start", SIGUSR1, false, true});
  // Each case but those leaves the archive as it was, so the next one uses
  // it again. Its entry spans more than one piece of the copy.
  TempDir dir;
  std::string path = dir.file("big.zip");
  make_sparse_zip(path, 16u << 20);
  const size_t old_digest = digest_of(path);
  std::string input_path = dir.file("input.txt");
  write_file(input_path, "@ one.bin\nnew\n");
  for (const Case& c : cases) {
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      int in = ::open(input_path.c_str(), O_RDONLY);
      int null = ::open("/dev/null", O_WRONLY);
      ::dup2(in, STDIN_FILENO);
      ::dup2(null, STDOUT_FILENO);
      ::dup2(null, STDERR_FILENO);
      // No core files from the signals that would dump one.
      const struct rlimit no_core{0, 0};
      ::setrlimit(RLIMIT_CORE, &no_core);
      if (c.ignored) ::signal(c.sig, SIG_IGN);
      // The command stops itself once the copy has begun to fill the
      // temporary file; the library is built without the sanitizers.
      ::setenv("LD_PRELOAD", QUORBIT_STOP_PRELOAD, 1);
      ::setenv("QUORBIT_STOP_AT_TEMP_WRITE", "1", 1);
      const char* asan = std::getenv("ASAN_OPTIONS");
      const std::string options = asan && *asan ? std::string(asan) + ":" : std::string();
      ::setenv("ASAN_OPTIONS", (options + "verify_asan_link_order=0").c_str(), 1);
      std::string bin = scriven_binary();
      ::execl(bin.c_str(), bin.c_str(), "-w", path.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    // The signal lands while the command is stopped there, and is taken
    // as it goes on.
    int wstatus = 0;
    ASSERT_EQ(::waitpid(pid, &wstatus, WUNTRACED), pid) << c.name;
    ASSERT_TRUE(WIFSTOPPED(wstatus)) << c.name << ": ended before its copy began, status " << wstatus;
    EXPECT_GT(temp_file_size(dir.path()), 0u) << c.name;
    ::kill(pid, c.sig);
    ::kill(pid, SIGCONT);
    ASSERT_EQ(::waitpid(pid, &wstatus, 0), pid) << c.name;

    const int status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    if (c.ignored) {
      EXPECT_EQ(status, 0) << c.name;
      EXPECT_NE(listing_of(path).find("@ one.bin\nnew\n"), std::string::npos) << c.name;
      EXPECT_EQ(list_dir(dir.path()), (std::vector<std::string>{"big.zip", "input.txt"})) << c.name;
      continue;
    }
    EXPECT_EQ(status, 128 + c.sig) << c.name;
    EXPECT_EQ(digest_of(path), old_digest) << c.name;
    if (c.removes_temp) {
      EXPECT_EQ(list_dir(dir.path()), (std::vector<std::string>{"big.zip", "input.txt"})) << c.name;
    } else {
      EXPECT_LE(temp_files(dir.path()).size(), 1u) << c.name;
    }
    for (const std::string& name : temp_files(dir.path())) ::unlink(dir.file(name).c_str());
  }
}

// ------------------------------------------------------ after the rename

// Once the new archive is in place the run has succeeded: a signal or a
// failed allocation after the rename (made to happen there by a preloaded
// library) changes neither the archive nor the status.
TEST(WriteAfterTheRename, NothingTurnsTheRunIntoAFailure) {
  if (kAddressSanitizer) GTEST_SKIP() << "AddressSanitizer must own the allocator";
  struct Case {
    const char* name;
    std::string variable;
    std::string value;
  };
  const Case cases[] = {
      {"SIGTERM", "QUORBIT_AFTER_RENAME_SIGNAL", std::to_string(SIGTERM)},
      {"SIGINT", "QUORBIT_AFTER_RENAME_SIGNAL", std::to_string(SIGINT)},
      {"SIGUSR1", "QUORBIT_AFTER_RENAME_SIGNAL", std::to_string(SIGUSR1)},
      {"SIGRTMIN", "QUORBIT_AFTER_RENAME_SIGNAL", std::to_string(SIGRTMIN)},
      {"signal 32", "QUORBIT_AFTER_RENAME_SIGNAL", "32"},
      // The directory synced after the rename has a path longer than a
      // string holds without memory of its own.
      {"out of memory", "QUORBIT_AFTER_RENAME_NO_MEMORY", "1"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const std::string sub = dir.file("a-directory-with-a-long-name");
    ASSERT_EQ(::mkdir(sub.c_str(), 0755), 0);
    const std::string path = sub + "/a.zip";
    make_fixture_at(path, "example");
    RunResult r = run_scriven({"-w", path},
                              {.input = "@ a.txt\nchanged\n",
                               .env = {{"LD_PRELOAD", QUORBIT_FAULTS_PRELOAD},
                                       {c.variable, c.value}}});
    EXPECT_EQ(r.status, 0) << c.name << ": " << r.err;
    EXPECT_EQ(r.err, "") << c.name;
    EXPECT_EQ(check_archive(path).entries.at(0).comment, "changed") << c.name;
    EXPECT_EQ(list_dir(sub), std::vector<std::string>{"a.zip"}) << c.name;
  }
}

// ------------------------------------------------- comments as written

// An entry comment may end in bytes that read as a ZIP64 locator; in the
// last entry of an archive zipfile made they stand right before the end
// record, naming the signature of a ZIP64 end record in the first entry's
// data. The archive lists as zipfile reads it, and so does its rewrite.
TEST(WriteComments, LastCommentEndingLikeAZip64LocatorReadsBack) {
  TempDir dir;
  const std::string path = dir.file("a.zip");
  // a.bin's data starts after its 30-byte header and 5-byte name.
  const std::string comment = "note " + zip64_locator(35);
  make_zip(path, {{"a.bin", le32(0x06064b50) + std::string(52, '\0'), ""},
                  {"b.txt", "bravo", comment}},
           "archive");
  const std::string listing = listing_of(path);
  EXPECT_TRUE(listing == expected_listing(path)) << listing;
  RunResult r = write_comments(path, listing);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(listing_of(path) == expected_listing(path));
  EXPECT_EQ(expect_round_trip(path).entries.at(1).second, comment);
}

// A last entry comment that ends in the bytes of a ZIP64 end record and its
// locator would stand right before the end record, where readers such as
// zipfile take them for the archive's own and find no entry. The archive
// written keeps the comment and still reads as itself to them.
TEST(WriteComments, LastCommentEndingLikeZip64EndRecordsReadsAsItself) {
  TempDir dir;
  const std::string path = dir.file("a.zip");
  make_zip(path, {{"a.txt", "alpha", ""}, {"b.txt", "bravo", "old"}}, "archive");
  const std::string comment = "note " + zip64_end_record(1, 0, 0) + zip64_locator(0);
  RunResult r = write_comments(path, "@ b.txt\n" + comment + "\n" + std::string(kAboveLine) +
                                         "\n" + std::string(kBelowLine) + "\narchive\n");
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string listing = listing_of(path);
  EXPECT_TRUE(listing == expected_listing(path)) << listing;
  ArchiveCheck check = check_archive(path, {.with_data = true});
  EXPECT_TRUE(check.ok) << check.message;
  ASSERT_EQ(check.entries.size(), 2u);
  EXPECT_EQ(check.entries[1].comment, comment);
  EXPECT_EQ(check.entries[1].data, "bravo");
  EXPECT_EQ(check.archive_comment, "archive");
}

// A listing saved by an editor comes back as the listing it was: every
// comment stays byte for byte whatever the editor did to line ends, to the
// last line's end or to the start of the file. A stored comment that holds
// carriage returns of its own (CR LF, CR CR LF, a lone CR at a line's end)
// is what such an editor would change, were line ends not told apart from
// text; the archive comment ends without a line feed, so that the listing's
// last line is one of its own.
TEST(WriteComments, ListingsSavedByEditorsKeepEveryComment) {
  const std::vector<std::tuple<std::string, std::string, std::string>> stored = {
      {"dos.txt", "", "dos\r\nlines\r\n"},
      {"mac.txt", "", "old\rmac\r"},
      {"two.txt", "", "two\r\r\nCRs"},
      {"escaped.txt", "", "@ first line\nnotes\n\n"},
      {"padded.txt", "", "  padded \t"},
      {"empty.txt", "", ""},
  };
  const std::string archive_comment = "  archive\r\n\r\n\\@ end";
  auto every_lf_made_crlf = [](const std::string& text) {
    std::string out;
    for (char c : text) {
      if (c == '\n') out += '\r';
      out += c;
    }
    return out;
  };
  auto crlf_made_lf = [](const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
      if (text[i] != '\r' || i + 1 == text.size() || text[i + 1] != '\n') out += text[i];
    }
    return out;
  };
  auto without_last = [](std::string text, size_t n) { return text.substr(0, text.size() - n); };
  const std::string bom = "\xEF\xBB\xBF";
  struct Case {
    const char* name;
    std::function<std::string(const std::string&)> save;
  };
  const Case cases[] = {
      {"as listed", [](const std::string& t) { return t; }},
      {"unix2dos", with_crlf_line_ends},
      // Vim's ":set fileformat=dos" on a file whose lines end alike in LF.
      {"every LF made CR LF", every_lf_made_crlf},
      {"dos2unix", crlf_made_lf},
      {"last line end dropped", [&](const std::string& t) { return without_last(t, 1); }},
      {"last CR LF dropped",
       [&](const std::string& t) { return without_last(with_crlf_line_ends(t), 2); }},
      {"byte order mark", [&](const std::string& t) { return bom + t; }},
      {"byte order mark, CR LF", [&](const std::string& t) { return bom + every_lf_made_crlf(t); }},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const std::string path = dir.file("a.zip");
    make_zip(path, stored, archive_comment);
    RunResult r = write_comments(path, c.save(listing_of(path)));
    ASSERT_EQ(r.status, 0) << c.name << ": " << r.err;
    ArchiveCheck check = check_archive(path);
    ASSERT_TRUE(check.ok) << c.name << ": " << check.message;
    ASSERT_EQ(check.entries.size(), stored.size()) << c.name;
    for (size_t i = 0; i < stored.size(); ++i) {
      EXPECT_TRUE(check.entries[i].comment == std::get<2>(stored[i]))
          << c.name << ": " << std::get<0>(stored[i]);
    }
    EXPECT_TRUE(check.archive_comment == archive_comment) << c.name;
  }
}

}  // namespace
}  // namespace quorbit::test
