#!/usr/bin/env bash
# The bash completion of korvanto-batch as bash-completion loads it on demand: options,
# the formats after -f, SoundFonts after --soundfont, folders after -o, MIDI files otherwise.
#   completion.sh KORVANTO_BATCH COMPLETION_FILE
set -euo pipefail
tool="$1"
file="$2"
framework=/usr/share/bash-completion/bash_completion
[ -r "$framework" ] || { echo "FAIL: $framework is missing (package bash-completion)" >&2; exit 1; }

tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
# bash-completion looks in the user's folder first; the file there must carry the command's name.
mkdir -p "$tmp/user/completions" "$tmp/bin" "$tmp/work/sub" "$tmp/work/Music"
cp "$file" "$tmp/user/completions/korvanto-batch"
ln -s "$(realpath "$tool")" "$tmp/bin/korvanto-batch"
cd "$tmp/work"
touch a.mid B.MID c.midi d.kar e.rmi notes.txt piano.sf2 GM.SF3 drums.sf3 organ.dls song.mp3 Music/x.mid

# The help's formats, for comparison: "output format: midi0, midi1, aiff or mp3".
help_formats="$("$tool" --help | sed -n 's/^ *-f, --format FORMAT *output format: //p' | tr -c 'a-z0-9\n' ' ' \
  | tr ' ' '\n' | grep -vE '^(or|)$' | sort | tr '\n' ' ')"
help_options="$("$tool" --help | grep -oE -- '--[a-z0-9-]+' | sort -u | tr '\n' ' ')"

BASH_COMPLETION_USER_DIR="$tmp/user" PATH="$tmp/bin:$PATH" \
HELP_FORMATS="$help_formats" HELP_OPTIONS="$help_options" bash --norc --noprofile -s <<'SCRIPT'
set -u
source /usr/share/bash-completion/bash_completion
failed=0

# Loaded on first use, as an interactive shell does on the first Tab.
complete -p korvanto-batch >/dev/null 2>&1 && { echo "FAIL: completion present before loading"; failed=1; }
_completion_loader korvanto-batch
spec="$(complete -p korvanto-batch 2>/dev/null)"
[ "$spec" = "complete -F _korvanto_batch korvanto-batch" ] || { echo "FAIL: complete -p says: $spec"; failed=1; }

offers() {  # offers EXPECTED WORDS...: the sorted completions of the last word
  local expected="$1"; shift
  COMP_WORDS=("$@")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMP_LINE="${COMP_WORDS[*]}"
  COMP_POINT=${#COMP_LINE}
  COMPREPLY=()
  local function
  function="$(complete -p korvanto-batch | sed -E 's/.*-F ([^ ]+).*/\1/')"
  "$function" korvanto-batch "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
  local got
  got="$(printf '%s\n' "${COMPREPLY[@]}" | sed '/^$/d' | sort | tr '\n' ' ')"
  if [ "$got" != "$expected" ]; then
    echo "FAIL: '${COMP_WORDS[*]}' offers [$got], expected [$expected]"
    failed=1
  fi
}

for format in midi0 midi1 aiff mp3 wav flac ogg opus; do
  [[ " $HELP_FORMATS " == *" $format "* ]] || { echo "FAIL: --help does not list $format"; failed=1; }
done
offers "$HELP_FORMATS" korvanto-batch -f ""
offers "$HELP_FORMATS" korvanto-batch --format ""
offers "aiff " korvanto-batch -f a
offers "midi0 midi1 mp3 " korvanto-batch -o out -f m
offers "ogg opus " korvanto-batch -f o
# The values of the sound options.
offers "22050 44100 48000 96000 " korvanto-batch -f wav --rate ""
offers "v0 v1 v2 v3 v4 v5 v6 v7 v8 v9 " korvanto-batch -f mp3 --mp3 v
offers "cbr128 cbr192 cbr256 cbr320 " korvanto-batch -f mp3 --mp3 c
offers "16 24 32f " korvanto-batch -f wav --bits ""
offers "hall large-hall off room " korvanto-batch -f wav --reverb ""
offers "large-hall " korvanto-batch -f wav --reverb l
offers "linear " korvanto-batch -f wav --interpolation l
offers "light " korvanto-batch -f wav --chorus l
offers "-14 -16 -18 -23 " korvanto-batch -f wav --loudness ""
offers "1 10 " korvanto-batch -f ogg --quality 1
offers "" korvanto-batch -f wav --gain ""
offers "aiff " korvanto-batch --format=a
# Folders come as plain names (readline adds the slash), so that one can go on into them.
offers "GM.SF3 Music drums.sf3 organ.dls piano.sf2 sub " korvanto-batch -f aiff --soundfont ""
offers "Music sub " korvanto-batch -o ""
offers "B.MID Music a.mid c.midi d.kar e.rmi sub " korvanto-batch -f midi0 ""
offers "Music/x.mid " korvanto-batch -f midi0 Music/
offers "$HELP_OPTIONS" korvanto-batch -f midi0 --
offers "--soundfont --source-folder " korvanto-batch --so
offers "--no-chorus --no-reverb --normalise " korvanto-batch -f wav --no
offers "--soundfont " korvanto-batch -f aiff --sound
offers "--stems " korvanto-batch -f wav --ste
offers "mix " korvanto-batch -f wav --stems=
offers "Music/x.mid " korvanto-batch -f wav --stems Music/
offers "" korvanto-batch --version ""

[ "$failed" = 0 ] && echo "completion: formats [$HELP_FORMATS], options, SoundFonts, folders and MIDI files"
exit "$failed"
SCRIPT
