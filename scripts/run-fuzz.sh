#!/bin/sh
# Builds the fuzz targets with clang and runs each for SECONDS on its seed corpus.
#   scripts/run-fuzz.sh SECONDS [BUILD_DIR]      (BUILD_DIR defaults to ../build-fuzz)
# A target that finds a crash stops the run with its status; the input is left in
# BUILD_DIR/fuzz-artifacts/. The mutations start from a set seed (KV_FUZZ_SEED, default 1);
# a run still differs from machine to machine (the process's own names and numbers steer the
# comparisons the fuzzer learns from), so other seeds and long runs are for looking further.
set -eu

seconds=${1:?usage: run-fuzz.sh SECONDS [BUILD_DIR]}
root=$(cd "$(dirname "$0")/.." && pwd)
build=${2:-$root/../build-fuzz}
jobs=$(nproc 2>/dev/null || echo 2)

cmake -S "$root" -B "$build" -G Ninja \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DKV_BUILD_FUZZ=ON -DKV_BUILD_TESTS=OFF -DKV_BUILD_BENCH=OFF >/dev/null
targets=$(cd "$root/fuzz" && ls fuzz_*.cpp | sed 's/\.cpp$//')
# shellcheck disable=SC2086
cmake --build "$build" --target kv_make_midi_corpus $targets -- -j "$jobs"

artifacts="$build/fuzz-artifacts"
mkdir -p "$artifacts"
for t in $targets; do
  # Each target reads the corpus folder named after what it parses; findings stay in the build.
  case "$t" in
    *aiff*) seeds="$root/fuzz/corpus/aiff" ;;
    *) seeds="$root/fuzz/corpus/midi" ;;
  esac
  work="$build/fuzz-corpus/$t"
  mkdir -p "$work"
  echo "== $t for ${seconds}s"
  set -- "$work"
  [ -d "$seeds" ] && set -- "$@" "$seeds"
  log="$build/$t.log"
  # The log is long; show its end, or all of it when the target found something.
  if "$build/fuzz/$t" -max_total_time="$seconds" -seed="${KV_FUZZ_SEED:-1}" -timeout=10 -rss_limit_mb=2048 \
       -artifact_prefix="$artifacts/$t-" -print_final_stats=1 "$@" >"$log" 2>&1; then
    grep -E '^(Done|stat::number_of_executed_units)' "$log" || tail -n 3 "$log"
  else
    status=$?
    cat "$log"
    exit "$status"
  fi
done
