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

start_one() {  # start_one OUTVAR screen-args...: sets OUTVAR to ":N", appends pid
    local out=$1; shift
    local numfile
    numfile=$(mktemp)
    Xvfb -displayfd 3 -nolisten tcp -noreset "$@" 3>"$numfile" >/dev/null 2>&1 &
    pids+=("$!")
    for _ in $(seq 1 100); do
        if [ -s "$numfile" ]; then
            printf -v "$out" ':%s' "$(tr -dc '0-9' <"$numfile")"
            rm -f "$numfile"
            return 0
        fi
        sleep 0.1
    done
    echo "xvfb_fixture: Xvfb did not start" >&2
    rm -f "$numfile"
    return 1
}

case $action in
start)
    pids=()
    [ -f "$state" ] && "$0" stop "$state" || true
    start_one d24 -screen 0 1920x1080x24 -screen 1 1024x768x24
    start_one d16 -screen 0 1024x768x16
    {
        echo "export DISPLAY=$d24"
        echo "export FLAPSCAN_DISPLAY16=$d16"
        echo "XVFB_PIDS='${pids[*]}'"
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
    pids=()
    start_one d24 -screen 0 640x480x24
    status=0
    for font in fixed "-misc-fixed-medium-r-normal--13-*"; do
        if ! xlsfonts -display "$d24" -fn "$font" >/dev/null 2>&1; then
            echo "xvfb_fixture: font $font is missing (install xfonts-base)" >&2
            status=1
        fi
    done
    kill "${pids[@]}" 2>/dev/null || true
    [ $status -eq 0 ] && echo "Xvfb and the test fonts are available"
    exit $status
    ;;
*)
    echo "usage: $0 start|stop STATEFILE | check" >&2
    exit 2
    ;;
esac
