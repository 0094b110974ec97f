#include "utils/log/setup.h"

namespace quorbit::log {

void init_from_env() {}

}  // namespace quorbit::log
