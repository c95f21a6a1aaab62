#!/bin/sh
# Rewrites the expected-failure lists from what today's converter does, keeping the reasons
# already written for entries that remain: run after an engine fix, then review the diff.
#   tests/oracle/update_expected.sh BUILD_DIR
set -eu
build=$(cd "${1:?usage: update_expected.sh BUILD_DIR}" && pwd)
cd "$build"
ctest -R 'oracle\.(fetch_corpus|make_fixtures)' >/dev/null
# The groups' own command lines, with --update added.
ctest -R 'oracle\.(corpus|fixtures)\.' -N -V | sed -n 's/^[0-9]*: Test command: //p' | grep run_oracle.py | while read -r cmd; do
  eval "$cmd --update" | tail -n 1
done
