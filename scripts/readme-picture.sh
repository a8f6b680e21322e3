#!/usr/bin/env bash
# Makes docs/flapscan-window.png, the README's picture, with flapscan's own
# --screenshot on a private Xvfb: the example data shown, theme nord.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
bin=${BIN:-$top/build/release/flapscan}
work=$(mktemp -d)
Xvfb -displayfd 3 -nolisten tcp -screen 0 1280x800x24 3>"$work/display" >/dev/null 2>&1 &
xvfb=$!
trap 'kill $xvfb 2>/dev/null || true; rm -rf "$work"' EXIT
for _ in $(seq 1 100); do [ -s "$work/display" ] && break; sleep 0.1; done
export DISPLAY=:$(tr -dc '0-9' <"$work/display")
"$bin" --theme nord --screenshot "$top/docs/flapscan-window.png" >/dev/null &
app=$!
sleep 0.8
# "Show example data" (the window is at 20, 20), then the pointer off the chart.
xdotool mousemove 410 582 click 1 mousemove 1200 700
wait $app
