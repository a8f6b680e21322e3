#!/usr/bin/env bash
# What following runs to their end costs: two live watches side by side,
# one with the run follower and one without (bench/follower_run), of one
# crash loop restarting about ten times a second, unprivileged (as nobody
# when run as root) so that neither uses the connector. Prints each watch's
# CPU over SECONDS (default 60), what it counted and timed, and the ratio.
# As root it runs in a pid namespace of its own, so that nothing else of the
# machine restarts in view.
#   scripts/follower-cost.sh [SECONDS]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
bin=${BIN:-$top/build/test/bench/follower_run}
seconds=${1:-60}

measure() {
    local dir loop on off as=()
    dir=$(mktemp -d "${TMPDIR:-/tmp}/follower-cost.XXXXXX")
    chmod 755 "$dir"
    cp "$(command -v sleep)" "$dir/cost-flapper"
    (
        trap 'exit 0' TERM
        while :; do setsid -w "$dir/cost-flapper" 0.05 || true; sleep 0.045; done
    ) &
    loop=$!
    [ "$(id -u)" -eq 0 ] && as=(setpriv --reuid=65534 --regid=65534 --clear-groups)
    "${as[@]}" "$bin" on "$seconds" >"$dir/on" &
    on=$!
    "${as[@]}" "$bin" off "$seconds" >"$dir/off" &
    off=$!
    wait "$on" "$off"
    kill "$loop" 2>/dev/null || true
    wait "$loop" 2>/dev/null || true
    cat "$dir/on" "$dir/off"
    local cpuOn cpuOff
    cpuOn=$(sed -n 's/.* cpu=\([0-9.]*\) .*/\1/p' "$dir/on")
    cpuOff=$(sed -n 's/.* cpu=\([0-9.]*\) .*/\1/p' "$dir/off")
    awk -v on="$cpuOn" -v off="$cpuOff" \
        'BEGIN { printf "CPU with the follower / without: %.3f s / %.3f s = %.3f\n", on, off, (off > 0 ? on / off : 0) }'
    rm -rf "$dir"
}

if [ "$(id -u)" -eq 0 ] && unshare --pid --fork --mount-proc true 2>/dev/null; then
    export bin seconds
    export -f measure
    unshare --pid --fork --mount-proc bash -c measure
else
    measure
fi
