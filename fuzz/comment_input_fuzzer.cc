// libFuzzer target; the entry function is shared with the regression test.
#include "comment_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return quorbit::fuzz::comment_input(data, size);
}
