#!/usr/bin/env bash
# Starts or stops the private X servers the display tests run against.
#   xvfb_fixture.sh start STATEFILE   writes DISPLAY (24-bit, two screens) and
#                                     FLAPSCAN_DISPLAY16 (16-bit) to STATEFILE
#   xvfb_fixture.sh stop STATEFILE
#   xvfb_fixture.sh check             Xvfb starts and has the fonts the tests use
# Xvfb picks a free display number itself (-displayfd), so parallel runs and
# other X servers on the machine do not collide.
set -euo pipefail
action=$1 state=${2:-}

# shellcheck source=../scripts/xvfb.sh
. "$(dirname "$0")/../scripts/xvfb.sh"

case $action in
start)
    [ -f "$state" ] && "$0" stop "$state" || true
    start_xvfb d24 -noreset -screen 0 1920x1080x24 -screen 1 1024x768x24
    start_xvfb d16 -noreset -screen 0 1024x768x16
    {
        echo "export DISPLAY=$d24"
        echo "export FLAPSCAN_DISPLAY16=$d16"
        echo "XVFB_PIDS='${XVFB_PIDS[*]}'"
    } >"$state"
    echo "Xvfb on $d24 (24-bit) and $d16 (16-bit)"
    ;;
stop)
    if [ -f "$state" ]; then
        # shellcheck disable=SC1090
        . "$state"
        for p in ${XVFB_PIDS:-}; do kill "$p" 2>/dev/null || true; done
        rm -f "$state"
    fi
    ;;
check)
    start_xvfb d24 -noreset -screen 0 640x480x24
    status=0
    for font in fixed "-misc-fixed-medium-r-normal--13-*"; do
        if ! xlsfonts -display "$d24" -fn "$font" >/dev/null 2>&1; then
            echo "xvfb_fixture: font $font is missing (install xfonts-base)" >&2
            status=1
        fi
    done
    stop_xvfb
    [ $status -eq 0 ] && echo "Xvfb and the test fonts are available"
    exit $status
    ;;
*)
    echo "usage: $0 start|stop STATEFILE | check" >&2
    exit 2
    ;;
esac
