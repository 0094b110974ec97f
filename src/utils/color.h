// Whether output to a stream should carry ANSI colour, by the environment's
// colour conventions.
#pragma once

namespace quorbit::utils {

// Off when NO_COLOR is set and not empty; on when CLICOLOR_FORCE is set and
// not empty; off when CLICOLOR is "0"; otherwise on only when `fd` is a
// terminal and TERM is set to something other than "dumb", CLICOLOR is set,
// or CI is set.
bool color_enabled(int fd);

}  // namespace quorbit::utils
