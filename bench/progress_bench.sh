#!/usr/bin/env bash
# Whether the status line costs anything: first runs (every file copied) of one tree, each into
# a fresh empty destination, in three ways, interleaved, RUNS times each:
#   redirected    tessaleaf SRC DST >file 2>&1          (no terminal: no status line)
#   terminal      standard output and error at a pseudo-terminal (status line drawn)
#   no-progress   the same with --no-progress           (terminal, no status line)
#
#   bench/progress_bench.sh [N]        (default: 100000 files, bench/make_tree.py --content)
#
# Prints each run's wall-clock and CPU seconds (user + system, steadier on a busy machine),
# then the best and the median of each way and the ratios terminal/redirected and
# terminal/no-progress (1.00 = no cost).
# Environment: BENCH_DIR (default /tmp/tessaleaf-progressbench, deleted at the end unless
# KEEP=1), BUILD_DIR (default build/bench, a Release build), TESSALEAF (a built program to use
# instead), RUNS (default 3).
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$repo/build/bench}
trees=${BENCH_DIR:-/tmp/tessaleaf-progressbench}
runs=${RUNS:-3}
size=${1:-100000}

if [ -n "${TESSALEAF:-}" ]; then
  tessaleaf=$TESSALEAF
else
  cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTESSALEAF_TESTS=OFF >/dev/null
  cmake --build "$build" --target tessaleaf -j2 >/dev/null
  tessaleaf=$build/tessaleaf
fi

cleanup() { [ "${KEEP:-0}" = 1 ] || rm -rf "$trees"; }
trap cleanup EXIT

rm -rf "$trees"
mkdir -p "$trees"
python3 "$repo/bench/make_tree.py" "$trees/src" "$size" --content

now() { date +%s.%N; }

# One first run in the given way; prints its wall-clock and CPU seconds.
run_once() {
  local way=$1 dst=$trees/dst
  rm -rf "$dst"
  mkdir "$dst"
  sync
  case $way in
    redirected) python3 "$repo/bench/timed_run.py" --redirect "$trees/out" \
                  "$tessaleaf" "$trees/src" "$dst" ;;
    terminal) python3 "$repo/bench/timed_run.py" --terminal "$tessaleaf" "$trees/src" "$dst" ;;
    no-progress) python3 "$repo/bench/timed_run.py" --terminal \
                   "$tessaleaf" --no-progress "$trees/src" "$dst" ;;
  esac
}

declare -A walls cpus
ways=(redirected terminal no-progress)
for ((r = 1; r <= runs; r++)); do
  for way in "${ways[@]}"; do
    read -r wall cpu <<<"$(run_once "$way")"
    printf 'run %d %-12s wall %8.3f s  cpu %8.3f s\n' "$r" "$way" "$wall" "$cpu"
    walls[$way]+="$wall "
    cpus[$way]+="$cpu "
  done
done

stats() {  # best and median of a list of seconds
  printf '%s\n' $1 | sort -g | awk '{a[NR]=$1} END {printf "%.3f %.3f", a[1], a[int((NR+1)/2)]}'
}
echo
echo "N=$size files, $runs runs each (seconds: best median)"
declare -A median_wall median_cpu
for way in "${ways[@]}"; do
  read -r best_wall med_wall <<<"$(stats "${walls[$way]}")"
  read -r best_cpu med_cpu <<<"$(stats "${cpus[$way]}")"
  median_wall[$way]=$med_wall
  median_cpu[$way]=$med_cpu
  printf '%-12s wall best %8.3f median %8.3f   cpu best %8.3f median %8.3f\n' \
    "$way" "$best_wall" "$med_wall" "$best_cpu" "$med_cpu"
done
for other in redirected no-progress; do
  printf 'terminal / %-11s (median) wall %.2f  cpu %.2f\n' "$other" \
    "$(echo "${median_wall[terminal]} / ${median_wall[$other]}" | bc -l)" \
    "$(echo "${median_cpu[terminal]} / ${median_cpu[$other]}" | bc -l)"
done
