#!/usr/bin/env bash
# Builds a Release flapscan (installing what is missing) and starts it with the
# given arguments. Without DISPLAY it runs on a private Xvfb and writes a
# screenshot, so a headless machine still shows a result.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/deps.sh" run
cmake -S "$top" -B "$top/build/release" -DCMAKE_BUILD_TYPE=Release -DFLAPSCAN_TESTS=OFF >/dev/null
cmake --build "$top/build/release" --target flapscan -j "$(nproc)" >/dev/null
bin=$top/build/release/flapscan

if [ -n "${DISPLAY:-}" ]; then
    exec "$bin" "$@"
fi

shot=${FLAPSCAN_SHOT:-$PWD/flapscan-screenshot.png}
. "$top/scripts/xvfb.sh"
trap stop_xvfb EXIT
start_xvfb DISPLAY -screen 0 1280x800x24
export DISPLAY
echo "no DISPLAY: running on a private Xvfb ($DISPLAY), screenshot to $shot"
status=0
"$bin" "$@" --screenshot "$shot" || status=$?
exit $status
