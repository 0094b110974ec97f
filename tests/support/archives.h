// Test archives made by independent tools (Python's zipfile, 7z, bsdtar, or
// byte by byte in Python) through tests/support/fixtures.py, with the comment
// listing that Python's zipfile reads from them, and small helpers to damage
// archive bytes. Every helper throws std::runtime_error when a tool fails.
//
// Fixtures (name: what it holds):
//   stored, deflated, bzip2, lzma  four entries (one empty, except in lzma)
//                                  in that method, comments, archive comment
//   example          a.txt (comment "hi"), b/ (none), archive comment "Z"
//   no-comments      no entry comment and no archive comment
//   zip64-count      65,600 entries, so ZIP64 end records carry the count;
//                    its listing is about 3 MB
//   zip64-size       every size and offset saturated and kept in ZIP64
//                    extras and ZIP64 end records
//   descriptors      entries followed by data descriptors (flag bit 3)
//   directories      directory entries with and without comments
//   duplicates       one name three times, in stored order
//   non-utf8         cp437 and Shift-JIS names without flag bit 11, invalid
//                    and truncated UTF-8 in names and comments
//   unicode          UTF-8 names and comments (flag bit 11)
//   multiline        comments spanning lines, ending in line feeds, CR LF
//   markers          comments starting with "@ ", holding the marker texts
//                    and backslashes
//   leading-junk     3,000 bytes before the first entry, offsets counted
//                    from the start of the file (a self-extracting layout)
//   trailing-junk    2,000 bytes after the end record
//   nested-zip-last  last entry is a stored archive with its own end record
//   7z, bsdtar       made by `7z a -tzip` / `bsdtar --format zip -cf`
//   7z-commented, bsdtar-commented  the same with comments added afterwards
//   bsdtar-zip64     made by bsdtar's zip64 option: ZIP64 end records before
//                    an end record that holds the real values too; stored,
//                    its last entry an archive of its own
//   volume-set       <base>.z01 holds the entries, <base>.zip the central
//                    directory and end record
//   joined           two archives of one layout joined (`cat old new`):
//                    stored entries of the same names and sizes; beside it
//                    <base>.old and <base>.new, the two archives
//   joined-zip64     the same with every size and offset in ZIP64 records
//   joined-landing   two archives joined whose later directory offset, taken
//                    as stored, lands on a central record of the earlier
//   joined-zip64-beside  two archives of one layout joined, each with ZIP64
//                    end records before an end record holding the values too
//   empty            an end record alone: no entries (opening must fail)
// and, for the tests that name them:
//   stub-zip64-beside  a stub that the offsets do not count before an
//                    archive of joined-zip64-beside's form (<base>.old is the
//                    stub, <base>.new the archive)
//   commented-after-writing  deflated entries and a directory; the first
//                    entry's comment set once all were written
//   streamed         written to a stream that cannot seek: data descriptors,
//                    one with 8-byte sizes
//   stored-and-deflated  stored.txt (comment "café") and packed.txt deflated
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "support/process.h"
#include "support/temp_dir.h"

namespace quorbit::test {

// Every fixture of the first list that opens and lists: all but "empty".
std::vector<std::string> listable_fixtures();
// The listable fixtures that the independent checkers can read too: all but
// "volume-set", whose entries lie in a volume those tools do not join.
std::vector<std::string> verifiable_fixtures();

// Every fixture is built once per build, under the build directory; these
// copy one, with its companions.
// Fixture `name` as dir/<name>.zip; returns that path.
std::string make_fixture(const TempDir& dir, const std::string& name);
// Fixture `name` at `path` (any name, any extension).
void make_fixture_at(const std::string& path, const std::string& name);
// An archive of `count` small entries, every tenth with a comment.
void make_many_at(const std::string& path, size_t count);

// The comment listing of the archive at `path` as Python's zipfile reads it:
// names and comments from their stored bytes, invalid UTF-8 replaced.
std::string expected_listing(const std::string& path);

// Runs tests/support/fixtures.py with `args`; returns its standard output.
// One Python process serves every call of a test process.
std::string run_fixture_script(const std::vector<std::string>& args);
// The same, returning the status and error text rather than throwing when
// the command fails.
RunResult call_fixture_script(const std::vector<std::string>& args);
// The path of a program found on PATH; throws when there is none.
std::string find_program(const std::string& name);

// The last end of central directory record in `bytes`.
struct EndRecord {
  size_t pos = 0;
  uint16_t entries = 0;  // entries on this disk
  uint32_t cd_size = 0;
  uint32_t cd_offset = 0;
  uint16_t comment_length = 0;
};
EndRecord find_end_record(const std::string& bytes);

// Little-endian stores into archive bytes, for damaging them on purpose.
void put_u16(std::string& bytes, size_t pos, uint16_t value);
void put_u32(std::string& bytes, size_t pos, uint32_t value);
void put_u64(std::string& bytes, size_t pos, uint64_t value);
uint16_t get_u16(const std::string& bytes, size_t pos);
uint32_t get_u32(const std::string& bytes, size_t pos);
uint64_t get_u64(const std::string& bytes, size_t pos);

}  // namespace quorbit::test
