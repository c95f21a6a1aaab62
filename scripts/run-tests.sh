#!/usr/bin/env bash
# Builds and runs every test under a private Xvfb: the sanitizer build, the engine tests under
# ThreadSanitizer, short fuzz runs, then the normal build. Ends with CTest's summary.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
jobs="$(nproc 2>/dev/null || echo 2)"
out="${KV_TEST_BUILD_ROOT:-$here/out}"
mkdir -p "$out"

configure() {  # configure DIR [cmake args...]
  local dir="$1"; shift
  cmake -S "$here" -B "$dir" -G Ninja "$@" >"$dir.configure.log" 2>&1 || { cat "$dir.configure.log"; exit 1; }
}
build() {  # build DIR [cmake args...]
  configure "$@"
  cmake --build "$1" -j "$jobs"
}

# A private display with a window manager, so focus and activation work in the window tests.
start_display() {
  local n
  for n in $(seq 91 140); do
    [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] && continue
    Xvfb ":$n" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
    xvfb_pid=$!
    for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X$n" ] && break; sleep 0.1; done
    if kill -0 "$xvfb_pid" 2>/dev/null; then
      export DISPLAY=":$n"
      openbox >/dev/null 2>&1 &
      wm_pid=$!
      sleep 0.5
      return 0
    fi
  done
  echo "could not start Xvfb" >&2
  exit 1
}
stop_display() {
  [ -n "${wm_pid:-}" ] && kill "$wm_pid" 2>/dev/null || true
  [ -n "${xvfb_pid:-}" ] && kill "$xvfb_pid" 2>/dev/null || true
}
trap stop_display EXIT

start_display

# Real MIDI files from Debian packages for the oracle tests, fetched once and kept between runs.
corpus="$out/midi-corpus"
bash "$here/tests/oracle/fetch_corpus.sh" "$corpus"

# The package tests check what gets installed, which the release build shows; they run there only.
# The oracle's real corpus (the slowest tests under the sanitizers) runs there too; its generated
# fixtures run in both.
echo "== sanitizer build (address, undefined)"
build "$out/asan" -DCMAKE_BUILD_TYPE=Debug -DKV_SANITIZE=ON -DKV_BUILD_BENCH=OFF -DKV_MIDI_CORPUS_DIR="$corpus"
# A sanitizer's report ends a process with status 86, which no program here gives otherwise: a
# run that was cut short can never pass for one whose files failed (status 1).
(cd "$out/asan" && ASAN_OPTIONS=detect_leaks=1:exitcode=86 \
   LSAN_OPTIONS="suppressions=$here/tests/lsan.supp:print_suppressions=0:exitcode=86" \
   UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1:exitcode=86 \
   ctest --output-on-failure --no-label-summary -j "$jobs" -LE '^packaging$' -E '^oracle\.corpus\.')

# Where the threads are: engines in threads of their own, batch runs with several workers and
# the render synthesisers they use, and the MP3 encoder's thread beside a render. The
# suppressions cover libraries built without the sanitizer, whose locks it cannot see.
echo "== thread sanitizer build, engine, batch and render synthesiser tests"
configure "$out/tsan" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKV_TSAN=ON -DKV_BUILD_BENCH=OFF
cmake --build "$out/tsan" -j "$jobs" --target engine_tests batch_tests audio_test_synthesizer audio_test_mp3_sink
(cd "$out/tsan" && TSAN_OPTIONS="halt_on_error=1 suppressions=$here/tests/tsan.supp" \
   ctest -R '^(engine\.|batch\.|audio\.Synthesizer|audio\.SongSoundFonts|audio\.Mp3Sink|audio\.EncodingThread)' \
   --output-on-failure --no-label-summary -j "$jobs")

if command -v clang++ >/dev/null && [ -x "$here/scripts/run-fuzz.sh" ]; then
  echo "== fuzz targets (short runs on the seed corpus)"
  bash "$here/scripts/run-fuzz.sh" "${KV_FUZZ_SECONDS:-30}" "$out/fuzz"
fi

echo "== release build, all tests"
# The benchmarks are built and run by the bench scripts, not by the tests.
build "$out/release" -DCMAKE_BUILD_TYPE=Release -DKV_BUILD_BENCH=OFF -DKV_MIDI_CORPUS_DIR="$corpus"
cd "$out/release"
status=0
ctest --output-on-failure --no-label-summary -j "$jobs" || status=$?
# CTest lists skipped tests without their reasons; each says why in its output.
sed -n 's/^SKIPPED: /Skipped: /p' Testing/Temporary/LastTest.log
exit "$status"
