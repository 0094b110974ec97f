// One run of the comment editor: logger set-up, command line, version and
// licence, the archive checks, then listing or writing.
#pragma once

#include <string>
#include <vector>

#include "error/error.h"
#include "platform/interrupt.h"

namespace quorbit::scriven {

// `argv` is the process's argument list, argv[0] naming the program;
// `once_renamed` is what becomes of the signals once a rewritten archive is
// in place (platform/interrupt.h).
error::Result<void> main(const std::vector<std::string>& argv,
                         platform::OnceDisarmed once_renamed);

// "QuorbitScriven 1.0.0 (<toolchain note>)\n".
std::string version_banner();

// The licence text; its first line also heads the help.
extern const char* const kLicenseText;

}  // namespace quorbit::scriven
