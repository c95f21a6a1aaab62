#!/usr/bin/env bash
# Runs the README's recipe for a batch over many machines, as it stands there, with this machine
# as the only one (HOSTS=:), and checks what it made: every source converted once, one report
# line for each, the reports naming the files that are there.
#   spread_recipe_test.sh README TOOL_DIR
set -euo pipefail
readme="$1"
export PATH="$2:$PATH"
work="$(mktemp -d "${TMPDIR:-/tmp}/kvrecipe-XXXXXX")"
trap 'rm -rf "$work"' EXIT

recipe="$(awk '/<!-- spread-batch recipe -->/ { found = 1; next }
               found && /^```sh$/ { inside = 1; next }
               inside && /^```$/ { exit }
               inside { print }' "$readme")"
[ -n "$recipe" ] || { echo "no recipe in $readme"; exit 1; }

# Sources in two folders, names with spaces and quotes, more than one run's share of them.
export MIDI="$work/midi" OUT="$work/out" FORMAT=midi1 HOSTS=:
mkdir -p "$MIDI/a b" "$MIDI/c" "$OUT"
# Format 0, one track: a tempo, a program and one note on two channels.
song='MThd\x00\x00\x00\x06\x00\x00\x00\x01\x00\x60MTrk\x00\x00\x00\x21\x00\xff\x51\x03\x07\xa1\x20\x00\xc0\x00\x00\xc1\x28\x00\x90\x3c\x64\x00\x91\x40\x64\x60\x80\x3c\x40\x00\x81\x40\x40\x00\xff\x2f\x00'
count=0
for i in $(seq 1 620); do
  case $((i % 3)) in
    0) name="$MIDI/a b/it's $i.mid" ;;
    1) name="$MIDI/c/song $i.mid" ;;
    *) name="$MIDI/plain$i.mid" ;;
  esac
  printf "$song" >"$name"
  count=$((count + 1))
done
# Two tracks promised, one there: the reader gives up on it (a file that is not MIDI at all
# would be skipped, which is no failure).
printf 'MThd\0\0\0\6\0\1\0\2\0\140MTrk\0\0\0\4\0\377\57\0' >"$MIDI/c/broken.mid"

status=0
bash -c "set -o pipefail; $recipe" || status=$?
# One run had the broken file: parallel counts one failed run.
[ "$status" = 1 ] || { echo "parallel exited with $status, not 1"; exit 1; }

python3 - "$MIDI" "$OUT" "$count" <<'PY'
import glob, json, os, sys
midi, out, count = sys.argv[1], sys.argv[2], int(sys.argv[3])
rows = [json.loads(line) for path in sorted(glob.glob(os.path.join(out, "report-*.jsonl"))) for line in open(path, encoding="utf-8")]
assert len(glob.glob(os.path.join(out, "report-*.jsonl"))) >= 2, "one run took every file"
sources = sorted(os.path.join(d, f) for d, _, files in os.walk(midi) for f in files)
assert sorted(r["source"] for r in rows) == sources, "a file was left out or converted twice"
bad = [r for r in rows if r["result"] != "converted"]
assert [r["source"] for r in bad] == [os.path.join(midi, "c", "broken.mid")], bad
made = sorted(r["output"] for r in rows if r["output"])
assert len(made) == count and len(set(made)) == count
assert made == sorted(os.path.join(out, f) for f in os.listdir(out) if not f.startswith("report-")), "files and report differ"
assert all(open(p, "rb").read(4) == b"MThd" for p in made)
PY
echo "the recipe converted $count files over $(ls "$OUT"/report-*.jsonl | wc -l) runs"
