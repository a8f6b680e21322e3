#!/usr/bin/env bash
# Long-running checks of a built flapscan, on a private Xvfb:
#   soak.sh soak [SECONDS]   live watch of the demo service with pointer motion
#                            every second and --logging --interval 1: resident
#                            memory after the first minute and at the end, CSV
#                            rows, restarts counted against respawns
#   soak.sh idle [SECONDS]   CPU time of a live watch with no input, as a
#                            share of one core, and the number of processes
#   soak.sh run COMMAND...   runs COMMAND here (with ISOLATE=1, in the
#                            namespace described below)
#   soak.sh side [SECONDS] [ROUNDS]
#                            side by side in the same minutes: the window,
#                            --no-window and the bare 1 Hz reader of every stat
#                            file (bench/bare_reader), while a loop starts one
#                            short process a second; per round and as medians
#                            the CPU of each as a share of one core and the
#                            ratios to the bare reader (default 60 s, 4 rounds),
#                            and the wake-ups a second of each (context
#                            switches of all its threads); LOOP=0 leaves the
#                            loop out (a quiet machine); BASE=path runs a
#                            second build's window and --no-window beside
#                            them (before and after in the same minutes);
#                            ISOLATE=1 runs it all in a user, pid and mount
#                            namespace of its own with overlays on the
#                            executables' and the C library's directories,
#                            so that other users of the machine neither move
#                            the pid counter nor open the watched files, and
#                            SLEEPERS (default 240) idle processes give the
#                            table a server's size (unprivileged)
# BIN=path overrides the binary (default build/release/flapscan); BARE=path
# the bare reader (default bench/bare_reader in the binary's build directory).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
bin=${BIN:-$top/build/release/flapscan}
mode=${1:-soak}
if [ "${ISOLATE:-0}" = 1 ] && [ -z "${SOAK_ISOLATED:-}" ]; then
    exec unshare -Urpfm --mount-proc env SOAK_ISOLATED=1 "$0" "$@"
fi
work=$(mktemp -d)
pids=()
. "$top/scripts/xvfb.sh"
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; stop_xvfb; rm -rf "$work"; }
trap cleanup EXIT

if [ -n "${SOAK_ISOLATED:-}" ]; then
    libdir=$(dirname "$(readlink -f "$(ldd /bin/true | awk '/libc\.so/ { print $3 }')")")
    for d in /usr/bin /usr/sbin /usr/local/bin "$libdir"; do
        [ -d "$d" ] || continue
        k=${d//\//_}
        mkdir -p "$work/$k.upper" "$work/$k.work"
        mount -t overlay overlay -o "lowerdir=$d,upperdir=$work/$k.upper,workdir=$work/$k.work" "$d"
    done
    for _ in $(seq 1 "${SLEEPERS:-240}"); do sleep infinity & pids+=("$!"); done
fi

start_xvfb DISPLAY -screen 0 1280x800x24
export DISPLAY

ticks=$(getconf CLK_TCK)
cpu_ticks() { awk '{ sub(/^.*\) /, ""); print $12 + $13 }' "/proc/$1/stat"; }  # utime + stime
rss_kb() { awk '/^VmRSS:/ { print $2 }' "/proc/$1/status"; }
# Anonymous (heap, stacks) and file-backed (code of the program and its libraries) parts.
rss_parts() { awk '/^RssAnon:/ { a = $2 } /^RssFile:/ { f = $2 } END { printf "anon %d kB, file %d kB", a, f }' "/proc/$1/status"; }

case $mode in
idle)
    secs=${2:-60}
    "$bin" >"$work/out" 2>&1 &
    app=$!; pids+=("$app")
    sleep 5  # past start-up
    t0=$(cpu_ticks "$app")
    sleep "$secs"
    t1=$(cpu_ticks "$app")
    # A glob, not find: find fails when a process goes during its listing.
    procs=$(shopt -s nullglob; entries=(/proc/[0-9]*); echo "${#entries[@]}")
    awk -v d=$((t1 - t0)) -v hz="$ticks" -v s="$secs" -v n="$procs" 'BEGIN {
        printf "idle: %.3f s CPU in %d s = %.3f %% of one core, %d processes on the machine\n",
               d / hz, s, 100 * d / hz / s, n }'
    ;;
side)
    secs=${2:-60}
    rounds=${3:-4}
    bare=${BARE:-$(dirname "$bin")/bench/bare_reader}
    [ -x "$bare" ] || { echo "side: no bare reader at $bare (build with -DFLAPSCAN_BENCH=ON)" >&2; exit 2; }
    # One short process a second; the wait is a read that times out, so the
    # loop starts nothing else.
    mkfifo "$work/tick"
    if [ "${LOOP:-1}" != 0 ]; then
        bash -c 'exec 3<>"$1"; while :; do /bin/true; read -r -t 1 -u 3 || true; done' side "$work/tick" &
        pids+=("$!")
    fi
    "$bare" &
    bare_pid=$!; pids+=("$bare_pid")
    # Each program measured: a label and its pid; the bare reader first.
    labels=(bare); measured=("$bare_pid")
    start_pair() {  # LABEL-PREFIX BINARY
        "$2" >"$work/$1window.out" 2>&1 &
        pids+=("$!"); labels+=("${1}window"); measured+=("$!")
        "$2" --no-window --quiet >"$work/$1headless.out" 2>&1 &
        pids+=("$!"); labels+=("${1}--no-window"); measured+=("$!")
    }
    start_pair "" "$bin"
    # BASE=path: another build beside it in the same minutes (before and after).
    [ -z "${BASE:-}" ] || start_pair "base:" "$BASE"
    sleep 5  # past start-up
    # CPU of every thread in nanoseconds (the looker runs on one of its own).
    cpu_ns() { cat /proc/"$1"/task/*/schedstat 2>/dev/null | awk '{ s += $1 } END { printf "%.0f", s }'; }
    # Wake-ups: every switch away from a thread, voluntary or not.
    wakes() { cat /proc/"$1"/task/*/status 2>/dev/null | awk '/ctxt_switches:/ { s += $2 } END { printf "%.0f", s }'; }
    median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
    # Processes started on the whole machine (forks since boot), to show how
    # quiet it was: the loop alone gives one a second.
    # (In a pid namespace of its own, its pid counter: the forks are the host's.)
    if [ -n "${SOAK_ISOLATED:-}" ]; then
        forks() { awk '{ print $5 }' /proc/loadavg; }
    else
        forks() { awk '$1 == "processes" { print $2 }' /proc/stat; }
    fi
    n=${#measured[@]}
    : >"$work/rounds"  # per round: forks a second, then CPU % and wake-ups a second of each
    for r in $(seq 1 "$rounds"); do
        f0=$(forks); c0=(); k0=()
        for p in "${measured[@]}"; do c0+=("$(cpu_ns "$p")"); k0+=("$(wakes "$p")"); done
        sleep "$secs"
        f1=$(forks); row="$(( (f1 - f0) / secs ))"
        for i in $(seq 0 $((n - 1))); do
            c=$(( $(cpu_ns "${measured[$i]}") - c0[i] )); k=$(( $(wakes "${measured[$i]}") - k0[i] ))
            row="$row $(awk -v c="$c" -v k="$k" -v s="$secs" 'BEGIN { printf "%f %f", 100 * c / 1e9 / s, k / s }')"
        done
        echo "$row" >>"$work/rounds"
        awk -v r="$r" -v labels="${labels[*]}" '{ split(labels, l, " ")
            line = sprintf("side: round %d, %d new processes a second:", r, $1)
            for (i = 1; i <= length(l); i++) {
                cpu = $(2 * i); wk = $(2 * i + 1)
                line = line sprintf(" %s %.3f %%", l[i], cpu)
                if (i > 1) line = line sprintf(" (%.2fx)", cpu / $2)
                line = line sprintf(" %.1f wake-ups/s;", wk)
            }
            print line }' <<<"$row"
    done
    procs=$(shopt -s nullglob; entries=(/proc/[0-9]*); echo "${#entries[@]}")
    line="side: medians of $rounds x $secs s, $procs processes:"
    mb=$(awk '{ print $2 }' "$work/rounds" | median)
    for i in $(seq 0 $((n - 1))); do
        mc=$(awk -v c=$((2 * i + 2)) '{ print $c }' "$work/rounds" | median)
        mk=$(awk -v c=$((2 * i + 3)) '{ print $c }' "$work/rounds" | median)
        # The ratio of each round, then their median: the rounds differ in load.
        mr=$(awk -v c=$((2 * i + 2)) '{ print $c / $2 }' "$work/rounds" | median)
        line="$line $(awk -v l="${labels[$i]}" -v c="$mc" -v k="$mk" -v r="$mr" -v i="$i" 'BEGIN {
            printf "%s %.3f %%", l, c; if (i > 0) printf " (%.2fx the bare reader)", r; printf " %.1f wake-ups/s;", k }')"
    done
    echo "$line"
    ;;
run)
    # A command in the same setting (with ISOLATE=1: in the namespace), e.g.
    # ISOLATE=1 soak.sh run build/test/bench/looker_bench --benchmark_filter=OnePerSecond
    shift
    "$@"
    ;;
soak)
    secs=${2:-600}
    "$top/scripts/demo-flapper.sh" 2 >"$work/demo" 2>&1 &
    demo=$!; pids+=("$demo")
    csv=$work/soak.csv
    "$bin" --logging "$csv" --interval 1 >"$work/out" 2>&1 &
    app=$!; pids+=("$app")
    start=$(date +%s)
    rss60=""
    i=0
    while [ $(( $(date +%s) - start )) -lt "$secs" ]; do
        i=$((i + 1))
        # Over the chart, so every motion redraws the crosshair too.
        xdotool mousemove $((200 + (i % 50) * 10)) 200 >/dev/null 2>&1 || true
        sleep 1
        if [ -z "$rss60" ] && [ $(( $(date +%s) - start )) -ge 60 ]; then
            rss60=$(rss_kb "$app"); parts60=$(rss_parts "$app")
        fi
        # The shape of the curve, once a minute: a plateau and a steady climb differ.
        if [ $((i % 60)) -eq 0 ]; then
            echo "soak: at $(( $(date +%s) - start )) s resident $(rss_kb "$app") kB, $(rss_parts "$app")"
        fi
    done
    rssEnd=$(rss_kb "$app"); partsEnd=$(rss_parts "$app")
    # End the respawning first and give flapscan snapshots past the last one:
    # a respawn just before Stop would otherwise be counted by the demo only.
    kill -TERM "$demo" 2>/dev/null || true
    sleep 4
    respawns=$(grep -c 'respawn' "$work/demo" || true)
    # Stop prints the ranked summary: the demo's restarts are in it.
    xdotool mousemove $((20 + 160 + 60)) $((20 + 545 + 17)) click 1 >/dev/null 2>&1
    sleep 2
    kill -TERM "$app"
    status=0; wait "$app" || status=$?
    counted=$(awk '$1 == "flapdemo" { print $2 }' "$work/out" | tail -n 1)
    # Every restarted command keeps a history of up to 512 points: part of the memory.
    commands=$(awk '/^COMMAND +RESTARTS$/ { n = 0; list = ""; rows = 1; next }
                    rows && NF >= 2 && $NF ~ /^[0-9]+$/ { n++; list = list " " $1 }
                    END { printf "%d:%s", n, list }' "$work/out")
    samples=$(grep -c ',sample,' "$csv" || true)
    snapshots=$(grep -c '^snapshot ' "$work/out" || true)
    shutdowns=$(grep -c ',shutdown,' "$csv" || true)
    echo "soak: $secs s, exit status $status"
    echo "soak: resident memory $rss60 kB after 60 s, $rssEnd kB at the end" \
         "($(awk -v a="$rss60" -v b="$rssEnd" 'BEGIN { printf "%+.2f %%", 100 * (b - a) / a }'))"
    echo "soak: after 60 s $parts60; at the end $partsEnd"
    echo "soak: CSV $samples sample rows, $shutdowns shutdown rows"
    echo "soak: $snapshots snapshots; the demo respawned $respawns times by Stop," \
         "flapscan counted ${counted:-0} restarts of flapdemo"
    echo "soak: ${commands%%:*} commands counted as restarting:${commands#*:}"
    ;;
*)
    echo "usage: $0 soak|idle [SECONDS] | side [SECONDS] [ROUNDS] | run COMMAND..." >&2
    exit 2
    ;;
esac
