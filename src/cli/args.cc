#include "cli/args.h"

// Placeholder until the parser lands.
namespace quorbit::cli {

std::string ScrivenArgs::debug() const { return "ScrivenArgs"; }

ScrivenArgs parse_args_note(const std::vector<std::string>& argv) {
  ScrivenArgs args;
  for (size_t i = 1; i < argv.size(); ++i) {
    if (argv[i] == "-w") args.write = true;
    else if (argv[i] == "-v") args.version = true;
    else if (argv[i] == "-L") args.license = true;
    else args.zipfile = argv[i];
  }
  return args;
}

}  // namespace quorbit::cli
