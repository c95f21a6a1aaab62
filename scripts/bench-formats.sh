#!/usr/bin/env bash
# Render speed and result size of each audio format for one long song (three minutes, five
# parts with drums), timed as a whole korvanto-batch run: start-up, SoundFont load, render,
# encoding and the read-back check. Prints one line per format and setting.
#   BUILD_DIR  build folder (default: build-bench in the source tree), built as Release
#   KV_BATCH   an already built korvanto-batch (skips the build)
#   SOUNDFONT  SoundFont to render with (default: the first of the usual Debian places)
#   SECONDS_LONG  length of the song (default 180)
set -euo pipefail

src=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$src/build-bench}

. "$src/scripts/bench-common.sh"
SOUNDFONT=${SOUNDFONT:-$(default_soundfont)} || { echo "no SoundFont found" >&2; exit 1; }

tool=${KV_BATCH:-}
if [[ -z "$tool" ]]; then
    cmake -S "$src" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
    cmake --build "$build" --target korvanto-batch >/dev/null
    tool="$build/korvanto-batch"
fi
[[ -x "$tool" ]] || { echo "korvanto-batch was not built" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The song: four parts in eighths to whole notes on a fixed random walk, and drums.
python3 - "$work/long.mid" "${SECONDS_LONG:-180}" <<'EOF'
import random, struct, sys
random.seed(7)
def vlq(n):
    b = [n & 0x7F]; n >>= 7
    while n: b.insert(0, (n & 0x7F) | 0x80); n >>= 7
    return bytes(b)
def track(events):
    events.sort(key=lambda e: e[0]); out = b''; now = 0
    for time, data in events: out += vlq(time - now) + data; now = time
    out += vlq(0) + b'\xff\x2f\x00'
    return b'MTrk' + struct.pack('>I', len(out)) + out
tpq = 96; ticks = int(sys.argv[2]) * 2 * tpq  # 120 bpm
tracks = [track([(0, b'\xff\x03\x0aLong Piece'), (0, b'\xff\x51\x03\x07\xa1\x20')])]
for ch, prog, base, step in [(0, 0, 60, 48), (1, 33, 36, 96), (2, 48, 67, 192), (3, 73, 72, 24)]:
    ev = [(0, bytes([0xC0 | ch, prog])), (0, bytes([0xB0 | ch, 91, 60]))]
    for t in range(0, ticks, step):
        n = base + random.choice([0, 2, 4, 5, 7, 9, 11, 12])
        ev += [(t, bytes([0x90 | ch, n, 90])), (t + step - 4, bytes([0x80 | ch, n, 0]))]
    tracks.append(track(ev))
drums = []
for t in range(0, ticks, 48):
    k = 36 if (t // 48) % 2 == 0 else 38
    drums += [(t, bytes([0x99, k, 100])), (t + 10, bytes([0x89, k, 0])), (t + 24, bytes([0x99, 42, 70])), (t + 30, bytes([0x89, 42, 0]))]
tracks.append(track(drums))
open(sys.argv[1], 'wb').write(b'MThd' + struct.pack('>IHHH', 6, 1, len(tracks), tpq) + b''.join(tracks))
EOF

now() { date +%s.%N; }
run() {  # run LABEL FORMAT [options...]
    local label=$1 format=$2; shift 2
    rm -rf "$work/out"; mkdir "$work/out"
    local start end
    start=$(now)
    "$tool" -q -f "$format" -o "$work/out" --soundfont "$SOUNDFONT" "$@" "$work/long.mid"
    end=$(now)
    local file; file=$(find "$work/out" -type f | head -n 1)
    local bytes; bytes=$(stat -c %s "$file")
    awk -v l="$label" -v a="$start" -v b="$end" -v s="${SECONDS_LONG:-180}" -v n="$bytes" 'BEGIN {
        t = b - a; printf "%-22s %7.2f s  %6.1fx real time  %8.2f MB  %7.1f kbit/s\n", l, t, s / t, n / 1e6, n * 8 / s / 1000 }'
}

echo "SoundFont: $SOUNDFONT; song: ${SECONDS_LONG:-180} s"
run "aiff"               aiff
run "wav 16-bit"         wav
run "wav 24-bit"         wav --bits 24
run "wav normalised"     wav --normalise
run "wav 96000 Hz"       wav --rate 96000
run "flac 16-bit"        flac
run "flac 24-bit"        flac --bits 24
run "ogg vorbis q5"      ogg
run "opus q5 (128k)"     opus
run "opus q5, 48000 Hz"  opus --rate 48000
run "mp3 cbr128"         mp3
run "mp3 cbr320"         mp3 --mp3 cbr320
run "mp3 v2"             mp3 --mp3 v2
