#!/usr/bin/env bash
# Reading contents: a first backup (which hashes every byte it copies) against cp -a; sync, and
# a verification of the store against cat of the same files into /dev/null.
#
#   bench/verify_bench.sh [N ...]     (default: 100000)
#
# For each N, a tree of N small files (bench/make_tree.py --content), then a tree of 8 files of
# BIG_MB MiB each (default 64), where a copy is all bytes and no names:
#   cp+sync   cp -a SRC X; sync
#   first     tessaleaf SRC DST into an empty DST (it ends once its writes are on disk)
#   cat       cat of every file of the mirror into /dev/null (find -exec cat {} +)
#   verify    tessaleaf-restore --verify DST: reads and hashes the same files, checked against
#             the run's record
# Best of RUNS runs (default 3), caches warm for all (the machine is shared: no cache drops).
# peak is the largest resident memory (/usr/bin/time); it should not grow with N.
#
# Environment: BENCH_DIR (default /tmp/tessaleaf-verifybench, removed at the end unless KEEP=1),
# BUILD_DIR (default build/bench, a Release build), RUNS, BIG_MB.
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$repo/build/bench}
trees=${BENCH_DIR:-/tmp/tessaleaf-verifybench}
runs=${RUNS:-3}
big_mb=${BIG_MB:-64}
if [ $# -gt 0 ]; then sizes=("$@"); else sizes=(100000); fi

[ -x /usr/bin/time ] || { echo "needs /usr/bin/time (apt-get install time)" >&2; exit 1; }
if [ ! -x "$build/tessaleaf" ] || [ ! -x "$build/tessaleaf-restore" ]; then
  cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTESSALEAF_TESTS=OFF >/dev/null
  cmake --build "$build" --target tessaleaf tessaleaf-restore -j2 >/dev/null
fi

cleanup() { [ "${KEEP:-0}" = 1 ] || rm -rf "$trees"; }
trap cleanup EXIT

now() { date +%s.%N; }
ratio() { printf '%.2f' "$(echo "$1 / $2" | bc -l)"; }

# Best wall-clock seconds and its peak KiB of RUNS runs of "$@"; `prepare` runs untimed before
# each (a fresh destination).
best=0
peak=0
measure() {
  local prepare=$1
  shift
  best=0
  peak=0
  for _ in $(seq "$runs"); do
    eval "$prepare"
    sync
    local start end elapsed kib
    start=$(now)
    /usr/bin/time -f %M -o "$trees/time" "$@" >"$trees/out" 2>&1 || {
      # tessaleaf-restore --verify says 2 for damage; anything but 0 is a failed benchmark.
      echo "failed: $*" >&2
      tail -5 "$trees/out" >&2
      exit 1
    }
    end=$(now)
    elapsed=$(echo "$end - $start" | bc -l)
    kib=$(tail -1 "$trees/time")
    if [ "$best" = 0 ] || [ "$(echo "$elapsed < $best" | bc -l)" = 1 ]; then best=$elapsed; fi
    if [ "$kib" -gt "$peak" ]; then peak=$kib; fi
  done
}

row() { printf '  %-22s %8.3f s  peak %7d KiB  %s\n' "$1" "$2" "$3" "${4:-}"; }

bench_tree() {
  local label=$1 src=$2
  echo "$label"
  measure 'rm -rf "$trees/cp"' sh -c "cp -a '$src' '$trees/cp' && sync"
  local cp_s=$best
  row "cp -a; sync" "$best" "$peak"
  measure 'rm -rf "$trees/dst"; mkdir "$trees/dst"' "$build/tessaleaf" --no-progress "$src" "$trees/dst"
  row "tessaleaf, first run" "$best" "$peak" "tessaleaf/(cp;sync) $(ratio "$best" "$cp_s")"
  local mirror
  mirror=$(ls -d "$trees"/dst/latest_*)
  measure ':' sh -c "find '$mirror' -type f -exec cat {} + >/dev/null"
  local cat_s=$best
  row "cat > /dev/null" "$best" "$peak"
  measure ':' "$build/tessaleaf-restore" --verify "$trees/dst"
  row "tessaleaf --verify" "$best" "$peak" "verify/cat $(ratio "$best" "$cat_s")"
  grep '^Checked' "$trees/out" | sed 's/^/  /'
}

rm -rf "$trees"
mkdir -p "$trees"
for n in "${sizes[@]}"; do
  rm -rf "$trees/src"
  python3 "$repo/bench/make_tree.py" "$trees/src" "$n" --content
  bench_tree "$n small files" "$trees/src"
done
rm -rf "$trees/src"
mkdir -p "$trees/src"
for i in $(seq 8); do head -c $((big_mb * 1024 * 1024)) /dev/urandom >"$trees/src/big$i.bin"; done
bench_tree "8 files of $big_mb MiB" "$trees/src"
