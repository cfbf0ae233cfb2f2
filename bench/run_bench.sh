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
# KEEP=1), BUILD_DIR (default build/bench, a Release build), RUNS (default 3), TESSALEAF (a
# built program to measure instead of building one, for example an older build's).
#
#   bench/run_bench.sh changes
#
# measures changes to an existing store instead, as root, side by side with
# rsync -a --delete --backup --backup-dir (and `mv`, `find`, `cp -a; sync`), the file cache
# dropped before every timed command (echo 3 > /proc/sys/vm/drop_caches), once each:
#   delete     the source deletes a folder of DEL_FILES files of DEL_MB MB (default 200 x 5)
#   exclude    a rules change excludes a folder of EXCL_FILES small files (default 24,000);
#              also against `mv` of that folder plus one `find` of the source and the mirror
#   touch      TOUCH_FILES small files (default 200,000) get new last-write times; peak memory
#              per changed entry is (peak of this run - peak of the run after it, which changes
#              nothing) / TOUCH_FILES
#   rewrite    REWRITE_FILES files of REWRITE_MB MB (default 200 x 5) rewritten
#   first      a first backup of the TOUCH_FILES tree against cp -a; sync
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$repo/build/bench}
trees=${BENCH_DIR:-/tmp/tessaleaf-runbench}
runs=${RUNS:-3}
if [ $# -gt 0 ]; then sizes=("$@"); else sizes=(100000); fi

# What the benchmarks need besides the build, installed when missing (as root).
bench_packages=(time bc rsync)
missing=()
for package in "${bench_packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' ||
    missing+=("$package")
done
if [ ${#missing[@]} -gt 0 ] && [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null; then
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null ||
    echo "could not install ${missing[*]}" >&2
fi
[ -x /usr/bin/time ] || { echo "needs /usr/bin/time (apt-get install time)" >&2; exit 1; }
have_rsync=0
command -v rsync >/dev/null && have_rsync=1

mode=sizes
if [ "${1:-}" = changes ]; then
  mode=changes
  sizes=()
  command -v rsync >/dev/null || { echo "needs rsync (apt-get install rsync)" >&2; exit 1; }
  [ "$(id -u)" = 0 ] || { echo "dropping the file cache needs root" >&2; exit 1; }
fi
if [ -n "${TESSALEAF:-}" ]; then
  tessaleaf=$TESSALEAF
else
  targets=(tessaleaf)
  [ "$mode" = sizes ] && targets+=(scan_bench)
  cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTESSALEAF_TESTS=OFF >/dev/null
  cmake --build "$build" --target "${targets[@]}" -j2 >/dev/null
  tessaleaf=$build/tessaleaf
fi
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

[ "$mode" = changes ] || exit 0

# --- Changes to an existing store ------------------------------------------------------------

drop_cache() { sync; echo 3 >/proc/sys/vm/drop_caches; }
# Runs the command once with the file cache dropped; sets `elapsed` and `peak_kib`.
cold() { drop_cache; timed "$@"; }
mib() { printf '%.1f' "$(echo "$1 / 1024" | bc -l)"; }
side() {  # label, tessaleaf s, peak, peer label, peer s, peer peak
  printf '  %-44s tessaleaf %8.3f s %8s MiB | %-26s %8.3f s %8s MiB | ratio %s\n' \
    "$1" "$2" "$(mib "$3")" "$4" "$5" "$(mib "$6")" "$(ratio "$2" "$5")"
}
# Files of `2` MB named 0..`1`-1 in folder `3`, of distinct content.
big_files() {
  mkdir -p "$3"
  for i in $(seq 0 $(($1 - 1))); do
    head -c $(($2 << 20)) /dev/urandom >"$3/$i.bin"
  done
}
# `1` small files in folders of 240 below `2`.
small_files() {
  python3 - "$1" "$2" <<'PY'
import os, sys
count, root = int(sys.argv[1]), sys.argv[2]
for i in range(count):
    folder = os.path.join(root, "d%d" % (i // 240))
    if i % 240 == 0:
        os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "f%d.txt" % i), "w") as f:
        f.write("file %d\n" % i * 20)
PY
}
# A store of `1` (its first run) and an rsync copy of it.
stores_of() {
  rm -rf "$trees/dst" "$trees/rs" "$trees/rsbak"
  mkdir -p "$trees/dst"
  "$tessaleaf" "$1" "$trees/dst" >/dev/null
  rsync -a --delete "$1/" "$trees/rs/"
}

del_files=${DEL_FILES:-200} del_mb=${DEL_MB:-5}
excl_files=${EXCL_FILES:-24000}
touch_files=${TOUCH_FILES:-200000}
rewrite_files=${REWRITE_FILES:-200} rewrite_mb=${REWRITE_MB:-5}
rm -rf "$trees"
mkdir -p "$trees"
echo "changes to a store, file cache dropped before each timed command; $tessaleaf"

src=$trees/src
mkdir -p "$src/keep"
echo keep >"$src/keep/k.txt"
big_files "$del_files" "$del_mb" "$src/big"
stores_of "$src"
rm -rf "$src/big"
next_second
cold "$tessaleaf" "$src" "$trees/dst"
t=$elapsed p=$peak_kib
cold rsync -a --delete --backup --backup-dir="$trees/rsbak/1" "$src/" "$trees/rs/"
side "delete a folder of $del_files x $del_mb MB" "$t" "$p" "rsync" "$elapsed" "$peak_kib"

rm -rf "$src"
mkdir -p "$src/keep"
echo keep >"$src/keep/k.txt"
small_files "$excl_files" "$src/man"
stores_of "$src"
printf '\\man\\\n' >"$trees/rules.txt"
next_second
cold "$tessaleaf" --exclude "$trees/rules.txt" "$src" "$trees/dst"
t=$elapsed p=$peak_kib
mirror=$(ls -d "$trees"/dst/latest_* | tail -1)
cp -a "$mirror" "$trees/mvcopy"
mkdir -p "$trees/mvhist"
cp -a "$src/man" "$trees/mvcopy/man"
cold sh -c 'mv "$1/man" "$2/man" && find "$3" "$1" >/dev/null' sh "$trees/mvcopy" "$trees/mvhist" "$src"
side "rules exclude a folder of $excl_files files" "$t" "$p" "mv + find src, mirror" "$elapsed" "$peak_kib"
cold rsync -a --delete --delete-excluded --exclude=/man/ --backup --backup-dir="$trees/rsbak/2" \
  "$src/" "$trees/rs/"
side "" "$t" "$p" "rsync --exclude" "$elapsed" "$peak_kib"
rm -rf "$trees/mvcopy" "$trees/mvhist"

rm -rf "$src"
small_files "$touch_files" "$src"
drop_cache
rm -rf "$trees/copy"
cold sh -c 'cp -a "$1" "$2" && sync' sh "$src" "$trees/copy"
c=$elapsed cp=$peak_kib
rm -rf "$trees/copy" "$trees/dst" "$trees/rs" "$trees/rsbak"
mkdir -p "$trees/dst"
cold "$tessaleaf" "$src" "$trees/dst"
side "first backup of $touch_files small files" "$elapsed" "$peak_kib" "cp -a; sync" "$c" "$cp"
rsync -a --delete "$src/" "$trees/rs/"
find "$src" -type f -exec touch -d '2030-01-01 00:00:00' {} +
next_second
cold "$tessaleaf" "$src" "$trees/dst"
t=$elapsed p=$peak_kib
cold rsync -a --delete --backup --backup-dir="$trees/rsbak/3" "$src/" "$trees/rs/"
side "$touch_files small files with new times" "$t" "$p" "rsync" "$elapsed" "$peak_kib"
next_second
cold "$tessaleaf" "$src" "$trees/dst"
printf '  %-44s peak %s MiB, unchanged run after it %s MiB: %d bytes per changed entry\n' "" \
  "$(mib "$p")" "$(mib "$peak_kib")" "$(( (p - peak_kib) * 1024 / touch_files ))"

rm -rf "$src" "$trees/dst" "$trees/rs" "$trees/rsbak"
mkdir -p "$src"
big_files "$rewrite_files" "$rewrite_mb" "$src/data"
stores_of "$src"
big_files "$rewrite_files" "$rewrite_mb" "$src/data"
next_second
cold "$tessaleaf" "$src" "$trees/dst"
t=$elapsed p=$peak_kib
cold rsync -a --delete --backup --backup-dir="$trees/rsbak/4" "$src/" "$trees/rs/"
side "$rewrite_files files of $rewrite_mb MB rewritten" "$t" "$p" "rsync" "$elapsed" "$peak_kib"
