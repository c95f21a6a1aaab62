#!/usr/bin/env bash
# 1000 corpus-sized Standard MIDI Files to MIDI format 0: korvanto-batch in one call against an
# older korvanto-batch (BASELINE) and a loop of timidity -Om, each on CORES processors
# (taskset), twice in turns so that a busy disk hurts all alike.
#   scripts/bench-small-files.sh [TOOL] [BASELINE] [CORES]
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
. "$here/scripts/bench-common.sh"
tool="${1:-$here/build/korvanto-batch}"
baseline="${2:-}"
cores="${3:-2}"
[ -x "$tool" ] || { echo "no executable at $tool" >&2; exit 2; }
cpus="0-$((cores - 1))"

work="$(mktemp -d "${TMPDIR:-/tmp}/kvbench-XXXXXX")"
trap 'rm -rf "$work"' EXIT
src="$(openmsx_dir "$work")"
mkdir "$work/in"
n=0
while [ "$n" -lt 1000 ]; do
  for f in "$src"/*.mid; do
    [ "$n" -lt 1000 ] || break
    cp "$f" "$work/in/$n-$(basename "$f")"
    n=$((n + 1))
  done
done
echo "1000 files, $(du -sk "$work/in" | cut -f1) KiB, on $cores processors"

run_kv() {  # run_kv TOOL
  rm -rf "$work/out"; mkdir "$work/out"
  local t; t=$(now)
  taskset -c "$cpus" "$1" -q -f midi0 -o "$work/out" "$work"/in/*.mid
  echo "$(since "$t")"
}
run_timidity() {
  rm -rf "$work/out"; mkdir "$work/out"
  local t; t=$(now)
  for f in "$work"/in/*.mid; do taskset -c "$cpus" timidity -idq -Om -o "$work/out/$(basename "$f")" "$f" >/dev/null 2>&1; done
  echo "$(since "$t")"
}

for round in 1 2; do
  echo "round $round: korvanto-batch $(run_kv "$tool") s"
  [ -n "$baseline" ] && echo "round $round: baseline      $(run_kv "$baseline") s"
  command -v timidity >/dev/null && echo "round $round: timidity -Om  $(run_timidity) s"
done
