#!/usr/bin/env bash
# First backups of N small files by the Windows build under Wine, beside the native Linux
# build: their times, and how many flushes each makes (fsync and fdatasync calls, counted
# with strace on the Wine processes and on the native run).
#
#   bench/windows_flush_bench.sh [N]        (default: 5000)
#
# Each build named in WINDOWS_EXES (space-separated paths of tessaleaf.exe; default: the
# build/windows one of this tree) copies a tree of N files of 100 to 4,000 bytes in N/10
# folders (bench/make_tree.py --content) into a fresh empty store, once timed without strace
# and once counted with it; so does the native build (BUILD_DIR, default build/release).
# Naming an older build first shows a change before and after, for example
#   WINDOWS_EXES="/tmp/before/tessaleaf.exe build/windows/tessaleaf.exe" bench/windows_flush_bench.sh
#
# Environment: WINEPREFIX (a prefix whose server is kept up with `wineserver -p`), BENCH_DIR
# (default /tmp/tessaleaf-flushbench, deleted at the end unless KEEP=1), RUNS (timed runs per
# build, best kept; default 3). Needs wine64 and strace.
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
n=${1:-5000}
trees=${BENCH_DIR:-/tmp/tessaleaf-flushbench}
runs=${RUNS:-3}
native=${BUILD_DIR:-$repo/build/release}/tessaleaf
read -r -a exes <<<"${WINDOWS_EXES:-$repo/build/windows/tessaleaf.exe}"
wine=/usr/lib/wine/wine64
export WINEDEBUG=-all

command -v strace >/dev/null || { echo "needs strace" >&2; exit 1; }
[ -x "$wine" ] || { echo "needs $wine" >&2; exit 1; }
[ -x "$native" ] || { echo "no native build at $native" >&2; exit 1; }

cleanup() { [ "${KEEP:-0}" = 1 ] || rm -rf "$trees"; }
trap cleanup EXIT
rm -rf "$trees"
mkdir -p "$trees"
python3 "$repo/bench/make_tree.py" "$trees/src" "$n" --content
# Wine reaches every Unix path through its Z: drive.
winpath() { echo "Z:${1//\//\\}"; }

fresh_store() { rm -rf "$trees/dst" && mkdir "$trees/dst"; }

# Best wall-clock seconds of `runs` first backups made by the command.
best_first_backup() {
  local best="" start end elapsed
  for _ in $(seq "$runs"); do
    fresh_store
    sync
    start=$(date +%s.%N)
    "$@" >"$trees/out" 2>&1 || { echo "failed: $*" >&2; tail -5 "$trees/out" >&2; exit 1; }
    end=$(date +%s.%N)
    elapsed=$(echo "$end - $start" | bc -l)
    if [ -z "$best" ] || [ "$(echo "$elapsed < $best" | bc -l)" = 1 ]; then best=$elapsed; fi
  done
  echo "$best"
}

# The fsync and fdatasync calls of one first backup made by the command, its children
# included (Wine's server among them when it is started by the run; keep it up beforehand
# with `wineserver -p` and its calls are not seen: they do not flush files).
flush_count() {
  fresh_store
  strace -f -qq -e trace=fsync,fdatasync,syncfs -o "$trees/strace" "$@" >"$trees/out" 2>&1 ||
    { echo "failed: $*" >&2; tail -5 "$trees/out" >&2; exit 1; }
  grep -cE '(fsync|fdatasync|syncfs)\(' "$trees/strace" || true
}

printf '%d files in %d folders\n' "$n" "$((n / 10))"
printf '  %-50s %10s %8s\n' build seconds flushes
seconds=$(best_first_backup "$native" "$trees/src" "$trees/dst")
flushes=$(flush_count "$native" "$trees/src" "$trees/dst")
printf '  %-50s %10.2f %8s\n' "native ($native)" "$seconds" "$flushes"
for exe in "${exes[@]}"; do
  seconds=$(best_first_backup "$wine" "$exe" "$(winpath "$trees/src")" "$(winpath "$trees/dst")")
  flushes=$(flush_count "$wine" "$exe" "$(winpath "$trees/src")" "$(winpath "$trees/dst")")
  printf '  %-50s %10.2f %8s\n' "wine ($exe)" "$seconds" "$flushes"
done
