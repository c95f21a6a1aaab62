#!/bin/sh
# Times korvanto-batch on the hostile cases of the lossless-conversion work and checks their
# notes with the oracle's reader: N nested notes of one key (default 128,000) and M control
# changes (default 6,000,000, an 18 MB file). Not part of the test run: the files are large.
#   scripts/bench-conversion-cases.sh BUILD_DIR [NESTED] [CONTROLS]
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:?usage: bench-conversion-cases.sh BUILD_DIR [NESTED] [CONTROLS]}" && pwd)
nested=${2:-128000}
controls=${3:-6000000}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
py=/usr/bin/python3
[ -x "$py" ] || py=python3

"$py" "$root/tests/oracle/make_fixtures.py" --nested "$nested" --controls "$controls" "$work/in"
ls -l "$work/in"
for fmt in 0 1; do
  mkdir -p "$work/out$fmt"
  for f in nested_notes.mid control_changes.mid; do
    start=$(date +%s.%N)
    status=0
    "$build/korvanto-batch" -f "midi$fmt" -o "$work/out$fmt" -w -q "$work/in/$f" || status=$?
    end=$(date +%s.%N)
    printf '%s -> format %s: %.2f s, exit %s\n' "$f" "$fmt" "$(echo "$end - $start" | bc)" "$status"
  done
  if [ -f "$work/out$fmt/nested_notes.mid" ]; then
    PYTHONPATH="$root/tests/oracle" "$py" -c '
import sys, smf_read
s = smf_read.read_smf(sys.argv[1])
ev = [e for t in s.tracks for e in t.events]
print("  nested notes result: %d note-ons, %d note-offs (source: %s of each)" % (
    sum(e.kind == "note_on" for e in ev), sum(e.kind == "note_off" for e in ev), sys.argv[2]))
' "$work/out$fmt/nested_notes.mid" "$nested"
  fi
done
