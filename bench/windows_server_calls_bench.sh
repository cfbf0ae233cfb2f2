#!/usr/bin/env bash
# Where a Windows file's copy costs its time under Wine: a first backup of N files by the
# Windows build, the Wine server requests it makes per file (by kind, against an empty
# source's run) and its time per file. Every Win32 call that reaches the server is a round
# trip to another process; an ioctl to the mount manager is two more (the server hands it to
# winedevice.exe and back).
#
#   bench/windows_server_calls_bench.sh [N]        (default: 500)
#
# Each build named in WINDOWS_EXES (space-separated paths of tessaleaf.exe; default: the
# build/windows one of this tree) backs up N files of 16 KB into a fresh store, once traced
# (by the bench's own server, started with -d1, writing to its standard error) and RUNS times
# (best kept). Naming an older build first shows a change before and after, for example
#   WINDOWS_EXES="/tmp/before/tessaleaf.exe build/windows/tessaleaf.exe" bench/windows_server_calls_bench.sh
#
# The bench makes a Wine prefix of its own in BENCH_DIR (default /tmp/tessaleaf-callbench,
# deleted at the end unless KEEP=1) and stops its server at the end; no other prefix is
# touched. Needs wine64.
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
n=${1:-500}
dir=${BENCH_DIR:-/tmp/tessaleaf-callbench}
runs=${RUNS:-3}
read -r -a exes <<<"${WINDOWS_EXES:-$repo/build/windows/tessaleaf.exe}"
wine=/usr/lib/wine/wine64
server=/usr/lib/wine/wineserver
[ -x "$wine" ] || { echo "needs $wine" >&2; exit 1; }

export WINEPREFIX="$dir/prefix" WINEDEBUG=-all
cleanup() {
  "$server" -k 2>/dev/null || true
  [ "${KEEP:-0}" = 1 ] || rm -rf "$dir"
}
trap cleanup EXIT
rm -rf "$dir"
mkdir -p "$dir/src" "$dir/empty"
python3 - "$dir/src" "$n" <<'EOF'
import os, sys
for i in range(int(sys.argv[2])):
    with open(os.path.join(sys.argv[1], "f%05d.bin" % i), "wb") as file:
        file.write(os.urandom(16384))
EOF

# The prefix, then a server that stays up and writes its trace where the bench reads it.
"$wine" wineboot -i </dev/null >/dev/null 2>&1
# -d1 traces every request of every process (the mount manager's too); the empty source's run
# is taken away from the N files' run.
until "$server" -p -d1 2>"$dir/trace"; do "$server" -w; done  # once wineboot's server ended
"$wine" wineboot -i </dev/null >/dev/null 2>&1

winpath() { echo "Z:${1//\//\\}"; }

# The output goes to a file, as a scheduled run's does: Wine takes NUL for a console, and the C
# runtime then asks the console's mode at every write.
# The server requests of one traced first backup of `source` by `exe`, one "count kind" a line.
traced_requests() {
  local exe="$1" source="$2" store="$dir/store"
  rm -rf "$store" && mkdir "$store"
  local start
  start=$(($(stat -c %s "$dir/trace") + 1))
  "$wine" "$exe" "$(winpath "$source")" "$(winpath "$store")" </dev/null >"$dir/output" 2>&1
  sleep 1  # the server's last lines of the run
  tail -c +"$start" "$dir/trace" | tr -d '\000' | { grep -oE '^[0-9a-f]{4}: [a-z_]+\(' || true; } |
    sed -E 's/^[0-9a-f]{4}: //; s/\($//' | sort | uniq -c
}

# Seconds of the fastest of RUNS untraced first backups of the N files.
best_seconds() {
  local exe="$1" best=
  for _ in $(seq "$runs"); do
    rm -rf "$dir/store" && mkdir "$dir/store"
    local start end
    start=$(date +%s.%N)
    "$wine" "$exe" "$(winpath "$dir/src")" "$(winpath "$dir/store")" </dev/null >"$dir/output" 2>&1
    end=$(date +%s.%N)
    best=$(python3 -c "t = $end - $start; b = '$best'; print(min(t, float(b)) if b else t)")
  done
  echo "$best"
}

echo "first backup of $n files of 16 KB under Wine (load $(cut -d' ' -f1 /proc/loadavg))"
for exe in "${exes[@]}"; do
  traced_requests "$exe" "$dir/empty" >"$dir/requests-empty"
  traced_requests "$exe" "$dir/src" >"$dir/requests-files"
  seconds=$(best_seconds "$exe")
  echo "== $exe"
  python3 - "$dir/requests-empty" "$dir/requests-files" "$n" "$seconds" <<'EOF'
import sys
def counts(name):
    result = {}
    for line in open(name):
        count, kind = line.split()
        result[kind] = int(count)
    return result
empty, files, n, seconds = counts(sys.argv[1]), counts(sys.argv[2]), int(sys.argv[3]), float(sys.argv[4])
per_file = {kind: (files[kind] - empty.get(kind, 0)) / n for kind in files}
total = sum(per_file.values())
print("  %.1f server requests per file, %.2f ms per file (the fastest untraced run)" % (
    total, seconds * 1000 / n))
for kind, count in sorted(per_file.items(), key=lambda item: -item[1]):
    if count >= 0.5:
        print("  %8.1f  %s" % (count, kind))
EOF
done
