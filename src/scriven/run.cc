#include "scriven/run.h"

#include <unistd.h>

#include "cli/args.h"
#include "error/scriven_error.h"
#include "platform/file.h"
#include "platform/output.h"
#include "scriven/input.h"
#include "scriven/list.h"
#include "scriven/rewrite.h"
#include "utils/log/log.h"
#include "utils/log/setup.h"
#include "utils/text.h"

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
  QUORBIT_TRY_ASSIGN(CommentMap comment_map, read_comment_map());
  return rewrite_archive(path, args.temp_path, comment_map, once_renamed);
}

}  // namespace quorbit::scriven
