#!/usr/bin/env bash
# Restores against cp -a, on generated trees of small files.
#
#   bench/restore_bench.sh [N ...]        (default: 100000)
#
# For each N, a tree of N files of 100 to 4,000 bytes across N/10 folders (bench/make_tree.py
# --content) is backed up once; then, each time into a fresh empty target with the cache warm,
# best of RUNS runs each:
#   cp       cp -a SRC X                               (the same tree, copied by the system)
#   newest   tessaleaf-restore --to X DST              (the newest run: the mirror alone)
# then, after a second backup run with 1% of the files changed:
#   older    tessaleaf-restore --to X --as-of R1 DST   (the first run: the mirror, the history
#                                                       folder and the second run's log)
# Each restore is checked: sizes and last-write times of every entry equal the tree it stands
# for. Times are wall-clock seconds; peak is the largest resident memory (/usr/bin/time).
#
# Environment: BENCH_DIR (trees; default /tmp/tessaleaf-restorebench, deleted at the end
# unless KEEP=1), BUILD_DIR (default build/bench, a Release build), RUNS (default 3).
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$repo/build/bench}
trees=${BENCH_DIR:-/tmp/tessaleaf-restorebench}
runs=${RUNS:-3}
if [ $# -gt 0 ]; then sizes=("$@"); else sizes=(100000); fi

[ -x /usr/bin/time ] || { echo "needs /usr/bin/time (apt-get install time)" >&2; exit 1; }

cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTESSALEAF_TESTS=OFF >/dev/null
cmake --build "$build" --target tessaleaf tessaleaf-restore -j2 >/dev/null
tessaleaf=$build/tessaleaf
restore=$build/tessaleaf-restore

cleanup() { [ "${KEEP:-0}" = 1 ] || rm -rf "$trees"; }
trap cleanup EXIT

now() { date +%s.%N; }
less_than() { [ "$(echo "$1 < $2" | bc -l)" = 1 ]; }
ratio() { printf '%.2f' "$(echo "$1 / $2" | bc -l)"; }

# Runs the command once under /usr/bin/time; sets `elapsed` (seconds) and `peak_kib`. A
# command that fails (a restore with status 2 included) ends the benchmark.
timed() {
  local start end
  sync  # earlier copies' dirty pages are written now, not during the timed run
  start=$(now)
  if ! /usr/bin/time -v -o "$trees/time" "$@" >"$trees/out" 2>&1; then
    echo "failed: $*" >&2
    tail -5 "$trees/out" >&2
    exit 1
  fi
  end=$(now)
  elapsed=$(echo "$end - $start" | bc -l)
  peak_kib=$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$trees/time")
}

# Best time of `runs` runs into a fresh target; sets `best` and `peak`.
best_of() {
  best="" peak=0
  for _ in $(seq "$runs"); do
    rm -rf "$trees/copy"
    timed "$@"
    if [ -z "$best" ] || less_than "$elapsed" "$best"; then best=$elapsed; fi
    if [ "$peak_kib" -gt "$peak" ]; then peak=$peak_kib; fi
  done
}

# Every entry with its kind; files also with size and last-write time.
listing() {
  (cd "$1" && find . -mindepth 1 \( -type d -printf 'd %P\n' \) -o -printf '%y %P %s %T@\n' |
    LC_ALL=C sort)
}

check_same() {
  if ! cmp -s "$1" <(listing "$trees/copy"); then
    echo "the restore differs from the tree it stands for: $2" >&2
    exit 1
  fi
}

row() { printf '  %-34s %9.3f s %9.1f MiB%s\n' "$1" "$2" "$(echo "$3 / 1024" | bc -l)" "${4:-}"; }

for n in "${sizes[@]}"; do
  rm -rf "$trees"
  mkdir -p "$trees/dst"
  echo "N=$n files in $((n / 10)) folders; $(df -h --output=avail "$trees" | tail -1 | tr -d ' ') free in $trees"
  python3 "$repo/bench/make_tree.py" "$trees/src" "$n" --content
  src=$trees/src
  listing "$src" >"$trees/first.list"
  "$tessaleaf" "$src" "$trees/dst" >"$trees/backup1.out" || { tail -5 "$trees/backup1.out"; exit 1; }
  first=$(sed -n 's/^Destination sub-folder : latest_//p' "$trees/backup1.out")

  best_of cp -a "$src" "$trees/copy"
  cp_s=$best
  row "cp -a" "$best" "$peak"

  best_of "$restore" --to "$trees/copy" "$trees/dst"
  row "restore newest run" "$best" "$peak" "   restore/cp $(ratio "$best" "$cp_s")"
  check_same "$trees/first.list" "newest run"

  python3 "$repo/bench/make_tree.py" "$src" "$n" --change 1
  sleep 1.05  # a run in the same second as the newest mirror would wait for the next one
  "$tessaleaf" "$src" "$trees/dst" >"$trees/backup2.out" || { tail -5 "$trees/backup2.out"; exit 1; }
  best_of "$restore" --to "$trees/copy" --as-of "$first" "$trees/dst"
  row "restore the run before (1% changed)" "$best" "$peak" "   restore/cp $(ratio "$best" "$cp_s")"
  check_same "$trees/first.list" "run before"
  echo
done
