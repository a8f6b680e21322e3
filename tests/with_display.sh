#!/usr/bin/env bash
# Runs a test program against the X servers started by xvfb_fixture.sh.
set -euo pipefail
state=$1; shift
if [ ! -f "$state" ]; then
    echo "with_display: no X server state in $state (the xvfb fixture did not run)" >&2
    exit 1
fi
# shellcheck disable=SC1090
. "$state"
exec "$@"
