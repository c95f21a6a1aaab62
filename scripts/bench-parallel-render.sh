#!/usr/bin/env bash
# Ten songs of about 1.5 minutes to AIFF with the same SoundFont, side by side in one run:
# one korvanto-batch call (every processor), ten fluidsynth -F one after the other, ten through
# xargs -P $(nproc); then the peak memory of korvanto-batch -j 1 and -j 15 on fifteen songs
# (with ten, -j 15 would start only ten workers).
#   scripts/bench-parallel-render.sh [TOOL] [SOUNDFONT]
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
. "$here/scripts/bench-common.sh"
tool="${1:-$here/build/korvanto-batch}"
sf="${2:-/usr/share/sounds/sf2/FluidR3_GM.sf2}"
[ -x "$tool" ] || { echo "no executable at $tool" >&2; exit 2; }
command -v fluidsynth >/dev/null || { echo "needs fluidsynth" >&2; exit 2; }

work="$(mktemp -d "${TMPDIR:-/tmp}/kvbench-XXXXXX")"
trap 'rm -rf "$work"' EXIT
src="$(openmsx_dir "$work")"
mkdir "$work/in"
for s in $TEN_SONGS; do cp "$src/$s.mid" "$work/in/"; done
songs=("$work"/in/*.mid)
cores="$(nproc)"
echo "${#songs[@]} songs, SoundFont $(basename "$sf"), $cores processors"

fresh() { rm -rf "$work/out"; mkdir "$work/out"; }

fresh; t=$(now)
"$tool" -q -f aiff --soundfont "$sf" -o "$work/out" "${songs[@]}"
kv=$(since "$t")
echo "korvanto-batch (-j $cores):                 $kv s"

fresh; t=$(now)
for f in "${songs[@]}"; do
  fluidsynth -ni -q -F "$work/out/$(basename "$f" .mid).aiff" -T aiff -O s16 -r 44100 "$sf" "$f" >/dev/null 2>&1
done
seq_fs=$(since "$t")
echo "fluidsynth -F, one after the other:        $seq_fs s"

fresh; t=$(now)
printf '%s\0' "${songs[@]}" | xargs -0 -P "$cores" -I{} sh -c \
  'fluidsynth -ni -q -F "$2/$(basename "$1" .mid).aiff" -T aiff -O s16 -r 44100 "$0" "$1" >/dev/null 2>&1' "$sf" {} "$work/out"
par_fs=$(since "$t")
echo "fluidsynth -F through xargs -P $cores:        $par_fs s"
awk -v k="$kv" -v s="$seq_fs" -v p="$par_fs" \
  'BEGIN { printf "ratio korvanto-batch / sequential: %.2f, / xargs -P: %.2f\n", k / s, k / p }'

for s in $FIVE_MORE_SONGS; do cp "$src/$s.mid" "$work/in/"; done
songs=("$work"/in/*.mid)
declare -A peak
for j in 1 15; do
  fresh
  /usr/bin/time -v "$tool" -q -j "$j" -f aiff --soundfont "$sf" -o "$work/out" "${songs[@]}" 2>"$work/time.log"
  peak[$j]=$(peak_mib "$work/time.log")
  echo "korvanto-batch -j $j, ${#songs[@]} songs: peak memory ${peak[$j]} MiB, $(awk -F': ' '/Elapsed/ { print $2 }' "$work/time.log") elapsed"
done
awk -v a="${peak[1]}" -v b="${peak[15]}" 'BEGIN { printf "each worker past the first: %.1f MiB\n", (b - a) / 14 }'
