#!/usr/bin/env bash
# Whole backup runs against cp -a and rsync, on generated trees of small files.
#
#   bench/run_bench.sh [N ...]        (default: 100000)
#
# For each N, a tree of N files of 100 to 4,000 bytes across N/10 folders (bench/make_tree.py
# --content) is copied, each time into a fresh empty destination with the cache warm, best of
# RUNS runs each:
#   cp       cp -a SRC X
#   cp+sync  cp -a SRC X; sync: the copy and its data on disk, as a run leaves its store
#   rsync    rsync -a --delete SRC/ X/  (when rsync is installed; a peer for comparison only)
#   first    tessaleaf SRC DST, DST empty; it ends once its writes are on disk, so its fair peer
#            is cp+sync (at most 1.0x)
# then, in the DST of the last first run:
#   same     tessaleaf SRC DST with nothing changed, beside scan+compare of the same two trees
#            (bench/scan_bench) and the run's own "Scanning"/"Searching" figures
#   1%       tessaleaf SRC DST after 1% of the files changed (a different 1% each time)
# Times are wall-clock seconds; peak is the largest resident memory of the runs (/usr/bin/time).
# The copy check after the first run compares sizes and times of every entry of SRC and the
# mirror.
#
# Environment: BENCH_DIR (trees; default /tmp/tessaleaf-runbench, deleted at the end unless
# KEEP=1), BUILD_DIR (default build/bench, a Release build), RUNS (default 3).
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$repo/build/bench}
trees=${BENCH_DIR:-/tmp/tessaleaf-runbench}
runs=${RUNS:-3}
if [ $# -gt 0 ]; then sizes=("$@"); else sizes=(100000); fi

[ -x /usr/bin/time ] || { echo "needs /usr/bin/time (apt-get install time)" >&2; exit 1; }
have_rsync=0
command -v rsync >/dev/null && have_rsync=1

cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTESSALEAF_TESTS=OFF >/dev/null
cmake --build "$build" --target tessaleaf scan_bench -j2 >/dev/null
tessaleaf=$build/tessaleaf
scan_bench=$build/bench/scan_bench

cleanup() { [ "${KEEP:-0}" = 1 ] || rm -rf "$trees"; }
trap cleanup EXIT

now() { date +%s.%N; }
less_than() { [ "$(echo "$1 < $2" | bc -l)" = 1 ]; }
ratio() { printf '%.2f' "$(echo "$1 / $2" | bc -l)"; }

# Runs the command once under /usr/bin/time; sets `elapsed` (seconds) and `peak_kib`, and
# keeps its output in $trees/out. A failing command ends the benchmark.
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

# Best time of `runs` runs of a copy into a fresh destination made by `prepare`; sets `best`
# and `peak` (the largest of the runs).
best_of() {
  local prepare=$1
  shift
  best="" peak=0
  for _ in $(seq "$runs"); do
    "$prepare"
    timed "$@"
    if [ -z "$best" ] || less_than "$elapsed" "$best"; then best=$elapsed; fi
    if [ "$peak_kib" -gt "$peak" ]; then peak=$peak_kib; fi
  done
}

fresh_copy_target() { rm -rf "$trees/copy"; }
fresh_store() { rm -rf "$trees/dst" && mkdir "$trees/dst"; }
# A run started in the same second as the newest mirror waits for the next second.
next_second() { sleep 1.05; }

# The seconds a run printed after one of its progress labels, from its last output.
phase() { sed -n "s/^$1\.\.\. \([0-9.]*\)s.*/\1/p" "$trees/out" | head -1; }

# Every entry with its kind; files also with size and last-write time.
listing() {
  (cd "$1" && find . -mindepth 1 \( -type d -printf 'd %P\n' \) -o -printf '%y %P %s %T@\n' |
    LC_ALL=C sort)
}

check_mirror() {
  local mirror=$1
  if ! cmp -s <(listing "$trees/src") <(listing "$mirror"); then
    echo "the mirror differs from the source after the first run" >&2
    exit 1
  fi
}

row() { printf '  %-34s %9.3f s %9.1f MiB%s\n' "$1" "$2" "$(echo "$3 / 1024" | bc -l)" "${4:-}"; }

for n in "${sizes[@]}"; do
  rm -rf "$trees"
  mkdir -p "$trees"
  echo "N=$n files in $((n / 10)) folders; $(df -h --output=avail "$trees" | tail -1 | tr -d ' ') free in $trees"
  python3 "$repo/bench/make_tree.py" "$trees/src" "$n" --content
  echo "  source: $(du -sh "$trees/src" | cut -f1) on disk"
  src=$trees/src

  best_of fresh_copy_target cp -a "$src" "$trees/copy"
  cp_s=$best
  row "cp -a" "$best" "$peak"
  best_of fresh_copy_target sh -c 'cp -a "$1" "$2" && sync' sh "$src" "$trees/copy"
  cp_sync_s=$best
  row "cp -a; sync" "$best" "$peak"
  if [ "$have_rsync" = 1 ]; then
    best_of fresh_copy_target rsync -a --delete "$src/" "$trees/copy/"
    rsync_s=$best
    row "rsync -a --delete" "$best" "$peak"
  fi
  rm -rf "$trees/copy"

  best_of fresh_store "$tessaleaf" "$src" "$trees/dst"
  first_s=$best
  summary="tessaleaf/cp $(ratio "$first_s" "$cp_s"), tessaleaf/(cp;sync) $(ratio "$first_s" "$cp_sync_s")"
  [ "$have_rsync" = 1 ] && summary+=", tessaleaf/rsync $(ratio "$first_s" "$rsync_s")"
  row "tessaleaf, first run" "$best" "$peak" "   $summary"
  mirror=$(ls -d "$trees"/dst/latest_* | tail -1)
  check_mirror "$mirror"

  scan_best=""
  for _ in $(seq "$runs"); do
    line=$("$scan_bench" "$src" "$mirror")
    total=$(sed -n 's/.*total_s=\([^ ]*\).*/\1/p' <<<"$line")
    if [ -z "$scan_best" ] || less_than "$total" "$scan_best"; then scan_best=$total; fi
  done
  best="" peak=0 own=""
  for _ in $(seq "$runs"); do
    next_second
    timed "$tessaleaf" "$src" "$trees/dst"
    if [ -z "$best" ] || less_than "$elapsed" "$best"; then
      best=$elapsed
      own=$(echo "$(phase "Scanning source") + $(phase "Scanning destination") + \
        $(phase "Searching for differences")" | bc -l)
    fi
    if [ "$peak_kib" -gt "$peak" ]; then peak=$peak_kib; fi
  done
  row "tessaleaf, nothing changed" "$best" "$peak" \
    "   scan+compare $(printf '%.3f' "$scan_best") s (bench), $(printf '%.3f' "$own") s (run's own)"

  best="" peak=0
  for k in $(seq "$runs"); do
    python3 "$repo/bench/make_tree.py" "$src" "$n" --change "$k"
    next_second
    timed "$tessaleaf" "$src" "$trees/dst"
    if [ -z "$best" ] || less_than "$elapsed" "$best"; then best=$elapsed; fi
    if [ "$peak_kib" -gt "$peak" ]; then peak=$peak_kib; fi
  done
  row "tessaleaf, 1% changed ($((n / 100)) files)" "$best" "$peak"
  echo
done
