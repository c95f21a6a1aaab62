#!/bin/sh
# Runs a window test on a virtual screen of its own: Xvfb picks a free display number itself.
case " $* " in *" --gtest_list_tests "*) exec "$@" ;; esac
# The file chooser keeps its own settings; keep them in memory, away from the user's.
GSETTINGS_BACKEND=memory
KV_PRIVATE_DISPLAY=1
export GSETTINGS_BACKEND KV_PRIVATE_DISPLAY

dir=$(mktemp -d) || exit 1
# Xvfb gets none of the test's output streams: CTest waits for whatever holds them open.
Xvfb -displayfd 3 -screen 0 2560x1600x24 -nolisten tcp 3>"$dir/display" >"$dir/log" 2>&1 </dev/null &
server=$!
i=0
while [ ! -s "$dir/display" ] && [ $i -lt 200 ]; do sleep 0.05; i=$((i + 1)); done
if [ ! -s "$dir/display" ]; then
    cat "$dir/log" >&2; kill $server 2>/dev/null; rm -rf "$dir"; exit 1
fi
DISPLAY=":$(cat "$dir/display")"
export DISPLAY
"$@"
rc=$?
# A server that does not go within five seconds of being asked is killed outright.
kill $server 2>/dev/null
i=0
while kill -0 $server 2>/dev/null && [ $i -lt 100 ]; do sleep 0.05; i=$((i + 1)); done
if kill -0 $server 2>/dev/null; then
    echo "run_with_display.sh: Xvfb did not stop when asked; killed" >&2
    kill -9 $server 2>/dev/null
fi
wait $server 2>/dev/null
rm -rf "$dir"
exit $rc
