// libFuzzer target; the entry function is shared with the regression test.
#include "open_archive.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return quorbit::fuzz::open_archive(data, size);
}
