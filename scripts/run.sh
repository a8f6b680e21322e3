#!/usr/bin/env bash
# Builds a Release flapscan (installing what is missing) and starts it with the
# given arguments. Without DISPLAY it runs on a private Xvfb beside two demo
# crash loops and writes a screenshot twenty seconds into the watch, so a
# headless machine still shows a result: the loops climbing in the chart and
# the table.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/deps.sh" run
cmake -S "$top" -B "$top/build/release" -DCMAKE_BUILD_TYPE=Release -DFLAPSCAN_TESTS=OFF >/dev/null
cmake --build "$top/build/release" --target flapscan -j "$(nproc)" >/dev/null
bin=$top/build/release/flapscan

# What needs no display (help, version, the theme list, a watch without a
# window) runs as asked, without the private Xvfb and the demo loops.
needs_display() {
    local prev=""
    for arg in "$@"; do
        case $arg in
            --help | --version | --no-window) return 1 ;;
        esac
        prev=$arg
    done
    [ "$prev" != --theme ]
}

if [ -n "${DISPLAY:-}" ] || ! needs_display "$@"; then
    exec "$bin" "$@"
fi

shot=${FLAPSCAN_SHOT:-$PWD/flapscan-screenshot.png}
. "$top/scripts/xvfb.sh"
. "$top/scripts/demo-loops.sh"
trap 'stop_demo_loops; stop_xvfb' EXIT
start_xvfb DISPLAY -screen 0 1280x800x24
export DISPLAY
start_demo_loops flapdemo:0.1 flapdemo-slow:0.4
echo "no DISPLAY: running on a private Xvfb ($DISPLAY) beside two demo crash loops" \
    "(flapdemo, flapdemo-slow), screenshot to $shot in ${FLAPSCAN_SHOT_AFTER:-20} s"
status=0
"$bin" "$@" --screenshot "$shot" --screenshot-after "${FLAPSCAN_SHOT_AFTER:-20}" || status=$?
exit $status
