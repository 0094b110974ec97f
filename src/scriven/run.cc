#include "scriven/run.h"

#include <unistd.h>

#include "cli/args.h"
#include "error/scriven_error.h"
#include "platform/file.h"
#include "platform/output.h"
#include "scriven/input.h"
#include "scriven/list.h"
#include "scriven/plan.h"
#include "scriven/rewrite.h"
#include "utils/log/log.h"
#include "utils/log/setup.h"
#include "utils/text.h"
#include "zip/archive.h"

namespace quorbit::scriven {

namespace {

constexpr const char* kTarget = "quorbit::scriven";

using error::Error;
using error::Result;
using error::ScrivenError;

Result<void> print(std::string_view text) {
  platform::Output out(STDOUT_FILENO, text.size());
  QUORBIT_TRY(out.write(text));
  return out.flush();
}

// The error for input that was refused (`refused`): the archive's own
// refusal when its names cannot all be listed, since then its listing fed
// back reads as malformed input (a name line without a name, a marker line
// where a name should be), and every rewrite of it is refused anyway; that
// refusal names the entry. Otherwise, or when the archive does not open,
// the input's error.
Error refusal_of_input(const std::string& path, Error refused) {
  auto archive = zip::ZipArchive::open(path);
  if (!archive) return refused;
  if (auto names = check_name_lines(*archive); !names) return std::move(names.error());
  return refused;
}

}  // namespace

std::string version_banner() {
  return "QuorbitScriven 1.0.0 (built with " QUORBIT_COMPILER_NOTE ")\n";
}

Result<void> main(const std::vector<std::string>& argv, platform::OnceDisarmed once_renamed) {
  log::init_from_env();
  cli::ScrivenArgs args = cli::parse_args_note(argv);
  LOG_DEBUG(kTarget, "Parsed arguments: ", args.debug());

  if (args.version) return print(version_banner());
  if (args.license) return print(kLicenseText);
  if (!args.zipfile) {
    LOG_ERROR(kTarget, "Zip file not specified!");
    return std::unexpected(Error(ScrivenError::invalid_arguments("need to specify zip file")));
  }
  const std::string& path = *args.zipfile;
  if (!platform::stat_path(path)) {
    std::string shown = utils::utf8_lossy(path);
    LOG_ERROR(kTarget, "Zip file not found: ", shown);
    return std::unexpected(Error(ScrivenError::archive_not_found(shown)));
  }
  if (!args.write) return list_comments(path);
  // The whole input is read and parsed before the archive is opened.
  auto comment_map = read_comment_map();
  if (!comment_map) return std::unexpected(refusal_of_input(path, std::move(comment_map.error())));
  return rewrite_archive(path, args.temp_path, *comment_map, once_renamed);
}

}  // namespace quorbit::scriven
