#!/usr/bin/env bash
# Makes docs/flapscan-window.png, the README's picture, with flapscan's own
# --screenshot on a private Xvfb: the example data shown, theme nord.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
bin=${BIN:-$top/build/release/flapscan}
. "$top/scripts/xvfb.sh"
trap stop_xvfb EXIT
start_xvfb DISPLAY -screen 0 1280x800x24
export DISPLAY
"$bin" --theme nord --screenshot "$top/docs/flapscan-window.png" >/dev/null &
app=$!
sleep 0.8
# "Show example data" (the window is at 20, 20), then the pointer off the chart.
xdotool mousemove 410 582 click 1 mousemove 1200 700
wait $app
