// ScrivenArgs: the parsed command line of one run.
#pragma once

#include <optional>
#include <string>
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
};

// Parses the process's arguments (argv[0] names the program). Prints the help
// and exits with status 0, or prints a usage error and exits with status 2;
// otherwise returns the record.
ScrivenArgs parse_args_note(const std::vector<std::string>& argv);

}  // namespace quorbit::cli
