#!/usr/bin/env bash
# Sets up a Debian 12 machine for Korvanto and then starts it or runs every test.
#   scripts/setup.sh start   install packages, build, start the program
#   scripts/setup.sh test    install packages, build, run all tests (normal + sanitizer build)
# Safe to run again. Needs root for apt-get (uses sudo when not root).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
mode="${1:-start}"

PACKAGES=(
  build-essential cmake ninja-build pkg-config git lld
  libwxgtk3.2-dev
  libfluidsynth-dev fluidsynth fluid-soundfont-gm timgm6mb-soundfont libsndfile1-dev
  libmp3lame0 lame mpg123 sox
  libsamplerate0-dev libmpg123-dev flac vorbis-tools opus-tools python3-mutagen id3v2
  libtag1-dev libebur128-dev ffmpeg
  libimage-exiftool-perl
  libcurl4-openssl-dev
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  xvfb xauth openbox x11-apps imagemagick
  clang libclang-rt-14-dev
  python3 python3-mido midicsv
  scdoc man-db bsdextrautils bash-completion appstream desktop-file-utils librsvg2-bin
  dpkg-dev lintian debootstrap
  parallel
  acl attr
  locales
)

as_root() { if [ "$(id -u)" = 0 ]; then "$@"; else sudo "$@"; fi; }

install_packages() {
  local missing=()
  for p in "${PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  if [ "${#missing[@]}" -gt 0 ]; then
    echo "Installing: ${missing[*]}"
    as_root apt-get update
    as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"
  fi
}

jobs="$(nproc 2>/dev/null || echo 2)"

build() {  # build DIR [cmake args...]
  local dir="$1"; shift
  cmake -S "$here" -B "$dir" -G Ninja "$@"
  cmake --build "$dir" -j "$jobs"
}

case "$mode" in
  start)
    install_packages
    build "$here/build" -DCMAKE_BUILD_TYPE=Release -DKV_BUILD_TESTS=OFF -DKV_BUILD_BENCH=OFF
    exec "$here/build/korvanto"
    ;;
  test)
    install_packages
    # A user's UTF-8 locale beside C and C.UTF-8, for the tests of names in any script.
    if ! locale -a 2>/dev/null | grep -qx 'en_US.utf8'; then
      as_root localedef -i en_US -f UTF-8 en_US.UTF-8
    fi
    exec bash "$here/scripts/run-tests.sh"
    ;;
  *)
    echo "usage: $0 start|test" >&2
    exit 2
    ;;
esac
