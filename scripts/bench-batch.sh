#!/usr/bin/env bash
# Times korvanto-batch over many small Standard MIDI Files.
#   scripts/bench-batch.sh [TOOL] [COUNT] [FORMAT]
# TOOL defaults to build/korvanto-batch, COUNT to 1000, FORMAT to midi1 (midi0, midi1, aiff, mp3).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
tool="${1:-$here/build/korvanto-batch}"
count="${2:-1000}"
format="${3:-midi1}"
[ -x "$tool" ] || { echo "no executable at $tool (build first, or pass its path)" >&2; exit 2; }

work="$(mktemp -d "${TMPDIR:-/tmp}/kvbench-XXXXXX")"
trap 'rm -rf "$work"' EXIT
mkdir "$work/in" "$work/out"

# One small song: a format 0 track with a tempo, two program changes and eight notes on two
# channels (division 96), built from hex pairs (shell strings cannot hold NUL bytes).
hex="00ff510307a120""00c000""00c128"
for key in 3c 3e 40 41 43 45 47 48; do hex+="0090${key}64""0091${key}50""6080${key}40""0081${key}40"; done
hex+="00ff2f00"
len=$(( ${#hex} / 2 ))
hex="4d546864000000060000000100604d54726b$(printf %08x "$len")$hex"
printf "$(printf '%s' "$hex" | sed 's/../\\x&/g')" >"$work/song.mid"
for i in $(seq 1 "$count"); do cp "$work/song.mid" "$work/in/song$i.mid"; done

echo "korvanto-batch -f $format: $count files of $(stat -c %s "$work/song.mid") bytes"
start=$(date +%s.%N)
status=0
"$tool" -f "$format" -q -o "$work/out" "$work/in"/*.mid 2>"$work/log" || status=$?
end=$(date +%s.%N)
[ "$status" = 0 ] || { echo "korvanto-batch exited with $status:" >&2; head -5 "$work/log" >&2; }
made=$(find "$work/out" -type f | wc -l)
awk -v s="$start" -v e="$end" -v n="$count" -v m="$made" \
  'BEGIN { t = e - s; printf "%d results in %.3f s (%.2f ms per file)\n", m, t, 1000 * t / n }'
