/*
 * Runs up to three outside readers over one archive and gathers their verdicts into one
 * ArchiveCheck: `7z t`, the checker script's zipfile pass, and a bsdtar stream read. Each reader's
 * result goes through note, which clears ok and appends that reader's output on refusal, so
 * message collects every refusal and not just the first. The zipfile pass prints one line per
 * item, which is parsed into the archive comment and the entry fields. Names, comments and
 * passwords cross the text channel as hex, so any byte survives. local_records uses the same hex
 * convention for a separate script command.
 */
#include "support/check_archive.h"

#include <sstream>
#include <stdexcept>

#include "support/archives.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace quorbit::test {

namespace {

// Splits text into lines and each line into whitespace-separated fields, so an empty line gives an
// empty row that callers must skip or reject by size; "archive 6869\n" gives one row {"archive",
// "6869"}.
std::vector<std::vector<std::string>> split_lines(const std::string& text) {
  std::vector<std::vector<std::string>> rows;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::vector<std::string> row;
    std::string field;
    while (fields >> field) row.push_back(field);
    rows.push_back(std::move(row));
  }
  return rows;
}

// Appends the outcome of one reader to the check; true when it accepted.
bool note(ArchiveCheck& check, const std::string& reader, const RunResult& r) {
  // Only status 0 counts as acceptance; any other value, including the -1 that check_archive sets
  // for a 7z warning, is recorded as a refusal.
  if (r.status == 0) return true;
  check.ok = false;
  check.message += reader + " refused the archive (status " + std::to_string(r.status) +
                   "):\n" + r.out + r.err + "\n";
  return false;
}

}  // namespace

// Decodes each pair of digits into one byte, so "6869" gives "hi"; "-" gives no bytes, which lets
// the script print an empty field that still splits as one token. Text of odd length throws.
std::string from_hex(const std::string& hex) {
  if (hex == "-") return "";
  if (hex.size() % 2 != 0) throw std::runtime_error("odd hex text: " + hex);
  std::string out(hex.size() / 2, '\0');
  for (size_t i = 0; i < out.size(); ++i)
    out[i] = static_cast<char>(std::stoi(hex.substr(2 * i, 2), nullptr, 16));
  return out;
}

// Each byte becomes two lowercase digits, high nibble first (0xA7 gives "a7"); an empty input
// gives "", and callers pass "-" themselves for an absent value.
std::string to_hex(const std::string& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

ArchiveCheck check_archive(const std::string& path, const CheckOptions& options) {
  ArchiveCheck check;
  check.ok = true;

  // 7z is given a password even for plain archives, so that it never asks.
  static const std::string seven_zip = find_program("7z");
  // A volume set is tested by 7z even when seven_zip is false, and the function returns straight
  // after, because no other reader takes such archives.
  if (options.seven_zip || options.volume_set) {
    RunResult seven =
        run_program({seven_zip, "t", "-bd", "-p" + options.password.value_or("-"), path});
    // With no_7z_warnings, a passing run still becomes a refusal (status -1) when its output lacks
    // "Everything is Ok" or contains "WARNING" or "Error".
    if (options.no_7z_warnings && seven.status == 0 &&
        (seven.out.find("Everything is Ok") == std::string::npos ||
         seven.out.find("WARNING") != std::string::npos ||
         seven.out.find("Error") != std::string::npos))
      seven.status = -1;
    note(check, "7z t", seven);
  }
  if (options.volume_set) return check;

  // The directory lives until check_archive returns, so entry files can be read after the script
  // exits; it is removed then.
  std::optional<TempDir> data_dir;
  if (options.with_data) data_dir.emplace();
  // Arguments: archive path, password as hex or "-", and the data directory or "-".
  RunResult zipfile = call_fixture_script({"check", path,
                                           options.password ? to_hex(*options.password) : "-",
                                           data_dir ? data_dir->path() : "-"});
  // Output is parsed only when the script accepted, so a refusal leaves entries and
  // archive_comment empty.
  if (note(check, "zipfile", zipfile)) {
    for (const auto& row : split_lines(zipfile.out)) {
      if (row.size() == 2 && row[0] == "archive") {
        check.archive_comment = from_hex(row[1]);
      } else if (row.size() == 6) {
        CheckedEntry e{.name = from_hex(row[1]),
                       .comment = from_hex(row[2]),
                       .crc = static_cast<uint32_t>(std::stoul(row[0])),
                       .method = static_cast<uint16_t>(std::stoul(row[3])),
                       .compressed_size = std::stoull(row[4]),
                       .flags = static_cast<uint16_t>(std::stoul(row[5]))};
        // Entry k's content is read from a file named by its decimal index; entries.size() before
        // the push_back is that index, 0 for the first.
        if (data_dir) e.data = read_file(data_dir->file(std::to_string(check.entries.size())));
        check.entries.push_back(std::move(e));
      }
    }
  }

  if (!options.streaming) return check;
  // bsdtar reads the archive through a pipe, as a stream: entries are found
  // from their local headers alone, and nothing can be sought.
  static const std::string bsdtar = find_program("bsdtar");
  std::vector<std::string> argv = {bsdtar, "-xOf", "-"};
  if (options.password) argv.insert(argv.end(), {"--passphrase", *options.password});
  RunResult streamed;
  try {
    // The archive's bytes go in as standard input. A runtime_error from run_program, such as a
    // failed pipe or fork, becomes a refusal carrying the error text.
    streamed = run_program(argv, {.input = read_file(path)});
  } catch (const std::runtime_error& e) {
    streamed = {.status = 1, .err = e.what()};
  }
  // Cleared so that a refusal message holds only stderr and not every extracted byte.
  streamed.out.clear();  // the entries' contents
  note(check, "bsdtar -xOf -", streamed);
  return check;
}

// Each line must have exactly three hex fields (header, data, trailer); any other shape, an empty
// line included, throws.
std::vector<LocalRecord> local_records(const std::string& path) {
  std::vector<LocalRecord> records;
  for (const auto& row : split_lines(run_fixture_script({"local-records", path}))) {
    if (row.size() != 3) throw std::runtime_error("unexpected local-records line");
    records.push_back({from_hex(row[0]), from_hex(row[1]), from_hex(row[2])});
  }
  return records;
}

}  // namespace quorbit::test
