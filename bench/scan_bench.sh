#!/usr/bin/env bash
# Scanning and comparison against the file system's own floor, on generated trees.
#
#   bench/scan_bench.sh [N ...]        (default: 10000 100000 1000000)
#
# For each N, two equal trees of N files across N/10 folders (bench/make_tree.py) are scanned
# and compared by bench/scan_bench.cpp; the floor is `find SRC DST -printf '%s %T@\n'` on the
# same trees, with a warm cache for both. Best of RUNS runs each. Then the first-run case:
# the largest tree against an empty mirror and the reverse (every folder one-sided).
#
# Environment: BENCH_DIR (trees; default /tmp/tessaleaf-bench, reused between runs),
# BUILD_DIR (default build/bench, a Release build), RUNS (default 3), CLEAN=1 deletes the trees
# at the end.
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$repo/build/bench}
trees=${BENCH_DIR:-/tmp/tessaleaf-bench}
runs=${RUNS:-3}
if [ $# -gt 0 ]; then sizes=("$@"); else sizes=(10000 100000 1000000); fi

cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTESSALEAF_TESTS=OFF >/dev/null
cmake --build "$build" --target scan_bench -j2 >/dev/null
driver=$build/bench/scan_bench

make_trees() {
  local n=$1 dir=$trees/$1
  [ -e "$dir/.complete" ] && return
  rm -rf "$dir"
  mkdir -p "$dir/empty"
  echo "generating $n files twice in $dir ..." >&2
  python3 "$repo/bench/make_tree.py" "$dir/src" "$n"
  python3 "$repo/bench/make_tree.py" "$dir/dst" "$n"
  touch "$dir/.complete"
}

now() { date +%s.%N; }

# Best elapsed seconds of `runs` runs of find.
find_floor() {
  local best="" start end t
  find "$1" "$2" -printf '%s %T@\n' >/dev/null  # warm the cache
  for _ in $(seq "$runs"); do
    start=$(now); find "$1" "$2" -printf '%s %T@\n' >/dev/null; end=$(now)
    t=$(echo "$end - $start" | bc -l)
    if [ -z "$best" ] || [ "$(echo "$t < $best" | bc -l)" = 1 ]; then best=$t; fi
  done
  echo "$best"
}

field() { sed -n "s/.* $1=\([^ ]*\).*/\1/p; s/^$1=\([^ ]*\).*/\1/p" <<<"$2" | head -1; }

# The driver's output line of the run with the smallest total time.
best_driver() {
  local best="" line
  "$driver" "$1" "$2" >/dev/null  # warm the cache
  for _ in $(seq "$runs"); do
    line=$("$driver" "$1" "$2")
    if [ -z "$best" ] || [ "$(echo "$(field total_s "$line") < $(field total_s "$best")" | bc -l)" = 1 ]; then
      best=$line
    fi
  done
  echo "$best"
}

printf '%-9s %9s %9s %9s %9s %7s %9s %10s %10s\n' N folders find_s ours_s compare_s ratio peak_MiB B/file B/file_net
previous_n="" previous_total=""
for n in "${sizes[@]}"; do
  make_trees "$n"
  src=$trees/$n/src dst=$trees/$n/dst
  floor=$(find_floor "$src" "$dst")
  line=$(best_driver "$src" "$dst")
  total=$(field total_s "$line")
  peak=$(field peak_kib "$line")
  start=$(field start_kib "$line")
  [ "$(field differences "$line")" = 0 ] || echo "unexpected differences: $line" >&2
  printf '%-9s %9s %9.3f %9.3f %9.4f %7.2f %9.1f %10.0f %10.0f\n' "$n" \
    "$(field source_folders "$line")" "$floor" "$total" "$(field compare_s "$line")" \
    "$(echo "$total / $floor" | bc -l)" "$(echo "$peak / 1024" | bc -l)" \
    "$(echo "$peak * 1024 / $n" | bc -l)" "$(echo "($peak - $start) * 1024 / $n" | bc -l)"
  if [ -n "$previous_total" ]; then
    echo "   growth x$(echo "$n / $previous_n" | bc) files: time x$(printf '%.2f' "$(echo "$total / $previous_total" | bc -l)")"
  fi
  previous_n=$n previous_total=$total
done
echo "(B/file: peak resident memory over N, both snapshots together; _net: less the memory before the scans)"

largest=${sizes[-1]}
echo
echo "first run, every folder one-sided ($largest files):"
for pair in "src empty" "empty dst"; do
  set -- $pair
  line=$(best_driver "$trees/$largest/$1" "$trees/$largest/$2")
  echo "  $1 vs $2: folders $(field source_folders "$line")/$(field destination_folders "$line")," \
    "differences $(field differences "$line"), compare $(field compare_s "$line") s," \
    "total $(field total_s "$line") s"
done

if [ "${CLEAN:-0}" = 1 ]; then rm -rf "$trees"; fi
