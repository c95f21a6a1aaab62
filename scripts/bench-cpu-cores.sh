#!/usr/bin/env bash
# FluidSynth's own threads for one long render: synth.cpu-cores 1, 2 and 4 at 64- and
# 4096-frame blocks (the file renderer's audio.period-size), timed, and whether the sound is
# the same bytes as with one core.
#   scripts/bench-cpu-cores.sh [SOUNDFONT] [SONG]
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
. "$here/scripts/bench-common.sh"
sf="${1:-/usr/share/sounds/sf2/FluidR3_GM.sf2}"
work="$(mktemp -d "${TMPDIR:-/tmp}/kvbench-XXXXXX")"
trap 'rm -rf "$work"' EXIT
song="${2:-$(openmsx_dir "$work")/run_for_your_life.mid}"
echo "$(basename "$song"), SoundFont $(basename "$sf")"
for block in 64 4096; do
  ref=""
  for cores in 1 2 4; do
    out="$work/c$cores-b$block.raw"
    t=$(now)
    fluidsynth -ni -q -F "$out" -T raw -O s16 -r 44100 -o synth.cpu-cores="$cores" -o audio.period-size="$block" \
      "$sf" "$song" >/dev/null 2>&1
    secs=$(since "$t")
    sum=$(md5sum <"$out" | cut -c1-32)
    [ -n "$ref" ] || ref="$sum"
    same=$([ "$sum" = "$ref" ] && echo "same bytes as 1 core" || echo "DIFFERENT from 1 core")
    echo "block $block, cpu-cores $cores: $secs s, $same"
  done
done
