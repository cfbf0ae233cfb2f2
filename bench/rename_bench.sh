#!/usr/bin/env bash
# A moved folder and a renamed large file: the run that follows, against `mv` and a `find` of
# both trees, and what it adds to the store; then runs without renames against a base build.
#
#   bench/rename_bench.sh
#
# The source holds FILES files (default 20,000) of FILE_BYTES bytes (default 20,000: 400 MB)
# in folders of 100, under photos/, and one file of BIG_MB MB (default 300) whose last-write
# time has a fraction of a second. After a first run:
#   mv+find  mv photos pictures/2026/photos; mv film.bin movie.bin; find SRC; find DST
#   links    a Python loop making one hard link per file of SRC: what linking costs at least
#   run      tessaleaf SRC DST after those two moves (best of RUNS, each on a fresh copy of the
#            store made with cp -a, which keeps the mirror's and history's shared files)
#   growth   du -sb DST after the run minus before (du counts a file with two names once),
#            against the bytes renamed (target: at most 2%; the run at most 3x mv+find)
#   base     the same run by the base build (BASE, when given), which copies what moved
# Then, when BASE names an older build's tessaleaf (such as main's, built from
# `git archive <rev> | tar -x -C /tmp/base`), that build and this one alternate on the store of
# a tree of CHANGE_FILES small files (default 100,000; bench/make_tree.py --content):
#   same     a run with nothing changed
#   1%       a run after 1% of the files changed (a different 1% each time)
# each best of RUNS, printed with the ratio this/base (target: within 1.05x).
#
# Environment: BENCH_DIR (default /tmp/tessaleaf-renamebench, deleted at the end unless
# KEEP=1), BUILD_DIR (default build/bench, a Release build), RUNS (default 3), TESSALEAF (a
# built program to measure instead of building one), BASE (see above).
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$repo/build/bench}
trees=${BENCH_DIR:-/tmp/tessaleaf-renamebench}
runs=${RUNS:-3}
files=${FILES:-20000}
file_bytes=${FILE_BYTES:-20000}
big_mb=${BIG_MB:-300}
change_files=${CHANGE_FILES:-100000}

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

now() { date +%s.%N; }
less_than() { [ "$(echo "$1 < $2" | bc -l)" = 1 ]; }
ratio() { printf '%.2f' "$(echo "$1 / $2" | bc -l)"; }
seconds() { printf '%.3f' "$1"; }
next_second() { sleep 1.05; }

# Runs the command once; sets `elapsed`. A failing command ends the benchmark.
timed() {
  local start
  sync
  start=$(now)
  if ! "$@" >"$trees/out" 2>&1; then
    echo "failed: $*" >&2
    tail -5 "$trees/out" >&2
    exit 1
  fi
  elapsed=$(echo "$(now) - $start" | bc -l)
}

# --- The moves -------------------------------------------------------------------------------

python3 - "$trees/src" "$files" "$file_bytes" "$big_mb" <<'EOF'
import os, sys
root, files, size, big_mb = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
base_ns = 1_551_968_585 * 1_000_000_000
for i in range(files):
    folder = os.path.join(root, "photos", "d%d" % (i // 100))
    os.makedirs(folder, exist_ok=True)
    path = os.path.join(folder, "p%d.jpg" % i)
    with open(path, "wb") as out:
        out.write(i.to_bytes(4, "little") * (size // 4))
    os.utime(path, ns=(base_ns + i * 10**9, base_ns + i * 10**9))
big = os.path.join(root, "film.bin")
with open(big, "wb") as out:
    block = bytes(range(256)) * 4096
    for _ in range(big_mb):
        out.write(block)
os.utime(big, ns=(base_ns + 123_456_700, base_ns + 123_456_700))
EOF
renamed_bytes=$(( files * (file_bytes / 4 * 4) + big_mb * 1024 * 1024 ))
mkdir "$trees/dst"
"$tessaleaf" "$trees/src" "$trees/dst" >/dev/null
cp -a "$trees/src" "$trees/src-before"
cp -a "$trees/dst" "$trees/dst-before"

move_sources() {
  mkdir -p "$1/pictures/2026"
  mv "$1/photos" "$1/pictures/2026/photos"
  mv "$1/film.bin" "$1/movie.bin"
}
mv_and_find() { move_sources "$trees/mv"; find "$trees/mv" "$trees/dst" >/dev/null; }

best_mv=""
for _ in $(seq "$runs"); do
  rm -rf "$trees/mv" && cp -a "$trees/src-before" "$trees/mv"
  timed mv_and_find
  if [ -z "$best_mv" ] || less_than "$elapsed" "$best_mv"; then best_mv=$elapsed; fi
done

# The floor of any run that links: one hard link per moved file, made by a script.
link_all() {
  python3 - "$1" "$2" <<'PY'
import os, sys
source, target = sys.argv[1], sys.argv[2]
for folder, _, names in os.walk(source):
    made = os.path.join(target, os.path.relpath(folder, source))
    os.makedirs(made, exist_ok=True)
    for name in names:
        os.link(os.path.join(folder, name), os.path.join(made, name))
PY
}
best_links=""
for _ in $(seq "$runs"); do
  rm -rf "$trees/links"
  timed link_all "$trees/src" "$trees/links"
  if [ -z "$best_links" ] || less_than "$elapsed" "$best_links"; then best_links=$elapsed; fi
done
rm -rf "$trees/links"

move_sources "$trees/src"
best_run=""
for _ in $(seq "$runs"); do
  rm -rf "$trees/dst" && cp -a "$trees/dst-before" "$trees/dst"
  before=$(du -sb "$trees/dst" | cut -f1)
  next_second
  timed "$tessaleaf" "$trees/src" "$trees/dst"
  if [ -z "$best_run" ] || less_than "$elapsed" "$best_run"; then best_run=$elapsed; fi
  growth=$(( $(du -sb "$trees/dst" | cut -f1) - before ))
done
linked=$(sed -n 's/^Linked instead of copied : //p' "$trees/out")
best_base=""
for _ in $(seq "$([ -n "${BASE:-}" ] && echo "$runs" || echo 0)"); do
  rm -rf "$trees/dst" && cp -a "$trees/dst-before" "$trees/dst"
  next_second
  timed "$BASE" "$trees/src" "$trees/dst"
  if [ -z "$best_base" ] || less_than "$elapsed" "$best_base"; then best_base=$elapsed; fi
  base_growth=$(( $(du -sb "$trees/dst" | cut -f1) - before ))
done

echo "moves: $files files ($(( files * file_bytes / 1000000 )) MB) moved, one ${big_mb} MB file renamed"
echo "  mv+find  $(seconds "$best_mv") s"
echo "  links    $(seconds "$best_links") s   a script's os.link of every moved file: the floor of linking"
echo "  run      $(seconds "$best_run") s   $(ratio "$best_run" "$best_mv")x mv+find (target <= 3x), $(ratio "$best_run" "$best_links")x links"
echo "  growth   $growth bytes for $renamed_bytes renamed: $(printf '%.3f' "$(echo "100 * $growth / $renamed_bytes" | bc -l)")% (target <= 2%)"
echo "  linked   ${linked:-nothing}"
if [ -n "$best_base" ]; then
  echo "  base     $(seconds "$best_base") s   $(ratio "$best_base" "$best_mv")x mv+find, growth $base_growth bytes; this run $(ratio "$best_run" "$best_base")x base"
fi
rm -rf "$trees/src" "$trees/dst" "$trees/src-before" "$trees/dst-before" "$trees/mv"

# --- No renames, against the base build ---------------------------------------------------------

[ -n "${BASE:-}" ] || { echo "(BASE not set: no comparison of runs without renames)"; exit 0; }
python3 "$repo/bench/make_tree.py" "$trees/small" "$change_files" --content
mkdir "$trees/small-dst"
"$tessaleaf" "$trees/small" "$trees/small-dst" >/dev/null

declare -A best
change=0
for _ in $(seq "$runs"); do
  for build_name in base this; do
    program=$tessaleaf
    [ "$build_name" = base ] && program=$BASE
    next_second
    timed "$program" "$trees/small" "$trees/small-dst"
    key="same-$build_name"
    if [ -z "${best[$key]:-}" ] || less_than "$elapsed" "${best[$key]}"; then best[$key]=$elapsed; fi
    python3 "$repo/bench/make_tree.py" "$trees/small" "$change_files" --content --change "$change"
    change=$(( (change + 1) % 100 ))
    next_second
    timed "$program" "$trees/small" "$trees/small-dst"
    key="changes-$build_name"
    if [ -z "${best[$key]:-}" ] || less_than "$elapsed" "${best[$key]}"; then best[$key]=$elapsed; fi
  done
done
echo "no renames: $change_files files"
for kind in same changes; do
  label=$kind
  [ "$kind" = changes ] && label="1%"
  echo "  $label  base $(seconds "${best[$kind-base]}") s   this $(seconds "${best[$kind-this]}") s   $(ratio "${best[$kind-this]}" "${best[$kind-base]}")x (target <= 1.05x)"
done
