#!/bin/sh
# Whole-process time and peak memory (max RSS) of korvanto-batch on big and hostile songs, in
# both output formats; not part of the test run (the files are 10 to 40 MB).
#   scripts/bench-big-songs.sh BUILD_DIR [EVENTS]
# EVENTS (default 10,000,000): the 16-channel song of EVENTS notes-on and -offs, four bytes
# each. Also: the dense 16-track song at 10 MB, 6,000,000 control changes (18 MB), 128,000
# nested notes of one key (their note-ons and note-offs counted with mido), and the big song
# under an address-space limit that it cannot fit in: it must fail with the engine's
# out-of-memory report.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:?usage: bench-big-songs.sh BUILD_DIR [EVENTS]}" && pwd)
events=${2:-10000000}
batch="$build/korvanto-batch"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
py=/usr/bin/python3
[ -x "$py" ] || py=python3

"$py" "$root/bench/big_songs.py" many 1 "$events" "$work/many1.mid"
"$py" "$root/bench/big_songs.py" many 0 "$events" "$work/many0.mid"
"$py" "$root/bench/big_songs.py" dense 1 1000000 14 "$work/dense1.mid"
"$py" "$root/bench/big_songs.py" dense 0 1000000 14 "$work/dense0.mid"
"$py" "$root/bench/hostile_songs.py" "$work"
ls -l "$work"

# run NAME FORMAT FILE [EVENTS]: one conversion, its time, peak memory and bytes per event.
run() {
  out="$work/out$2"
  mkdir -p "$out"
  status=0
  /usr/bin/time -v "$batch" -f "midi$2" -o "$out" -w -q "$3" 2>"$work/time.txt" >/dev/null || status=$?
  wall=$(sed -n 's/.*Elapsed (wall clock) time (h:mm:ss or m:ss): //p' "$work/time.txt")
  rss=$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$work/time.txt")
  perEvent=""
  [ -n "${4:-}" ] && perEvent=$(echo "scale=1; $rss * 1024 / $4" | bc)
  printf '%-28s -> format %s: %s, max RSS %s KB%s, exit %s\n' "$1" "$2" "$wall" "$rss" \
    "${perEvent:+ ($perEvent bytes per event)}" "$status"
}

for fmt in 0 1; do
  run "many, format 1 source" "$fmt" "$work/many1.mid" "$events"
  run "many, format 0 source" "$fmt" "$work/many0.mid" "$events"
  run "dense 10 MB, format 1" "$fmt" "$work/dense1.mid"
  run "dense 10 MB, format 0" "$fmt" "$work/dense0.mid"
  run "6,000,000 controllers" "$fmt" "$work/controls.mid" 6000000
  run "128,000 nested notes" "$fmt" "$work/nested.mid" 256000
done

"$py" -c '
import sys, mido
m = mido.MidiFile(sys.argv[1])
ons = sum(1 for t in m.tracks for e in t if e.type == "note_on" and e.velocity > 0)
offs = sum(1 for t in m.tracks for e in t if e.type == "note_off" or (e.type == "note_on" and e.velocity == 0))
print("nested notes, format 1 result: type %d, %d tracks, %d note-ons, %d note-offs" % (m.type, len(m.tracks), ons, offs))
' "$work/out1/nested.mid"

# A song that does not fit: the address space is held to 150 MB.
status=0
(ulimit -v 150000; "$batch" -f midi0 -o "$work/out0" -w "$work/many1.mid") >"$work/oom.txt" 2>&1 || status=$?
printf 'many, format 1 source, in 150 MB of address space: exit %s\n' "$status"
grep -E "Out of memory|will quit" "$work/oom.txt" || echo "  (no out-of-memory report)"
