#include "utils/log/log.h"

// Placeholder until the logger lands: nothing is installed, nothing passes.
namespace quorbit::log {

Level max_level() { return Level::Off; }

void dispatch(Level, std::string_view, const char*, uint32_t, std::string (*)(const void*),
              const void*) {}

}  // namespace quorbit::log
