#!/usr/bin/env bash
# Benchmarks quorbitscriven against independent peers, all built and measured
# in the same run: best wall time of RUNS runs and peak resident memory.
#
#   bench/run.sh [list|write|all]     (default: all)
#
# Environment: BUILD_DIR (default build-bench), RUNS (default 5),
# ENTRIES (default 200000), KEEP=1 keeps the work directory.
#
# Listing: a ZIP archive of ENTRIES small entries, every tenth with a
# comment, made by Python's zipfile, listed by
#   - quorbitscriven (Release build),
#   - a small C program on libzip that prints the same names and comments,
#   - a Python zipfile script that does the same.
# Targets: quorbitscriven at least 5x faster than the libzip program, and
# with a lower peak resident memory.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
mode=${1:-all}
runs=${RUNS:-5}
entries=${ENTRIES:-200000}
build_dir=${BUILD_DIR:-$root/build-bench}

case "$mode" in list | write | all) ;; *) echo "usage: $0 [list|write|all]" >&2; exit 2 ;; esac

# ------------------------------------------------------------------ set-up

install_missing() {
  local missing=()
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  [[ ${#missing[@]} -eq 0 ]] && return 0
  local sudo=()
  [[ $(id -u) -ne 0 ]] && sudo=(sudo)
  echo "Installing: ${missing[*]}" >&2
  "${sudo[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq "${missing[@]}" >&2
}

"$root/scripts/setup.sh"
install_missing gcc libzip-dev time python3 pkg-config

work=$(mktemp -d "${TMPDIR:-/tmp}/quorbit-bench-XXXXXX")
cleanup() { [[ "${KEEP:-0}" == 1 ]] && echo "kept $work" >&2 || rm -rf "$work"; }
trap cleanup EXIT

echo "Building quorbitscriven (Release) in $build_dir" >&2
cmake -S "$root" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUORBIT_TESTS=OFF >/dev/null
cmake --build "$build_dir" --target quorbitscriven >/dev/null
scriven="$build_dir/src/quorbitscriven"

echo "Building the libzip peer" >&2
# shellcheck disable=SC2046
gcc -O2 -o "$work/libzip_list" "$root/bench/libzip_list.c" $(pkg-config --cflags --libs libzip)

# ------------------------------------------------------------ measurement

# measure NAME CMD...: runs CMD `runs` times with its output thrown away,
# records the best wall time (ms) and the largest peak RSS (KiB).
declare -A best_ms peak_kib
measure() {
  local name=$1
  shift
  local best="" peak=0
  for ((i = 0; i < runs; i++)); do
    local start end ms rss
    start=$(date +%s%N)
    /usr/bin/time -v -o "$work/time.txt" "$@" >/dev/null
    end=$(date +%s%N)
    ms=$(((end - start) / 1000))
    rss=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$work/time.txt")
    [[ -z "$best" || $ms -lt $best ]] && best=$ms
    ((rss > peak)) && peak=$rss
  done
  best_ms[$name]=$best  # microseconds until printed
  peak_kib[$name]=$peak
}

ms() { awk -v us="$1" 'BEGIN { printf "%.1f", us / 1000 }'; }

row() { printf "%-28s %12s %14s\n" "$1" "$2" "$3"; }

# ratio A B: A / B with two decimals.
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'; }

verdict() { awk -v v="$1" -v t="$2" 'BEGIN { print (v >= t ? "met" : "NOT met") }'; }

# ----------------------------------------------------------------- listing

bench_list() {
  local archive="$work/many.zip"
  echo "Making an archive of $entries entries with Python's zipfile" >&2
  python3 "$root/tests/support/fixtures.py" many "$archive" "$entries"

  # Every program must print the same listing before its time counts.
  python3 "$root/tests/support/fixtures.py" listing "$archive" >"$work/expected.txt"
  "$scriven" "$archive" >"$work/ours.txt"
  "$work/libzip_list" "$archive" >"$work/libzip.txt"
  python3 "$root/bench/zipfile_list.py" "$archive" >"$work/zipfile.txt"
  for out in ours libzip zipfile; do
    cmp -s "$work/expected.txt" "$work/$out.txt" || { echo "$out: listing differs" >&2; exit 1; }
  done

  measure ours "$scriven" "$archive"
  measure libzip "$work/libzip_list" "$archive"
  measure zipfile python3 "$root/bench/zipfile_list.py" "$archive"

  echo
  echo "Listing $entries entries ($(stat -c %s "$archive") bytes), best of $runs runs"
  row "program" "wall (ms)" "peak RSS (KiB)"
  row "quorbitscriven" "$(ms "${best_ms[ours]}")" "${peak_kib[ours]}"
  row "libzip (C)" "$(ms "${best_ms[libzip]}")" "${peak_kib[libzip]}"
  row "Python zipfile" "$(ms "${best_ms[zipfile]}")" "${peak_kib[zipfile]}"
  local speed mem
  speed=$(ratio "${best_ms[libzip]}" "${best_ms[ours]}")
  mem=$(ratio "${peak_kib[libzip]}" "${peak_kib[ours]}")
  echo "speed vs libzip:  ${speed}x (target >= 5x: $(verdict "$speed" 5))"
  echo "speed vs zipfile: $(ratio "${best_ms[zipfile]}" "${best_ms[ours]}")x"
  echo "peak memory, libzip / ours: ${mem} (target > 1: $(verdict "$mem" 1.0001))"
}

# ----------------------------------------------------------------- writing

# The write benchmarks belong here, measured the same way with `measure`:
#   - rewriting a 1 GiB archive with new comments, against copy_file_range
#     plus fsync of the same file (the floor) and against a libzip program
#     that sets the same comments;
#   - rewriting the ENTRIES-entry archive of bench_list with every comment
#     changed, against the libzip program.
bench_write() {
  echo "write benchmarks: not yet written" >&2
}

case "$mode" in
  list) bench_list ;;
  write) bench_write ;;
  all) bench_list; bench_write ;;
esac
