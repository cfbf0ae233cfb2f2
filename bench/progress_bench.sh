#!/usr/bin/env bash
# Whether the status line costs anything: first runs (every file copied) of one tree, each into
# a fresh empty destination, in three ways, interleaved, RUNS times each:
#   redirected    tessaleaf SRC DST >file 2>&1          (no terminal: no status line)
#   terminal      standard output and error at a pseudo-terminal (status line drawn)
#   no-progress   the same with --no-progress           (terminal, no status line)
#
#   bench/progress_bench.sh [N]        (default: 100000 files, bench/make_tree.py --content)
#
# Prints each run's wall-clock seconds, then the best and the median of each way and the
# ratios terminal/redirected and terminal/no-progress (1.00 = no cost).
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

# One first run in the given way; prints its seconds.
run_once() {
  local way=$1 dst=$trees/dst start end
  rm -rf "$dst"
  mkdir "$dst"
  sync
  case $way in
    redirected)
      start=$(now)
      "$tessaleaf" "$trees/src" "$dst" >"$trees/out" 2>&1
      end=$(now)
      echo "$end - $start" | bc -l ;;
    terminal)
      python3 "$repo/bench/at_terminal.py" "$tessaleaf" "$trees/src" "$dst" 2>"$trees/err" ;;
    no-progress)
      python3 "$repo/bench/at_terminal.py" "$tessaleaf" --no-progress "$trees/src" "$dst" \
        2>"$trees/err" ;;
  esac
}

declare -A times
ways=(redirected terminal no-progress)
for ((r = 1; r <= runs; r++)); do
  for way in "${ways[@]}"; do
    t=$(run_once "$way")
    printf 'run %d %-12s %8.3f s\n' "$r" "$way" "$t"
    times[$way]+="$t "
  done
done

stats() {  # best and median of a list of seconds
  printf '%s\n' $1 | sort -g | awk '{a[NR]=$1} END {printf "%.3f %.3f", a[1], a[int((NR+1)/2)]}'
}
echo
echo "N=$size files, $runs runs each (seconds: best median)"
declare -A median
for way in "${ways[@]}"; do
  read -r best med <<<"$(stats "${times[$way]}")"
  median[$way]=$med
  printf '%-12s best %8.3f  median %8.3f\n' "$way" "$best" "$med"
done
printf 'terminal / redirected  (median) %.2f\n' "$(echo "${median[terminal]} / ${median[redirected]}" | bc -l)"
printf 'terminal / no-progress (median) %.2f\n' "$(echo "${median[terminal]} / ${median[no-progress]}" | bc -l)"
