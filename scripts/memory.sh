#!/usr/bin/env bash
# Resident memory of live console watches while many commands restart:
#   memory.sh COMMANDS SECONDS [BINARY...]
# starts COMMANDS distinct crash loops (copies of a program that lives 3 s and
# exits 1, named svc1, svc2, ..., each in a session of its own and started
# again by its shell loop), and beside them one
# `flapscan --no-window` per BINARY (default build/release/flapscan), all in
# a pid namespace of their own so nothing else of the machine is counted.
# Prints each watch's resident memory every 10 s and, at the end, its growth
# from the first minute's end to the last sample. Ends every process it
# started.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
commands=${1:?number of commands}
seconds=${2:?seconds}
shift 2
bins=("$@")
[ ${#bins[@]} -gt 0 ] || bins=("$top/build/release/flapscan")
if [ -z "${MEMORY_ISOLATED:-}" ]; then
    ns=(unshare --pid --fork --mount-proc)
    [ "$(id -u)" -eq 0 ] || ns=(unshare -Urpf --mount-proc)
    exec "${ns[@]}" env MEMORY_ISOLATED=1 "$0" "$commands" "$seconds" "${bins[@]}"
fi

work=$(mktemp -d)
pids=()
cleanup() { kill "${pids[@]}" 2>/dev/null || true; wait 2>/dev/null || true; rm -rf "$work"; }
trap cleanup EXIT
printf '#include <unistd.h>\nint main(void) { sleep(3); return 1; }\n' > "$work/crash.c"
"${CC:-cc}" -O2 -o "$work/crash" "$work/crash.c"
for i in $(seq 1 "$commands"); do cp "$work/crash" "$work/svc$i"; done
for i in $(seq 1 "$commands"); do
    (cd "$work" && exec nice sh -c "while :; do setsid -w ./svc$i; done") & pids+=("$!")
done
watches=()
for b in "${bins[@]}"; do
    "$b" --no-window --duration $((seconds + 60)) >/dev/null 2>&1 & watches+=("$!"); pids+=("$!")
done
rss() { awk '/^VmRSS/ { print $2 }' "/proc/$1/status" 2>/dev/null || echo 0; }
declare -A atMinute=() last=()
printf '%6s' s; for b in "${bins[@]}"; do printf ' %12s' "$(basename "$(dirname "$b")")"; done; echo
t=0
while [ $t -lt "$seconds" ]; do
    sleep 10; t=$((t + 10))
    printf '%6d' $t
    for w in "${watches[@]}"; do
        kb=$(rss "$w"); last[$w]=$kb
        [ $t -eq 60 ] && atMinute[$w]=$kb
        printf ' %9d KB' "$kb"
    done
    echo
done
for k in "${!watches[@]}"; do
    w=${watches[$k]}
    echo "${bins[$k]}: ${atMinute[$w]:-?} KB at 60 s, ${last[$w]} KB at ${seconds} s," \
         "growth after the first minute $(( ${last[$w]} - ${atMinute[$w]:-0} )) KB"
done
