#!/usr/bin/env bash
# The pool of copy workers (--threads) against one copy at a time, and against its floors.
#
#   bench/copy_pool_bench.sh
#
# Prints, with the load average beside each figure (other work on the machine slows it):
#   delayed   a first backup of DELAY_FILES (default 2,000) files of 16 KB in folders of 100,
#             to a destination where every openat waits 2 ms (strace -f delay injection, which
#             delays each thread on its own): seconds, and the ratio to the sum of those waits
#             (openat calls of the run, counted by a run under strace -c, times 2 ms), for
#             --threads 1 and for the default. Target: the default at most 0.35.
#   first     a first backup of a larger tree (bench/make_tree.py --content, TREE_FILES files,
#             default 50,000, plus 20 files of 8 MB) against cp -a SRC X; sync, best of RUNS.
#             Target: the default at most 1.0x.
#   same      a run with nothing changed, --threads 1 against the default (no slower).
#   changes   a run after 10% of the files changed, --threads 1 against the default, twice.
# With COLD=1 (root) the file cache is dropped before every timed command of `first`. Every run
# ends with a sync of the destination's file system, which waits for whatever else the machine
# wrote there: compare figures taken at a low load.
#
# Environment: BENCH_DIR (default /tmp/tessaleaf-poolbench, deleted at the end unless KEEP=1),
# BUILD_DIR (default build/bench), RUNS (default 3), TESSALEAF (a built program to measure).
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$repo/build/bench}
trees=${BENCH_DIR:-/tmp/tessaleaf-poolbench}
runs=${RUNS:-3}
delay_files=${DELAY_FILES:-2000}
tree_files=${TREE_FILES:-50000}
command -v strace >/dev/null || { echo "needs strace" >&2; exit 1; }
command -v bc >/dev/null || { echo "needs bc" >&2; exit 1; }
if [ -n "${TESSALEAF:-}" ]; then
  tessaleaf=$TESSALEAF
else
  cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTESSALEAF_TESTS=OFF >/dev/null
  cmake --build "$build" --target tessaleaf -j4 >/dev/null
  tessaleaf=$build/tessaleaf
fi

cleanup() { [ "${KEEP:-0}" = 1 ] || rm -rf "$trees"; }
trap cleanup EXIT
rm -rf "$trees"
mkdir -p "$trees"

load() { cut -d' ' -f1-3 /proc/loadavg; }
now() { date +%s.%N; }
ratio() { echo "scale=3; $1 / $2" | bc; }
drop_cache() {
  if [ "${COLD:-0}" = 1 ]; then
    sync
    echo 3 >/proc/sys/vm/drop_caches
  fi
}
# Seconds of one command, its output dropped.
seconds() {
  local start end
  start=$(now)
  "$@" >/dev/null 2>&1 || true
  end=$(now)
  echo "$end - $start" | bc
}
# The best of `runs` runs of a command that writes into $trees/x, emptied before each.
best() {
  local best="" t
  for _ in $(seq "$runs"); do
    rm -rf "$trees/x"
    mkdir -p "$trees/x"
    drop_cache
    t=$(seconds "$@")
    if [ -z "$best" ] || [ "$(echo "$t < $best" | bc)" = 1 ]; then best=$t; fi
  done
  echo "$best"
}
# The option for a --threads figure: none for the default.
threads_option() { [ "$1" = default ] || echo "--threads $1"; }

# --- delayed: every openat waits 2 ms ----------------------------------------------------------
python3 - "$trees/small" "$delay_files" <<'PY'
import os, sys
root, count = sys.argv[1], int(sys.argv[2])
block = bytes((k * 131 + (k >> 8) * 17) & 0xFF for k in range(16384))
for i in range(count):
    folder = os.path.join(root, "d%d" % (i // 100))
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "f%d.bin" % i), "wb") as f:
        f.write(block[i % 97:] + block[:i % 97])
PY
echo "delayed: $delay_files files of 16 KB, every openat waiting 2 ms (load $(load))"
for threads in 1 default; do
  # shellcheck disable=SC2046
  rm -rf "$trees/x" && mkdir -p "$trees/x"
  strace -f -c -o "$trees/count.txt" -e trace=openat \
    "$tessaleaf" --no-progress $(threads_option "$threads") "$trees/small" "$trees/x" \
    >/dev/null 2>&1 || true
  calls=$(awk '$NF == "openat" { print $4 }' "$trees/count.txt")
  waits=$(echo "$calls * 0.002" | bc)
  rm -rf "$trees/x" && mkdir -p "$trees/x"
  t=$(seconds strace -f -o /dev/null -e trace=openat -e inject=openat:delay_enter=2000 \
    "$tessaleaf" --no-progress $(threads_option "$threads") "$trees/small" "$trees/x")
  printf '  --threads %-8s %6.2f s  %5d openat, %6.2f s of waits  ratio %s  (load %s)\n' \
    "$threads" "$t" "$calls" "$waits" "$(ratio "$t" "$waits")" "$(load)"
done

# --- first: a larger tree against cp -a; sync ----------------------------------------------------
python3 "$repo/bench/make_tree.py" "$trees/src" "$tree_files" --content
mkdir -p "$trees/src/large"
for i in $(seq 20); do head -c $((8 << 20)) /dev/urandom >"$trees/src/large/l$i.bin"; done
echo "first: $tree_files small files and 20 of 8 MB, best of $runs (load $(load))"
cp_sync=$(best sh -c "cp -a '$trees/src' '$trees/x/' && sync")
printf '  cp -a; sync        %6.2f s  (load %s)\n' "$cp_sync" "$(load)"
for threads in 1 default; do
  # shellcheck disable=SC2046
  t=$(best "$tessaleaf" --no-progress $(threads_option "$threads") "$trees/src" "$trees/x")
  printf '  --threads %-8s %6.2f s  %sx cp -a; sync  (load %s)\n' "$threads" "$t" \
    "$(ratio "$t" "$cp_sync")" "$(load)"
done

# --- same and changes: in the store of the last first run ---------------------------------------
echo "same: nothing changed, best of $runs (load $(load))"
for threads in 1 default; do
  best_time=""
  for _ in $(seq "$runs"); do
    # shellcheck disable=SC2046
    t=$(seconds "$tessaleaf" --no-progress $(threads_option "$threads") "$trees/src" "$trees/x")
    if [ -z "$best_time" ] || [ "$(echo "$t < $best_time" | bc)" = 1 ]; then best_time=$t; fi
  done
  printf '  --threads %-8s %6.2f s  (load %s)\n' "$threads" "$best_time" "$(load)"
done
echo "changes: 10% of the files changed before each run (load $(load))"
round=0
for threads in 1 default 1 default; do
  for k in $(seq $((round * 10)) $((round * 10 + 9))); do
    python3 "$repo/bench/make_tree.py" "$trees/src" "$tree_files" --content --change "$k"
  done
  round=$((round + 1))
  # shellcheck disable=SC2046
  t=$(seconds "$tessaleaf" --no-progress $(threads_option "$threads") "$trees/src" "$trees/x")
  printf '  --threads %-8s %6.2f s  (load %s)\n' "$threads" "$t" "$(load)"
done
