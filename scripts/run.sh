#!/usr/bin/env bash
# Sets up, builds and runs quorbitscriven with the given arguments; with none,
# lists the comments of the sample archive.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
BUILD_DIR=${BUILD_DIR:-$root/build} "$root/scripts/build.sh" -DQUORBIT_TESTS=OFF >&2
build=${BUILD_DIR:-$root/build}
if [[ $# -eq 0 ]]; then
  set -- "$root/samples/sample.zip"
fi
exec "$build/src/quorbitscriven" "$@"
