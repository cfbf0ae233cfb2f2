#!/usr/bin/env bash
# A run that changes nothing, against its floors: the time of a cold and of a warm run, and the
# peak memory per file of a large one.
#
#   bench/no_change_bench.sh [TIME_N [MEMORY_N]]     (defaults: 100000 1000000; as root)
#
# time    a store of TIME_N files of 100 to 4,000 bytes across TIME_N/10 folders
#         (bench/make_tree.py --content), made by a first run. Then, RUNS times each, alternating:
#           floor  find SRC -printf '%s %T@\n'; find MIRROR -printf '%s %T@\n', one after the
#                  other: what one reader at a time needs to learn every size and time
#           run    tessaleaf SRC DST, nothing changed
#         cold: the file cache dropped before each command (echo 3 > /proc/sys/vm/drop_caches);
#         warm: each command once before the timed ones. Best of the runs, and run/floor.
# memory  a store of MEMORY_N empty files in MEMORY_N/10 folders, made by a first run; the peak
#         resident memory of a run that changes nothing (/usr/bin/time), per file, against
#         rsync -a --delete -n SRC/ MIRROR/ (which learns the same: every size and time of both
#         trees) when rsync is installed.
# The load average is printed before and after: other work on the machine shows in the times.
#
# Environment: BENCH_DIR (trees; default /tmp/tessaleaf-nochange, kept between runs: a tree is
# made once), BUILD_DIR (default build/bench, a Release build), RUNS (default 3), TESSALEAF (a
# built program to measure instead of building one, for example an older build's), CLEAN=1
# deletes the trees at the end.
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$repo/build/bench}
trees=${BENCH_DIR:-/tmp/tessaleaf-nochange}
runs=${RUNS:-3}
time_n=${1:-100000}
memory_n=${2:-1000000}

[ "$(id -u)" = 0 ] || { echo "dropping the file cache needs root" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "needs /usr/bin/time (apt-get install time)" >&2; exit 1; }
if [ -n "${TESSALEAF:-}" ]; then
  tessaleaf=$TESSALEAF
else
  cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTESSALEAF_TESTS=OFF >/dev/null
  cmake --build "$build" --target tessaleaf -j2 >/dev/null
  tessaleaf=$build/tessaleaf
fi

now() { date +%s.%N; }
less_than() { [ "$(echo "$1 < $2" | bc -l)" = 1 ]; }
ratio() { printf '%.2f' "$(echo "$1 / $2" | bc -l)"; }
drop_cache() { sync; echo 3 >/proc/sys/vm/drop_caches; }
load() { cut -d' ' -f1-3 /proc/loadavg; }
# A run started in the same second as the newest mirror waits for the next second.
next_second() { sleep 1.05; }

# Runs the command once; sets `elapsed` (seconds) and `peak_kib`. A failing command ends the
# benchmark.
timed() {
  local start end
  start=$(now)
  if ! /usr/bin/time -v -o "$trees/time.txt" "$@" >"$trees/out" 2>&1; then
    echo "failed: $*" >&2
    tail -5 "$trees/out" >&2
    exit 1
  fi
  end=$(now)
  elapsed=$(echo "$end - $start" | bc -l)
  peak_kib=$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$trees/time.txt")
}

# A source of `1` files made with make_tree.py option `2`, and a store of it by a first run,
# in $trees/`3`; made once.
store_of() {
  local n=$1 kind=$2 dir=$trees/$3
  if [ ! -e "$dir/.complete" ]; then
    rm -rf "$dir"
    mkdir -p "$dir/dst"
    echo "making $n files ($kind) and their store in $dir ..." >&2
    python3 "$repo/bench/make_tree.py" "$dir/src" "$n" "$kind"
    "$tessaleaf" --no-progress "$dir/src" "$dir/dst" >/dev/null
    touch "$dir/.complete"
  fi
  src=$dir/src dst=$dir/dst
}

# The mirror takes each run's name.
mirror() { ls -d "$dst"/latest_* | tail -1; }

floor() { find "$1" -printf '%s %T@\n' >/dev/null && find "$2" -printf '%s %T@\n' >/dev/null; }

mkdir -p "$trees"
echo "no-change runs; $tessaleaf; load before: $(load)"

store_of "$time_n" --content time
for temperature in cold warm; do
  floor_best="" run_best="" source_s="" mirror_s=""
  if [ "$temperature" = warm ]; then
    timed sh -c "$(declare -f floor); floor \"\$1\" \"\$2\"" sh "$src" "$(mirror)"
    next_second
    timed "$tessaleaf" --no-progress "$src" "$dst"
  fi
  for _ in $(seq "$runs"); do
    [ "$temperature" = cold ] && drop_cache
    timed sh -c "$(declare -f floor); floor \"\$1\" \"\$2\"" sh "$src" "$(mirror)"
    if [ -z "$floor_best" ] || less_than "$elapsed" "$floor_best"; then floor_best=$elapsed; fi
    next_second
    # The store's own files are reached again by the next run: they are not what is measured.
    [ "$temperature" = cold ] && drop_cache
    timed "$tessaleaf" --no-progress "$src" "$dst"
    grep -q '^Executing : $' "$trees/out" && ! grep -q '^[A-Z]* \\' "$trees/out" ||
      { echo "the run changed something:" >&2; cat "$trees/out" >&2; exit 1; }
    if [ -z "$run_best" ] || less_than "$elapsed" "$run_best"; then
      run_best=$elapsed
      source_s=$(sed -n 's/^Scanning source\.\.\. \([0-9.e-]*\)s$/\1/p' "$trees/out")
      mirror_s=$(sed -n 's/^Scanning destination\.\.\. \([0-9.e-]*\)s$/\1/p' "$trees/out")
    fi
  done
  printf '  %s, %d files: run %7.3f s, floor (find source; find mirror) %7.3f s, ratio %s' \
    "$temperature" "$time_n" "$run_best" "$floor_best" "$(ratio "$run_best" "$floor_best")"
  printf '   (run'"'"'s scans: source %s s, destination %s s)\n' "$source_s" "$mirror_s"
done

store_of "$memory_n" --empty memory
next_second
timed "$tessaleaf" --no-progress "$src" "$dst"
run_peak=$peak_kib
line=$(printf '  memory, %d files: run peak %.1f MiB, %.1f B per file' "$memory_n" \
  "$(echo "$run_peak / 1024" | bc -l)" "$(echo "$run_peak * 1024 / $memory_n" | bc -l)")
if command -v rsync >/dev/null; then
  timed rsync -a --delete -n "$src/" "$(mirror)/"
  line+=$(printf ', rsync -n %.1f B per file, ratio %s' \
    "$(echo "$peak_kib * 1024 / $memory_n" | bc -l)" "$(ratio "$run_peak" "$peak_kib")")
fi
echo "$line"
echo "load after: $(load)"

if [ "${CLEAN:-0}" = 1 ]; then rm -rf "$trees"; fi
