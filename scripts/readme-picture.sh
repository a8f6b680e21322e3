#!/usr/bin/env bash
# Makes docs/flapscan-window.png, the README's picture, with flapscan's own
# --screenshot on a private Xvfb, theme nord: the live window watching a few
# crash loops of different speeds, with their sources. As root it runs in a
# process namespace of its own, so nothing else of the machine gets in.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
bin=${BIN:-$top/build/release/flapscan}
. "$top/scripts/xvfb.sh"
trap stop_xvfb EXIT
start_xvfb DISPLAY -screen 0 1280x800x24
export DISPLAY

picture() {
    . "$top/scripts/demo-loops.sh"
    trap stop_demo_loops EXIT
    start_demo_loops billing-worker:0.05 cache-warmer:0.12 report-agent:0.3 mailer:0.7
    # In the namespace the connector hears nothing; flapscan finds that out
    # at start and walks the new pids instead.
    "$bin" --theme nord --screenshot "$top/docs/flapscan-window.png" --screenshot-after 15 >/dev/null
}

if [ "$(id -u)" -eq 0 ] && unshare --pid --fork --mount-proc true 2>/dev/null; then
    export top bin
    export -f picture
    unshare --pid --fork --mount-proc bash -c picture
else
    picture
fi
