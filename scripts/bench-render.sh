#!/usr/bin/env bash
# Render speed against the fluidsynth command on the same songs and SoundFont:
# one file (a cold start each: synthesiser, SoundFont load, render), and ten files in one run
# against ten fluidsynth runs. Prints the times and our/their ratios.
#   BUILD_DIR  build folder (default: build-bench in the source tree), built as Release
#   BENCH_BIN  an already built bench_render (skips the build)
#   SOUNDFONT  SoundFont for both (default: the first of the usual Debian places)
set -euo pipefail

src=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$src/build-bench}

. "$src/scripts/bench-common.sh"
SOUNDFONT=${SOUNDFONT:-$(default_soundfont)} || { echo "no SoundFont found" >&2; exit 1; }
command -v fluidsynth >/dev/null || { echo "fluidsynth is not installed" >&2; exit 1; }

bench=${BENCH_BIN:-}
if [[ -z "$bench" ]]; then
    cmake -S "$src" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
    cmake --build "$build" --target bench_render >/dev/null
    bench=$(find "$build" -type f -name bench_render -perm -u+x | head -n 1)
fi
[[ -n "$bench" ]] || { echo "bench_render was not built" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Ours; the benchmark also leaves the songs in $work for fluidsynth.
KV_BENCH_DIR=$work KV_BENCH_SOUNDFONT=$SOUNDFONT \
    "$bench" --benchmark_format=csv 2>/dev/null >"$work/ours.csv"
ours_one=$(awk -F, '$1 ~ /BM_RenderOneFile/ {print $3}' "$work/ours.csv")
ours_ten=$(awk -F, '$1 ~ /BM_RenderTenFilesInOneRun/ {print $3}' "$work/ours.csv")
[[ -n "$ours_one" && -n "$ours_ten" ]] || { cat "$work/ours.csv" >&2; exit 1; }

now() { date +%s.%N; }
theirs() {  # milliseconds for fluidsynth on the given files, one run each
    local start end
    start=$(now)
    for f in "$@"; do
        fluidsynth -n -i -q -F "$work/fs.aiff" -r 44100 -T aiff "$SOUNDFONT" "$f" >/dev/null 2>&1
    done
    end=$(now)
    awk -v a="$start" -v b="$end" 'BEGIN { printf "%.1f", (b - a) * 1000 }'
}
theirs_one=$(theirs "$work/song0.mid")
theirs_ten=$(theirs "$work"/song{0..9}.mid)

seconds=$(sox --i -D "$work/out0.aiff" 2>/dev/null || echo "?")
echo "SoundFont: $SOUNDFONT; song0 renders to $seconds s of sound"
awk -v o1="$ours_one" -v t1="$theirs_one" -v o10="$ours_ten" -v t10="$theirs_ten" 'BEGIN {
    printf "one file:  korvanto %8.1f ms   fluidsynth -F %8.1f ms   ratio %.2f\n", o1, t1, o1 / t1
    printf "ten files: korvanto %8.1f ms   fluidsynth -F %8.1f ms   ratio %.2f (one run vs ten runs)\n", o10, t10, o10 / t10
}'
