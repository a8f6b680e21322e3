# Sourced, not run: starts private Xvfb servers for the scripts and the tests.
#   start_xvfb VAR [Xvfb arguments...]   starts one on a display number Xvfb
#       picks itself (-displayfd, so parallel runs do not collide), sets VAR to
#       ":N" and appends its pid to XVFB_PIDS; fails after 10 s without one
#   stop_xvfb                            ends every server in XVFB_PIDS
XVFB_PIDS=()

start_xvfb() {
    local out=$1; shift
    local numfile
    numfile=$(mktemp "${TMPDIR:-/tmp}/flapscan-display.XXXXXX")
    Xvfb -displayfd 3 -nolisten tcp "$@" 3>"$numfile" >/dev/null 2>&1 &
    XVFB_PIDS+=("$!")
    for _ in $(seq 1 100); do
        if [ -s "$numfile" ]; then
            printf -v "$out" ':%s' "$(tr -dc '0-9' <"$numfile")"
            rm -f "$numfile"
            return 0
        fi
        sleep 0.1
    done
    echo "Xvfb did not start" >&2
    rm -f "$numfile"
    return 1
}

stop_xvfb() {
    local p
    for p in "${XVFB_PIDS[@]}"; do kill "$p" 2>/dev/null || true; done
    XVFB_PIDS=()
}
