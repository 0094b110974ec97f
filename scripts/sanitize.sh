#!/usr/bin/env bash
# Builds a separate copy with AddressSanitizer and UndefinedBehaviorSanitizer
# (g++) and runs the whole test suite in it; any sanitizer report fails the
# test that caused it. Extra arguments go to ctest. Builds in build-sanitize/
# (or $BUILD_DIR); $CMAKE_BUILD_PARALLEL_LEVEL and $CTEST_PARALLEL_LEVEL cap
# the jobs of the build and of the tests (default: one per core).
#
# g++ 12 warns falsely (-Wmaybe-uninitialized) inside std::regex when the
# sanitizers are on, so that one warning is silenced in this build; every
# other warning still stops it.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build-sanitize}
"$root/scripts/setup.sh" --tests

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=${BUILD_TYPE:-RelWithDebInfo} \
  -DQUORBIT_SANITIZE=ON -DQUORBIT_WERROR=ON -DCMAKE_CXX_FLAGS="-Wno-maybe-uninitialized" >/dev/null
cmake --build "$build" -j "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0:strict_string_checks=1:detect_stack_use_after_return=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
ctest --test-dir "$build" --output-on-failure -j "${CTEST_PARALLEL_LEVEL:-$(nproc)}" "$@"
