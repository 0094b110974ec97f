// The signal code as it is built on an architecture whose raw kernel calls
// it does not use: compiled with the test build (warnings as errors), so a
// helper left outside the architecture guard breaks the build here too.
#include "platform/interrupt.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>

#undef __x86_64__
#undef __aarch64__

#include "platform/interrupt.cc"
