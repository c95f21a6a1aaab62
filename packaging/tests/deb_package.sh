#!/usr/bin/env bash
# Makes the Debian package with CPack and checks it as dpkg and lintian see it: name and
# version, Depends from dpkg-shlibdeps that cover every library the programs need, the SoundFont
# alternatives, LAME recommended, no maintainer scripts, the files a desktop program ships, a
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
first_words() { tr ',|' '\n\n' | awk 'NF {print $1}'; }
# The package that holds the library is named, or one in Depends stands for it by depending on
# it (libtag1v5 for libtag1v5-vanilla, which its shlibs name).
depends_name() {
  [[ ", $depends," == *", $1 "* || ", $depends," == *", $1,"* ]] && return 0
  local p
  for p in $(printf '%s\n' "$depends" | first_words); do
    dpkg-query -W -f='${Depends}' "$p" 2>/dev/null | first_words | grep -qx "$1" && return 0
  done
  return 1
}
dpkg-deb -x "$deb" "$tmp/root"
for program in "$tmp"/root/usr/bin/*; do
  for soname in $(readelf -d "$program" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'); do
    path="$(/sbin/ldconfig -p | awk -v s="$soname" '$1 == s && /x86-64/ && !found {print $NF; found = 1}')"
    [ -n "$path" ] || { fail "$soname of $(basename "$program") is not installed here"; continue; }
    owner="$(owner_of "$path")"
    [ -n "$owner" ] || owner="$(owner_of "$(realpath "$path")")"
    depends_name "$owner" ||
      fail "$(basename "$program") needs $soname from $owner, which Depends does not name"
  done
done
# The audio libraries are among them, so their packages came from dpkg-shlibdeps, with the
# versions it chose: the build names none of them.
for package in libfluidsynth3 libglib2.0-0 libsndfile1 libsamplerate0 libmpg123-0; do
  [[ ", $depends," == *", $package ("* ]] || fail "Depends does not name $package with a version: $depends"
done
grep -q 'libfluidsynth3\|libsndfile1\|libmpg123\|libsamplerate0\|libglib2' "$source/packaging/CMakeLists.txt" &&
  fail "packaging/CMakeLists.txt names an audio library's package by hand"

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
