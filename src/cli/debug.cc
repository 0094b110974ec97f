// Debug forms of the argument record and of the paths it holds.
#include "cli/args.h"
#include "utils/debug_str.h"

namespace quorbit::cli {

namespace {

// An absent path reads None, and a present one reads Some(...) around its debug_path form.
void append_path(std::string& out, const std::optional<std::string>& path) {
  if (!path) {
    out += "None";
    return;
  }
  out += "Some(";
  out += utils::debug_path(*path);
  out += ')';
}

// Booleans appear as the lowercase words true and false.
const char* flag(bool value) { return value ? "true" : "false"; }

}  // namespace

// Fields appear in declaration order, separated by ", ". For example, -w alone starts with
// "ScrivenArgs { zipfile: None, write: true, temp_path: None".
std::string ScrivenArgs::debug() const {
  std::string out = "ScrivenArgs { zipfile: ";
  append_path(out, zipfile);
  out += ", write: ";
  out += flag(write);
  out += ", temp_path: ";
  append_path(out, temp_path);
  out += ", quiet: ";
  out += flag(quiet);
  out += ", version: ";
  out += flag(version);
  out += ", license: ";
  out += flag(license);
  out += " }";
  return out;
}

}  // namespace quorbit::cli
