// libFuzzer target; the entry function is shared with the regression test.
#include "log_filter.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return quorbit::fuzz::log_filter(data, size);
}
