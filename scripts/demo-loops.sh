# Sourced, not run: crash loops for the pictures, so a first run shows what
# flapscan is for.
#   start_demo_loops NAME:SECONDS...   one loop per NAME, each run of a copy of
#       sleep under that name lasting SECONDS, started at once again when it
#       ends; each run leads a session of its own, as a service manager starts
#       services, so runs shorter than a snapshot's second are counted too
#   stop_demo_loops                    ends the loops started here, by pid
DEMO_LOOP_PIDS=()
DEMO_LOOP_DIR=

start_demo_loops() {
    local spec name seconds
    DEMO_LOOP_DIR=$(mktemp -d "${TMPDIR:-/tmp}/flapscan-demo.XXXXXX")
    for spec in "$@"; do
        name=${spec%%:*}
        seconds=${spec#*:}
        # The kernel names a process after its executable.
        cp "$(command -v sleep)" "$DEMO_LOOP_DIR/$name"
        (
            trap 'exit 0' TERM
            while :; do setsid -w "$DEMO_LOOP_DIR/$name" "$seconds" || true; done
        ) &
        DEMO_LOOP_PIDS+=("$!")
    done
}

stop_demo_loops() {
    local p
    for p in "${DEMO_LOOP_PIDS[@]}"; do
        kill "$p" 2>/dev/null || true
    done
    for p in "${DEMO_LOOP_PIDS[@]}"; do
        wait "$p" 2>/dev/null || true
    done
    DEMO_LOOP_PIDS=()
    [ -n "$DEMO_LOOP_DIR" ] && rm -rf "$DEMO_LOOP_DIR"
    DEMO_LOOP_DIR=
}
