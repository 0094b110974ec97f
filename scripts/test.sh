#!/usr/bin/env bash
# Sets up, builds with warnings as errors and runs the test suite. Arguments go
# to ctest, so `scripts/test.sh -R WriteComments` runs only the tests whose
# names match; options for cmake go in $CMAKE_ARGS (split at blanks). Builds in
# build-test/ (or $BUILD_DIR); $CMAKE_BUILD_PARALLEL_LEVEL and
# $CTEST_PARALLEL_LEVEL cap the jobs of the build and of the tests (default:
# one per core).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh" --tests
export BUILD_DIR=${BUILD_DIR:-$root/build-test}
read -r -a cmake_args <<<"${CMAKE_ARGS:-}"
"$root/scripts/build.sh" -DQUORBIT_WERROR=ON "${cmake_args[@]}"
ctest --test-dir "$BUILD_DIR" --output-on-failure -j "${CTEST_PARALLEL_LEVEL:-$(nproc)}" "$@"
