#!/usr/bin/env bash
# Makes the Debian package with CPack and checks it as dpkg and lintian see it: name and
# version, Depends that cover every library the programs need, the SoundFont alternatives,
# LAME recommended, no maintainer scripts, the files a desktop program ships, a
# machine-readable copyright file, and no lintian error.
#   deb_package.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build="$(realpath "$1")"
source="$(realpath "$2")"
failed=0
fail() { echo "FAIL: $*" >&2; failed=1; }

cd "$build"
version="$(./korvanto-batch --version | head -1 | sed 's/.* //')"
deb="korvanto_${version}_amd64.deb"
rm -f "$deb"
cpack -G DEB >cpack.log 2>&1 || { cat cpack.log >&2; exit 1; }
[ -f "$deb" ] || { echo "FAIL: cpack made no $deb" >&2; ls ./*.deb >&2 || true; exit 1; }
echo "made $deb ($(stat -c %s "$deb") bytes)"

tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = korvanto ] || fail "Package is $(field Package)"
[ "$(field Version)" = "$version" ] || fail "Version is $(field Version)"
[ "$(field Architecture)" = amd64 ] || fail "Architecture is $(field Architecture)"
[ "$(field Section)" = sound ] || fail "Section is $(field Section)"
[ "$(field Recommends)" = "libmp3lame0, xdg-utils" ] || fail "Recommends is $(field Recommends)"
[ -n "$(field Maintainer)" ] || fail "no Maintainer"
description="$(field Description)"
[ "$(printf '%s\n' "$description" | wc -l)" -ge 3 ] || fail "no long description: $description"
depends="$(field Depends)"
echo "Depends: $depends"
[[ ", $depends," == *", fluid-soundfont-gm | timgm6mb-soundfont,"* ]] || fail "Depends lacks the SoundFont alternatives"

# Every shared library the installed programs load directly comes from a package in Depends.
owner_of() { { dpkg -S "$1" 2>/dev/null || true; } | head -1 | cut -d: -f1; }
dpkg-deb -x "$deb" "$tmp/root"
for program in "$tmp"/root/usr/bin/*; do
  for soname in $(readelf -d "$program" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'); do
    path="$(/sbin/ldconfig -p | awk -v s="$soname" '$1 == s && /x86-64/ && !found {print $NF; found = 1}')"
    [ -n "$path" ] || { fail "$soname of $(basename "$program") is not installed here"; continue; }
    owner="$(owner_of "$path")"
    [ -n "$owner" ] || owner="$(owner_of "$(realpath "$path")")"
    [[ ", $depends," == *", $owner "* || ", $depends," == *", $owner,"* ]] ||
      fail "$(basename "$program") needs $soname from $owner, which Depends does not name"
  done
done
# So does every library the programs load at run time by its SONAME (the audio units name
# them), except LAME, which is recommended. The dynamic loader shows each of them at work while
# the batch program renders one note to Opus and to MP3.
printf 'MThd\0\0\0\6\0\0\0\1\0\140MTrk\0\0\0\14\0\220\74\144\140\200\74\100\0\377\57\0' >"$tmp/note.mid"
for format in opus mp3; do
  LD_DEBUG=files LD_DEBUG_OUTPUT="$tmp/loader.$format" "$tmp/root/usr/bin/korvanto-batch" -q -f "$format" -o "$tmp/out" \
    "$tmp/note.mid" || fail "korvanto-batch -f $format failed on one note"
done
loaded="$(cat "$tmp"/loader.* | sed -n 's/.*file=\([^ ]*\) \[0\];.*/\1/p' | sort -u)"
runtime="$(grep -ho 'LibraryName = "lib[^"]*"' "$source"/audio/*.h | sed 's/.*"\(.*\)"/\1/' | sort -u)"
[ -n "$runtime" ] || fail "no library names found in $source/audio"
for soname in $runtime; do
  [ "$soname" = libmp3lame.so.0 ] && continue
  grep -qx "$soname" <<<"$loaded" || fail "korvanto-batch did not load $soname while rendering"
  path="$(/sbin/ldconfig -p | awk -v s="$soname" '$1 == s && /x86-64/ && !found {print $NF; found = 1}')"
  [ -n "$path" ] || { fail "$soname is not installed here"; continue; }
  owner="$(owner_of "$path")"
  [ -n "$owner" ] || owner="$(owner_of "$(realpath "$path")")"
  [[ ", $depends," == *", $owner "* || ", $depends," == *", $owner,"* ]] ||
    fail "the programs load $soname from $owner, which Depends does not name"
done

# dpkg's own triggers do the desktop's bookkeeping: no maintainer scripts.
dpkg-deb --ctrl-tarfile "$deb" | tar -t | sed 's|^\./||; /^$/d' | sort >"$tmp/control"
[ "$(tr '\n' ' ' <"$tmp/control")" = "control md5sums " ] || fail "control archive holds: $(tr '\n' ' ' <"$tmp/control")"

dpkg-deb -c "$deb" | awk '{print $NF}' | sed 's|^\./|/|' >"$tmp/files"
grep -v '^/usr/' "$tmp/files" | grep -vx '/' && fail "files outside /usr"
for f in /usr/bin/korvanto /usr/bin/korvanto-batch \
         /usr/share/man/man1/korvanto.1.gz /usr/share/man/man1/korvanto-batch.1.gz \
         /usr/share/bash-completion/completions/korvanto-batch \
         /usr/share/applications/example.velmora.korvanto.desktop \
         /usr/share/metainfo/example.velmora.korvanto.metainfo.xml \
         /usr/share/icons/hicolor/scalable/apps/korvanto.svg \
         /usr/share/doc/korvanto/copyright /usr/share/doc/korvanto/changelog.gz \
         /usr/share/korvanto/KVOHelp.htm /usr/share/korvanto/History.txt; do
  grep -qx "$f" "$tmp/files" || fail "the package lacks $f"
done
for size in 16 32 48 64 128 256; do
  grep -qx "/usr/share/icons/hicolor/${size}x${size}/apps/korvanto.png" "$tmp/files" || fail "no ${size}px icon"
done

# The copyright file is machine-readable and carries the licence whose text is LICENSE.
copyright="$tmp/root/usr/share/doc/korvanto/copyright"
head -1 "$copyright" | grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
  fail "copyright is not in the machine-readable format"
grep -qx 'License: GPL-3+' "$copyright" || fail "copyright does not give GPL-3+"
grep -q '/usr/share/common-licenses/GPL-3' "$copyright" || fail "copyright does not point at the GPL's text"
cmp -s "$source/LICENSE" /usr/share/common-licenses/GPL-3 || fail "LICENSE is not the GPL-3 text"
changelog="$tmp/root/usr/share/doc/korvanto/changelog.gz"
gzip -dc "$changelog" >"$tmp/changelog"
logged="$(dpkg-parsechangelog -l "$tmp/changelog" -S Version 2>/dev/null || true)"
[ "$logged" = "$version" ] || fail "the changelog's newest entry is '$logged', not $version"

# lintian: every tag is listed; an error fails.
lintian --fail-on error --display-level '>=info' "$deb" >"$tmp/lintian" 2>&1 || fail "lintian reports an error"
grep -v 'running with root privileges' "$tmp/lintian" || true
grep -E '^[EW]: ' "$tmp/lintian" >/dev/null && echo "lintian warnings above are listed, not fatal"

[ "$failed" = 0 ] && echo "$deb: fields, dependencies, files, copyright and lintian are in order"
exit "$failed"
