#!/usr/bin/env bash
# Restores against cp -a, on generated trees of small files.
#
#   bench/restore_bench.sh [N ...]                (default: 100000)
#   bench/restore_bench.sh --one-entry [N]        (default: 1000000)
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
# --one-entry: restores of one file out of a store of N empty files (make_tree.py --empty, N/10
# folders), made once: a first backup, then a second one after 1% of the files changed. Best
# of RUNS runs each, into a fresh target, of
#   newest   tessaleaf-restore --to X --entry \g500\d0\f500001.dat DST
#   older    the same --as-of the first run (the file as history\R1 holds it)
#   versions tessaleaf-restore --versions \g500\d0\f500001.dat DST
# each checked against the file it stands for. Building the store takes a few minutes and
# about 2*N inodes; RESTORE_EXES names a folder of built executables to measure instead of
# this tree's (to compare builds on the same store; KEEP=1 keeps the store for that).
#
# Environment: BENCH_DIR (trees; default /tmp/tessaleaf-restorebench, deleted at the end
# unless KEEP=1), BUILD_DIR (default build/bench, a Release build), RUNS (default 3).
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$repo/build/bench}
trees=${BENCH_DIR:-/tmp/tessaleaf-restorebench}
runs=${RUNS:-3}
one_entry=0
if [ "${1:-}" = --one-entry ]; then one_entry=1; shift; fi
if [ $# -gt 0 ]; then sizes=("$@"); elif [ $one_entry = 1 ]; then sizes=(1000000); else sizes=(100000); fi

[ -x /usr/bin/time ] || { echo "needs /usr/bin/time (apt-get install time)" >&2; exit 1; }

cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTESSALEAF_TESTS=OFF >/dev/null
cmake --build "$build" --target tessaleaf tessaleaf-restore -j2 >/dev/null
tessaleaf=$build/tessaleaf
restore=$build/tessaleaf-restore
if [ -n "${RESTORE_EXES:-}" ]; then
  tessaleaf=$RESTORE_EXES/tessaleaf
  restore=$RESTORE_EXES/tessaleaf-restore
fi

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

# The store of N empty files for --one-entry, made once (KEEP=1 keeps it for the next call).
one_entry_store() {
  local n=$1
  if [ -f "$trees/made-$n" ]; then return; fi
  rm -rf "$trees"
  mkdir -p "$trees/dst"
  echo "N=$n empty files in $((n / 10)) folders; $(df -h --output=avail "$trees" | tail -1 | tr -d ' ') free in $trees"
  python3 "$repo/bench/make_tree.py" "$trees/src" "$n" --empty
  "$tessaleaf" "$trees/src" "$trees/dst" >"$trees/backup1.out" || { tail -5 "$trees/backup1.out"; exit 1; }
  sed -n 's/^Destination sub-folder : latest_//p' "$trees/backup1.out" >"$trees/first"
  stat -c '%s %Y' "$trees/src/g500/d0/f500001.dat" >"$trees/first.file"
  python3 "$repo/bench/make_tree.py" "$trees/src" "$n" --change 1
  stat -c '%s %Y' "$trees/src/g500/d0/f500001.dat" >"$trees/second.file"
  sleep 1.05
  "$tessaleaf" "$trees/src" "$trees/dst" >"$trees/backup2.out" || { tail -5 "$trees/backup2.out"; exit 1; }
  rm -rf "$trees/src"  # the store is what is measured
  touch "$trees/made-$n"
}

check_file() {
  if [ "$(stat -c '%s %Y' "$trees/copy/f500001.dat")" != "$(cat "$1")" ]; then
    echo "the restored file differs from the one it stands for: $2" >&2
    exit 1
  fi
}

if [ $one_entry = 1 ]; then
  n=${sizes[0]}
  [ "$n" -gt 500001 ] || { echo "--one-entry needs N above 500001" >&2; exit 1; }
  one_entry_store "$n"
  entry='\g500\d0\f500001.dat'
  best_of "$restore" --to "$trees/copy" --entry "$entry" "$trees/dst"
  row "one file, newest run" "$best" "$peak"
  check_file "$trees/second.file" "newest run"
  best_of "$restore" --to "$trees/copy" --entry "$entry" --as-of "$(cat "$trees/first")" "$trees/dst"
  row "one file, the run before" "$best" "$peak"
  check_file "$trees/first.file" "run before"
  best_of "$restore" --versions "$entry" "$trees/dst"
  row "versions of one file" "$best" "$peak"
  [ "$(grep -c ' bytes, last written ' "$trees/out")" = 2 ] || { echo "not 2 versions" >&2; exit 1; }
  exit 0
fi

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
