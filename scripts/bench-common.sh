# Shared by the bench-*.sh scripts: where the long corpus songs come from, and timing.
# Songs of Debian's openttd-openmsx package (31 General MIDI songs of one to four minutes):
# the installed package, an unpacked copy in $KV_OPENMSX_DIR, or the package fetched with
# apt-get download into the work folder.
openmsx_dir() {  # openmsx_dir WORK
  local d
  for d in "${KV_OPENMSX_DIR:-}" /usr/share/games/openttd/baseset/openmsx \
           /tmp/corpus/openttd-openmsx/usr/share/games/openttd/baseset/openmsx; do
    [ -n "$d" ] && [ -f "$d/flying_scotsman.mid" ] && { echo "$d"; return 0; }
  done
  (cd "$1" && apt-get download openttd-openmsx >/dev/null 2>&1 && dpkg-deb -x openttd-openmsx_*.deb pkg) ||
    { echo "no openttd-openmsx songs (set KV_OPENMSX_DIR)" >&2; return 1; }
  echo "$1/pkg/usr/share/games/openttd/baseset/openmsx"
}

# Ten songs of 76 to 114 seconds (about 1.5 minutes on average).
TEN_SONGS="city_blues_redfarn chuggachugga tttheme2 say_what_redfarn flying_scotsman
           boogi_marabi_redfarn mosey_along_redfarn slow_neasy_redfarn mighty_giant_run ttsong_iv_imuh3"
# Five more of 65 to 122 seconds, so that fifteen workers each have a song.
FIVE_MORE_SONGS="ultimate_run train_filled_with_cash coconut_run2 wood_whistles ttsong_iii_imuh3"

# The first General MIDI SoundFont of the usual Debian places; fails when there is none.
default_soundfont() {
  local f
  for f in /usr/share/sounds/sf2/default-GM.sf2 /usr/share/sounds/sf2/FluidR3_GM.sf2 \
           /usr/share/sounds/sf2/TimGM6mb.sf2 /usr/share/sounds/sf3/default-GM.sf3; do
    [ -f "$f" ] && { echo "$f"; return 0; }
  done
  return 1
}

now() { date +%s.%N; }
since() { awk -v s="$1" -v e="$(now)" 'BEGIN { printf "%.2f", e - s }'; }
# Peak resident memory of a command in MiB (GNU time -v).
peak_mib() {  # peak_mib LOG
  awk -F': ' '/Maximum resident set size/ { printf "%.0f", $2 / 1024 }' "$1"
}
