#!/bin/sh
# Time from starting korvanto to its main window being shown, on a virtual screen.
# Usage: measure_startup.sh [path/to/korvanto] [runs]
set -e
program=${1:-./korvanto}
runs=${2:-10}
dir=$(mktemp -d)
trap 'kill $server 2>/dev/null; rm -rf "$dir"' EXIT
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$dir/display" 2>/dev/null &
server=$!
while [ ! -s "$dir/display" ]; do sleep 0.05; done
export DISPLAY=":$(cat "$dir/display")" HOME="$dir/home" GSETTINGS_BACKEND=memory
mkdir -p "$HOME"
i=0
while [ $i -lt "$runs" ]; do
    start=$(date +%s%N)
    "$program" >/dev/null 2>&1 &
    pid=$!
    until xwininfo -name Korvanto 2>/dev/null | grep -q IsViewable; do sleep 0.002; done
    end=$(date +%s%N)
    kill $pid; wait $pid 2>/dev/null || true
    echo $(( (end - start) / 1000000 ))
    i=$((i + 1))
done | sort -n | awk '{ t[NR] = $1 } END { printf "runs %d  min %d ms  median %d ms  max %d ms\n", NR, t[1], t[int((NR + 1) / 2)], t[NR] }'
