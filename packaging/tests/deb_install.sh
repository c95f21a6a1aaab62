#!/usr/bin/env bash
# Installs the package on a fresh Debian 12 root, as a user would: debootstrap from this
# machine's own Debian mirror, apt-get install ./korvanto_*.deb with its dependencies,
# korvanto-batch converts a file, then apt-get purge korvanto leaves nothing of it under /usr.
# The debootstrap tarball and the downloaded packages are kept in CACHE_DIR for the next run.
# Exits 77 (skipped) only when debootstrap cannot run here.
#   deb_install.sh DEB CACHE_DIR
set -euo pipefail
deb="$(realpath "$1")"
cache="$2"
suite=bookworm
skip() { echo "SKIPPED: the package test on a fresh Debian root: $*"; exit 77; }

if [ "$(id -u)" != 0 ]; then
  # As the set-up script does: sudo when it asks for no password.
  if command -v sudo >/dev/null && sudo -n true 2>/dev/null; then
    exec sudo -n env KV_CACHE_OWNER="$(id -u):$(id -g)" bash "$0" "$@"
  fi
  skip "debootstrap and chroot need root (or sudo without a password)"
fi
command -v debootstrap >/dev/null || skip "debootstrap is not installed"
unshare --mount --pid --fork --mount-proc true 2>/dev/null || skip "no mount namespaces here (unshare failed)"

# The mirror apt uses here for the release itself (not its security or updates suites).
mirror() {
  local f
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -r "$f" ] || continue
    awk -v suite="$suite" '
      $1 == "deb" { i = 2; if ($i ~ /^\[/) { while ($i !~ /\]$/) i++; i++ }
                    if ($(i + 1) == suite) { print $i; exit } }' "$f"
  done
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -r "$f" ] || continue
    awk -v suite="$suite" '
      function flush() { if (deb && enabled && has && uri != "") { print uri; found = 1 } deb = 0; has = 0; uri = ""; enabled = 1 }
      BEGIN { enabled = 1 }
      /^[ \t]*#/ { next }
      /^[ \t]*$/ { flush(); if (found) exit; next }
      tolower($1) == "types:" { for (i = 2; i <= NF; i++) if ($i == "deb") deb = 1 }
      tolower($1) == "uris:" { uri = $2 }
      tolower($1) == "suites:" { for (i = 2; i <= NF; i++) if ($i == suite) has = 1 }
      tolower($1) == "enabled:" { enabled = (tolower($2) != "no") }
      END { if (!found) flush() }' "$f"
  done
}
url="$(mirror | head -1)"
[ -n "$url" ] || skip "no apt source for Debian $suite in /etc/apt"
python3 - "$url/dists/$suite/Release" <<'PY' || skip "the mirror $url does not answer"
import sys, urllib.request
urllib.request.urlopen(sys.argv[1], timeout=15).read(64)
PY

mkdir -p "$cache/archives/partial"
cache="$(realpath "$cache")"
tarball="$cache/$suite-minbase.tgz"
work="$(mktemp -d "$cache/root.XXXXXX")"
root="$work/root"
cleanup() {
  # The chroot's mounts lived in the namespace of unshare and went with it; check anyway.
  if grep -q " $work/" /proc/self/mounts; then
    echo "FAIL: mounts left under $work" >&2
    return
  fi
  rm -rf "$work"
  # The cache stays the build folder owner's.
  [ -z "${KV_CACHE_OWNER:-}" ] || chown -R "$KV_CACHE_OWNER" "$cache"
}
trap cleanup EXIT

started=$SECONDS
if [ ! -s "$tarball" ]; then
  echo "== debootstrap: fetching $suite (minbase) from $url into the cache"
  debootstrap --variant=minbase --make-tarball="$work/base.tgz" "$suite" "$work/fetch" "$url" >"$work/fetch.log" 2>&1 ||
    { tail -20 "$work/fetch.log" >&2; echo "FAIL: debootstrap could not fetch $suite" >&2; exit 1; }
  mv "$work/base.tgz" "$tarball"
fi
echo "== debootstrap: a fresh $suite root"
debootstrap --variant=minbase --unpack-tarball="$tarball" "$suite" "$root" "$url" >"$work/debootstrap.log" 2>&1 ||
  { tail -20 "$work/debootstrap.log" >&2; echo "FAIL: debootstrap failed" >&2; exit 1; }
cp /etc/resolv.conf "$root/etc/resolv.conf"
cp "$deb" "$root/tmp/"
# A format 1 song of two tracks: a tempo track and two notes.
python3 - "$root/tmp/song.mid" <<'PY'
import struct, sys
def track(events): return b"MTrk" + struct.pack(">I", len(events)) + events
tempo = track(b"\x00\xff\x51\x03\x07\xa1\x20\x00\xff\x2f\x00")
notes = track(b"\x00\xc0\x00\x00\x90\x3c\x64\x60\x80\x3c\x40\x00\x90\x40\x64\x60\x80\x40\x40\x00\xff\x2f\x00")
with open(sys.argv[1], "wb") as f:
    f.write(b"MThd" + struct.pack(">IHHH", 6, 1, 2, 96) + tempo + notes)
PY

cat >"$root/tmp/test.sh" <<SCRIPT
set -euo pipefail
export DEBIAN_FRONTEND=noninteractive LC_ALL=C.UTF-8
cd /tmp
find /usr | sort >usr-before
apt-get update -q >apt-update.log 2>&1 || { cat apt-update.log; exit 1; }
# Recommends are left out to keep the root small, but for GTK's icon cache tool, whose
# trigger must take the icon in and out. Of the two SoundFonts the package accepts, the
# smaller (the other is 130 MB).
apt-get install -y -q --no-install-recommends timgm6mb-soundfont libgtk-3-bin >install.log 2>&1 ||
  { cat install.log; exit 1; }
echo "== apt-get install ./$(basename "$deb")"
apt-get install -y -q --no-install-recommends ./$(basename "$deb") >>install.log 2>&1 || { cat install.log; exit 1; }
grep -E '^(Setting up|Processing triggers)' install.log | sed -n '\$p;/korvanto/p'
dpkg-query -W -f='\${Status} \${Version}\n' korvanto
dpkg -L korvanto | sort >korvanto-files
find /usr | sort >usr-installed

echo "== korvanto-batch"
korvanto-batch --version
mkdir out
korvanto-batch -f midi0 -o out song.mid
[ "\$(head -c 4 out/song.mid)" = MThd ] || { echo "FAIL: out/song.mid is not a MIDI file"; exit 1; }
[ "\$(od -An -tu1 -j9 -N1 out/song.mid | tr -d ' ')" = 0 ] || { echo "FAIL: out/song.mid is not format 0"; exit 1; }
[ "\$(od -An -tu1 -j11 -N1 out/song.mid | tr -d ' ')" = 1 ] || { echo "FAIL: out/song.mid has not one track"; exit 1; }
# The SoundFont of Depends and LAME at work (libsndfile1 brings LAME along, Recommends or not).
korvanto-batch -f mp3 -o out song.mid
[ "\$(stat -c %s out/song.mp3)" -gt 1000 ] || { echo "FAIL: out/song.mp3 is too small"; exit 1; }
# libsamplerate and libsndfile of Depends at work: Opus is written at 48000 Hz.
korvanto-batch -f opus -o out song.mid
[ "\$(stat -c %s out/song.opus)" -gt 1000 ] || { echo "FAIL: out/song.opus is too small"; exit 1; }
grep -qa korvanto /usr/share/icons/hicolor/icon-theme.cache || { echo "FAIL: the icon cache does not list korvanto"; exit 1; }

echo "== apt-get purge korvanto"
apt-get purge -y -q korvanto >purge.log 2>&1 || { cat purge.log; exit 1; }
find /usr | sort >usr-after
failed=0
if dpkg-query -W -f='\${Status}\n' korvanto 2>/dev/null | grep -qv '^unknown ok not-installed\$'; then
  echo "FAIL: dpkg still knows korvanto: \$(dpkg-query -W -f='\${Status}' korvanto)"; failed=1
fi
# What the package installed and is still there: only folders that other packages own.
comm -12 korvanto-files usr-after | while read -r path; do
  if [ -d "\$path" ] && [ ! -L "\$path" ] && dpkg -S "\$path" >/dev/null 2>&1; then continue; fi
  echo "left behind: \$path"
done >leftovers
# Nothing new under /usr carries the name, and no cache still lists it.
comm -13 usr-before usr-after | grep -i korvanto >>leftovers || true
grep -rlai korvanto /usr/share/icons /usr/share/applications /usr/share/mime 2>/dev/null | sed 's/^/still listed in: /' >>leftovers || true
if [ -s leftovers ]; then cat leftovers; failed=1; fi
echo "installed: \$(comm -13 usr-before usr-installed | wc -l) new paths under /usr, \$(wc -l <korvanto-files) of them korvanto's; after purge: \$(comm -13 usr-before usr-after | wc -l) new paths, all from its dependencies"
exit \$failed
SCRIPT

unshare --mount --pid --fork --mount-proc="$root/proc" bash -c '
  mount --bind "$1" "$2/var/cache/apt/archives"
  mount -t devpts -o newinstance,ptmxmode=0666 devpts "$2/dev/pts"
  exec chroot "$2" /bin/bash /tmp/test.sh' sh "$cache/archives" "$root"
echo "package test done in $((SECONDS - started)) s"
