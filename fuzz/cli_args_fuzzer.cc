// libFuzzer target; the entry function is shared with the regression test.
#include "cli_args.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return quorbit::fuzz::cli_args(data, size);
}
