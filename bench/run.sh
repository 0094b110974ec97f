#!/usr/bin/env bash
# Benchmarks quorbitscriven against independent peers, all built and measured
# in the same run: best wall time of RUNS runs and peak resident memory.
#
#   bench/run.sh [list|write|index|all]     (default: all)
#
# Environment: BUILD_DIR (default build-bench), RUNS (default 5),
# ENTRIES (default 200000; 1000000 for index), KEEP=1 keeps the work
# directory.
#
# Listing: a ZIP archive of ENTRIES small entries, every tenth with a
# comment, made by Python's zipfile, listed by
#   - quorbitscriven (Release build),
#   - a small C program on libzip that prints the same names and comments,
#   - a Python zipfile script that does the same.
# Targets: quorbitscriven at least 5x faster than the libzip program, and
# with a lower peak resident memory.
#
# Rewriting (WRITE_RUNS runs each, default 3, every run after `sync` and
# with every comment changed; an edited listing on standard input):
#   - a 1 GiB archive of 64 stored 16 MiB entries: quorbitscriven -w, the
#     libzip program bench/libzip_rewrite.c, and the floor: bench/copy_fsync.c,
#     a copy_file_range copy of the archive flushed with fsync;
#   - the ENTRIES-entry archive: quorbitscriven -w and the libzip program.
# Targets: the 1 GiB rewrite within 1.25x the floor, faster than libzip, with
# a peak resident memory under 32 MiB; the ENTRIES-entry rewrite at least 4x
# faster than libzip. A table of PASS/FAIL per target ends the output.
#
# The name index (bench/name_index.cc, each run in a fresh process): the
# comment map's open-addressed index and std::unordered_map in its place,
# each taking ENTRIES names at once, finding them all in a shuffled order
# and being released; and the reading of an edited listing of ENTRIES
# entries, which builds the index. Figures only, no target.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
mode=${1:-all}
runs=${RUNS:-5}
entries=${ENTRIES:-200000}
build_dir=${BUILD_DIR:-$root/build-bench}

case "$mode" in list | write | index | all) ;; *) echo "usage: $0 [list|write|index|all]" >&2; exit 2 ;; esac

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
  target "listing: libzip / ours >= 5" "$speed" ge 5
  target "listing: libzip peak RSS / ours > 1" "$mem" gt 1
}

# ----------------------------------------------------------------- writing

# measure_write NAME EDIT_A EDIT_B CMD...: like `measure`, with standard
# input taken from EDIT_A and EDIT_B in turn, so every run changes every
# comment (a run that changed nothing would let a peer skip its rewrite).
# Before each run, untimed: `before_run` (when set) and `sync`, so no run
# pays for another's dirty pages.
before_run=""
measure_write() {
  local name=$1 edit_a=$2 edit_b=$3
  shift 3
  local best="" peak=0
  for ((i = 0; i < write_runs; i++)); do
    local input=$edit_a start end us rss
    ((i % 2 == 1)) && input=$edit_b
    [[ -n "$before_run" ]] && "$before_run"
    sync
    start=$(date +%s%N)
    /usr/bin/time -v -o "$work/time.txt" "$@" <"$input" >/dev/null
    end=$(date +%s%N)
    us=$(((end - start) / 1000))
    rss=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$work/time.txt")
    [[ -z "$best" || $us -lt $best ]] && best=$us
    ((rss > peak)) && peak=$rss
  done
  best_ms[$name]=$best
  peak_kib[$name]=$peak
  # The input of the last run, which the archive must now list.
  last_edit[$name]=$input
}

remove_copy() { rm -f "$work/copy.zip"; }

# check_listing NAME ARCHIVE: the archive lists the comments of the last
# edit that NAME applied.
check_listing() {
  "$scriven" "$2" >"$work/check.txt"
  cmp -s "$work/check.txt" "${last_edit[$1]}" || { echo "$1: rewritten archive lists wrong comments" >&2; exit 1; }
}

# rewrite_set LABEL ARCHIVE: times our rewrite and the libzip program's on
# copies of ARCHIVE, each with every comment changed.
rewrite_set() {
  local label=$1 archive=$2
  "$scriven" "$archive" >"$work/$label.listing"
  python3 "$root/bench/edit_listing.py" A <"$work/$label.listing" >"$work/$label.a"
  python3 "$root/bench/edit_listing.py" B <"$work/$label.listing" >"$work/$label.b"
  cp --reflink=never "$archive" "$work/$label-ours.zip"
  cp --reflink=never "$archive" "$work/$label-libzip.zip"

  measure_write "$label-ours" "$work/$label.a" "$work/$label.b" "$scriven" -w "$work/$label-ours.zip"
  measure_write "$label-libzip" "$work/$label.a" "$work/$label.b" "$work/libzip_rewrite" "$work/$label-libzip.zip"
  check_listing "$label-ours" "$work/$label-ours.zip"
  check_listing "$label-libzip" "$work/$label-libzip.zip"
  rm -f "$work/$label-ours.zip" "$work/$label-libzip.zip"
}

bench_write() {
  write_runs=${WRITE_RUNS:-3}
  declare -gA last_edit
  # shellcheck disable=SC2046
  gcc -O2 -o "$work/libzip_rewrite" "$root/bench/libzip_rewrite.c" $(pkg-config --cflags --libs libzip)
  gcc -O2 -o "$work/copy_fsync" "$root/bench/copy_fsync.c"

  # 1 GiB: 64 stored entries of 16 MiB each.
  local big="$work/big.zip"
  echo "Making a 1 GiB archive with Python's zipfile" >&2
  python3 - "$big" <<'PY'
import os, sys, zipfile
block = os.urandom(16 << 20)
with zipfile.ZipFile(sys.argv[1], "w", zipfile.ZIP_STORED, allowZip64=True) as zf:
    for i in range(64):
        zf.writestr(zipfile.ZipInfo("part%02d.bin" % i), i.to_bytes(8, "little") + block[8:])
    zf.comment = b"sixty-four parts"
PY
  echo "Timing rewrites of the 1 GiB archive ($write_runs runs each)" >&2
  before_run=remove_copy
  measure_write copy /dev/null /dev/null "$work/copy_fsync" "$big" "$work/copy.zip"
  before_run=""
  remove_copy
  rewrite_set big "$big"
  rm -f "$big"

  local many="$work/many.zip"
  if [[ ! -f "$many" ]]; then
    echo "Making an archive of $entries entries with Python's zipfile" >&2
    python3 "$root/tests/support/fixtures.py" many "$many" "$entries"
  fi
  echo "Timing rewrites of the $entries-entry archive ($write_runs runs each)" >&2
  rewrite_set many "$many"

  echo
  echo "Rewriting with every comment changed, best of $write_runs runs (each after sync)"
  row "program" "wall (ms)" "peak RSS (KiB)"
  row "1 GiB: copy_file_range+fsync" "$(ms "${best_ms[copy]}")" "${peak_kib[copy]}"
  row "1 GiB: quorbitscriven -w" "$(ms "${best_ms[big-ours]}")" "${peak_kib[big-ours]}"
  row "1 GiB: libzip (C)" "$(ms "${best_ms[big-libzip]}")" "${peak_kib[big-libzip]}"
  row "$entries entries: ours" "$(ms "${best_ms[many-ours]}")" "${peak_kib[many-ours]}"
  row "$entries entries: libzip" "$(ms "${best_ms[many-libzip]}")" "${peak_kib[many-libzip]}"
  echo "(quorbitscriven flushes the new archive to storage before renaming it; libzip does not.)"

  target "1 GiB rewrite / (copy+fsync) <= 1.25" \
    "$(ratio "${best_ms[big-ours]}" "${best_ms[copy]}")" le 1.25
  target "1 GiB: libzip / ours > 1" \
    "$(ratio "${best_ms[big-libzip]}" "${best_ms[big-ours]}")" gt 1
  target "$entries entries: libzip / ours >= 4" \
    "$(ratio "${best_ms[many-libzip]}" "${best_ms[many-ours]}")" ge 4
  target "1 GiB: our peak RSS < 32768 KiB" "${peak_kib[big-ours]}" lt 32768
}

# ------------------------------------------------------------- name index

bench_index() {
  local count=${ENTRIES:-1000000} lib="$build_dir/src"
  g++ -O2 -std=c++23 -I "$root/src" -o "$work/name_index" "$root/bench/name_index.cc" \
    "$lib/libquorbit_scriven.a" "$lib/libquorbit_log.a" "$lib/libquorbit_platform.a" \
    "$lib/libquorbit_error.a" "$lib/libquorbit_utils.a" $(pkg-config --libs re2)
  echo
  echo "Name index, $count names, best of $runs runs each in a fresh process (ms)"
  printf "%-30s %10s %10s %10s\n" "index" "insert" "find all" "release"
  local variant
  for variant in ours standard read; do
    local best_insert="" best_find="" best_release=""
    for ((i = 0; i < runs; i++)); do
      local insert find release
      read -r insert find release < <("$work/name_index" "$count" "$variant")
      best_insert=$(awk -v a="$insert" -v b="$best_insert" 'BEGIN { print (b == "" || a < b) ? a : b }')
      best_find=$(awk -v a="$find" -v b="$best_find" 'BEGIN { print (b == "" || a < b) ? a : b }')
      best_release=$(awk -v a="$release" -v b="$best_release" 'BEGIN { print (b == "" || a < b) ? a : b }')
    done
    case $variant in
      ours) printf "%-30s %10s %10s %10s\n" "comment map (open addressing)" "$best_insert" "$best_find" "$best_release" ;;
      standard) printf "%-30s %10s %10s %10s\n" "std::unordered_map" "$best_insert" "$best_find" "$best_release" ;;
      read) echo "reading a listing of $count entries: $best_insert ms, its map released in $best_release ms" ;;
    esac
  done
}

# target TEXT VALUE OP LIMIT: records a target and whether VALUE meets it.
targets=()
target() {
  local verdict
  verdict=$(awk -v v="$2" -v l="$4" -v op="$3" 'BEGIN {
    ok = (op == "ge" ? v >= l : op == "gt" ? v > l : op == "le" ? v <= l : v < l)
    print (ok ? "PASS" : "FAIL") }')
  targets+=("$(printf "%-44s %12s  %s" "$1" "$2" "$verdict")")
}

print_targets() {
  [[ ${#targets[@]} -eq 0 ]] && return 0
  echo
  printf "%-44s %12s  %s\n" "target" "measured" "result"
  printf "%s\n" "${targets[@]}"
  echo "load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
}

echo "load average at the start: $(cut -d' ' -f1-3 /proc/loadavg)" >&2
case "$mode" in
  list) bench_list ;;
  write) bench_write ;;
  index) bench_index ;;
  all) bench_list; bench_write; bench_index ;;
esac
print_targets
