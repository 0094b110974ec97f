// ScrivenArgs: the parsed command line of one run, and the parser that reads
// it, with the help and the usage errors it prints.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorbit::cli {

struct ScrivenArgs {
  std::optional<std::string> zipfile;    // the archive path, as the OS gave its bytes
  bool write = false;                    // -w: read new comments from stdin
  std::optional<std::string> temp_path;  // -b: directory for the temporary archive
  bool quiet = false;                    // -q: recorded only
  bool version = false;                  // -v
  bool license = false;                  // -L

  // The debug form written by the "Parsed arguments: " record.
  std::string debug() const;

  bool operator==(const ScrivenArgs&) const = default;
};

// What reading the command line came to: the record, or a text to print and
// the status to end the process with (the help, or a usage error).
struct ParseOutcome {
  std::optional<ScrivenArgs> args;  // set when the command line is valid
  std::string text;                 // the help or the usage error report
  bool to_stderr = false;           // usage errors go to standard error
  int status = 0;                   // 0 after the help, 2 after a usage error

  // The descriptor `text` goes to.
  int fd() const;
};

// Reads `argv` (argv[0] names the program) without printing anything; the
// text of a help or usage error carries ANSI styles when `color` is set, or,
// with nullopt, when the environment and the stream it goes to call for
// them.
ParseOutcome parse_args(const std::vector<std::string>& argv, std::optional<bool> color);

// Parses the process's arguments (argv[0] names the program). Prints the help
// and exits with status 0, or prints a usage error and exits with status 2;
// otherwise returns the record. Colour follows the environment and whether
// the stream written to is a terminal.
ScrivenArgs parse_args_note(const std::vector<std::string>& argv);

// The Jaro similarity of two texts, from 0 (nothing in common) to 1 (equal).
double jaro_similarity(std::u32string_view a, std::u32string_view b);

}  // namespace quorbit::cli
