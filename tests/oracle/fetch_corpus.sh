#!/bin/sh
# Fetches the MIDI corpus: for each package of corpus-packages.txt (or the packages named),
# downloads its .deb from the Debian archive with apt-get download and keeps only its MIDI files,
# in DEST/PACKAGE/. A package already fetched (same version) is left as it is.
#   fetch_corpus.sh DEST [PACKAGE...]
set -eu
here=$(cd "$(dirname "$0")" && pwd)
dest=${1:?usage: fetch_corpus.sh DEST [PACKAGE...]}
shift
[ $# -gt 0 ] || set -- $(grep -v '^#' "$here/corpus-packages.txt")
mkdir -p "$dest/debs"

version_of() { apt-cache policy "$1" 2>/dev/null | sed -n 's/^ *Candidate: *//p'; }

updated=no
for p in "$@"; do
  v=$(version_of "$p")
  if [ -z "$v" ] || [ "$v" = "(none)" ]; then
    # Package lists not there yet (a fresh machine): read them once.
    if [ "$updated" = no ] && [ "$(id -u)" = 0 ]; then
      apt-get update >/dev/null
      updated=yes
      v=$(version_of "$p")
    fi
  fi
  if [ -z "$v" ] || [ "$v" = "(none)" ]; then
    echo "fetch_corpus: package $p is not in the archive" >&2
    exit 1
  fi
  if [ -f "$dest/$p/.version" ] && [ "$(cat "$dest/$p/.version")" = "$v" ]; then
    continue
  fi
  echo "fetch_corpus: $p $v"
  rm -f "$dest/debs/${p}_"*.deb
  (cd "$dest/debs" && apt-get download -q -o APT::Sandbox::User=root "$p" >/dev/null)
  deb=$(ls "$dest/debs/${p}_"*.deb)
  rm -rf "$dest/$p"
  mkdir -p "$dest/$p"
  list="$dest/debs/$p.files"
  dpkg-deb --fsys-tarfile "$deb" | tar -t | grep -i -E '\.(mid|midi|kar)$' >"$list" || true
  if [ ! -s "$list" ]; then
    echo "fetch_corpus: $p holds no MIDI file" >&2
    exit 1
  fi
  dpkg-deb --fsys-tarfile "$deb" | tar -x -C "$dest/$p" -T "$list"
  rm -f "$deb" "$list"
  echo "$v" >"$dest/$p/.version"
done
