#!/usr/bin/env bash
# A crash-looping demo service: a process named "flapdemo" that dies every
# couple of seconds and is started again at once, so flapscan counts a restart
# per respawn. Runs until interrupted (or for COUNT respawns when given).
#   demo-flapper.sh [SECONDS_ALIVE] [COUNT]
set -euo pipefail
alive=${1:-2}
count=${2:-0}
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
# The kernel names a process after its executable, so a copy of sleep under
# another name shows up as its own command.
cp "$(command -v sleep)" "$dir/flapdemo"
n=0
while [ "$count" -eq 0 ] || [ "$n" -lt "$count" ]; do
    # In a session of its own, as a service manager starts a service: a
    # shell's plain children are jobs, which flapscan leaves out.
    setsid "$dir/flapdemo" "$alive" || true
    n=$((n + 1))
    echo "flapdemo: respawn $n"
done
