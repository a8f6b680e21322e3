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
numfile=$(mktemp)
Xvfb -displayfd 3 -nolisten tcp -screen 0 1280x800x24 3>"$numfile" >/dev/null 2>&1 &
xvfb=$!
trap 'kill $xvfb 2>/dev/null || true; rm -f "$numfile"' EXIT
for _ in $(seq 1 100); do [ -s "$numfile" ] && break; sleep 0.1; done
export DISPLAY=:$(tr -dc '0-9' <"$numfile")
echo "no DISPLAY: running on a private Xvfb ($DISPLAY), screenshot to $shot"
status=0
"$bin" "$@" --screenshot "$shot" || status=$?
exit $status
