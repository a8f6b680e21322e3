#!/usr/bin/env bash
# Runs one test program against private X servers of its own, so display
# tests can run in parallel without their windows covering each other:
# DISPLAY is a 24-bit server with two screens, FLAPSCAN_DISPLAY16 a 16-bit one.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
state=$(mktemp "${TMPDIR:-/tmp}/flapscan-xvfb.XXXXXX")
"$here/xvfb_fixture.sh" start "$state" >/dev/null
trap '"$here/xvfb_fixture.sh" stop "$state"' EXIT
# shellcheck disable=SC1090
. "$state"
status=0
"$@" || status=$?
exit $status
