// Installs the process's logger from RUST_LOG and RUST_LOG_STYLE.
#pragma once

namespace quorbit::log {

// Reads the environment, installs the logger and sets the maximum level.
// Called once, before anything logs.
void init_from_env();

}  // namespace quorbit::log
