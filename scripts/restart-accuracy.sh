#!/usr/bin/env bash
# Restarts counted against real restarts, per workload: supervised crash
# loops (a supervisor forks, the child calls setsid and execs a program that
# lives L seconds, the supervisor waits D seconds and starts it again) and
# noise that must not be counted beyond what the snapshot comparison counts
# (a sleep 0.2 shell loop, a shell loop running sed every second, a pool that
# grows and one that shrinks). Two flapscans watch the same workloads, one as
# root and one unprivileged (setpriv as nobody), each on a private Xvfb.
#   restart-accuracy.sh [SECONDS]      (default 180)
# BIN=path overrides the binary (default build/release/flapscan, built when
# missing). Needs Xvfb, xdotool, perl, setpriv; run as root for both columns.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
secs=${1:-180}
bin=${BIN:-$top/build/release/flapscan}
if [ ! -x "$bin" ]; then
    cmake -S "$top" -B "$top/build/release" -DCMAKE_BUILD_TYPE=Release -DFLAPSCAN_TESTS=OFF >/dev/null
    cmake --build "$top/build/release" --target flapscan -j 4 >/dev/null
fi
work=$(mktemp -d)
chmod 755 "$work"
pids=()
cleanup() {
    for p in "${pids[@]}"; do kill -TERM "$p" 2>/dev/null || true; done
    sleep 0.3
    for p in "${pids[@]}"; do kill -KILL "$p" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT

# life:pause of the supervised workloads.
loops="3:0 3:0.1 3:0.5 3:1 3:2.5 8:10 0.3:2 0.05:1 0.02:0.5 0.02:0 1:30 3:60"

# The supervisor: counts the children it started in $4.
cat >"$work/supervise.pl" <<'EOF'
use strict; use POSIX (); use Time::HiRes qw(sleep);
my ($prog, $life, $pause, $countFile) = @ARGV;
my $child = 0; my $started = 0;
$SIG{TERM} = sub { kill 'KILL', $child if $child; exit 0 };
while (1) {
    my $pid = fork();
    if ($pid == 0) { POSIX::setsid(); exec { $prog } $prog, $life; POSIX::_exit(127); }
    $child = $pid; $started++;
    open(my $out, '>', $countFile) or die; print $out "$started\n"; close $out;
    waitpid($pid, 0); $child = 0;
    sleep $pause if $pause > 0;
}
EOF
# A pool of supervised processes: grow adds one every second, shrink starts
# 30 at once and ends one every two seconds.
cat >"$work/pool.pl" <<'EOF'
use strict; use POSIX (); use Time::HiRes qw(sleep);
my ($prog, $mode) = @ARGV;
my @kids;
$SIG{TERM} = sub { kill 'KILL', @kids; exit 0 };
sub spawn { my $pid = fork(); if ($pid == 0) { POSIX::setsid(); exec { $prog } $prog, 100000; POSIX::_exit(127); } push @kids, $pid; }
if ($mode eq 'shrink') { spawn() for 1 .. 30; while (@kids) { sleep 2; my $k = shift @kids; kill 'KILL', $k; waitpid($k, 0); } sleep 100000; }
while (1) { spawn(); sleep 1; }
EOF

Xvfb_start() {
    local file=$work/display$1
    Xvfb -displayfd 3 -nolisten tcp -screen 0 1280x800x24 3>"$file" >/dev/null 2>&1 &
    pids+=("$!")
    for _ in $(seq 1 100); do [ -s "$file" ] && break; sleep 0.1; done
    echo ":$(tr -dc '0-9' <"$file")"
}
rootDisplay=$(Xvfb_start 0)
userDisplay=$(Xvfb_start 1)

DISPLAY=$rootDisplay "$bin" >"$work/root.out" 2>&1 &
rootApp=$!; pids+=("$rootApp")
DISPLAY=$userDisplay setpriv --reuid=nobody --regid=nogroup --clear-groups "$bin" >"$work/user.out" 2>&1 &
userApp=$!; pids+=("$userApp")
for _ in $(seq 1 100); do
    grep -q '^snapshot 1:' "$work/root.out" && grep -q '^snapshot 1:' "$work/user.out" && break
    sleep 0.1
done

workloads=()
for pair in $loops; do
    life=${pair%%:*}; pause=${pair##*:}
    name="L${life}-P${pause}"
    cp "$(command -v sleep)" "$work/$name"
    perl "$work/supervise.pl" "$work/$name" "$life" "$pause" "$work/$name.count" &
    pids+=("$!"); workloads+=("$name")
done
cp "$(command -v sleep)" "$work/nz-sleep0.2"
bash -c "while :; do '$work/nz-sleep0.2' 0.2; done" &
pids+=("$!")
cp "$(command -v sed)" "$work/nz-sed"
bash -c "while :; do echo x | '$work/nz-sed' s/x/y/ >/dev/null; sleep 1; done" &
pids+=("$!")
cp "$(command -v sleep)" "$work/nz-grow"
perl "$work/pool.pl" "$work/nz-grow" grow &
pids+=("$!")
cp "$(command -v sleep)" "$work/nz-shrink"
perl "$work/pool.pl" "$work/nz-shrink" shrink &
pids+=("$!")

first=$(grep -c '^snapshot ' "$work/root.out")
sleep "$secs"
# End the workloads first, then give the watch snapshots past the last start.
for p in "${pids[@]:4}"; do kill -TERM "$p" 2>/dev/null || true; done
sleep 4
last=$(grep -c '^snapshot ' "$work/root.out")
# Stop prints the ranked summary.
DISPLAY=$rootDisplay xdotool mousemove 240 582 click 1 >/dev/null 2>&1
DISPLAY=$userDisplay xdotool mousemove 240 582 click 1 >/dev/null 2>&1
for _ in $(seq 1 50); do
    grep -q 'stopped after' "$work/root.out" && grep -q 'stopped after' "$work/user.out" && break
    sleep 0.1
done

counted() { awk -v n="$1" '$1 == n { c = $2 } END { print c + 0 }' "$2"; }
percent() { awk -v a="$1" -v b="$2" 'BEGIN { if (b == 0) print "-"; else printf "%.1f %%", 100 * a / b }'; }
intervals=$((last - first))
printf '%-14s %8s %8s %9s %8s %9s\n' workload real root "" nobody ""
for name in "${workloads[@]}"; do
    started=$(cat "$work/$name.count" 2>/dev/null || echo 0)
    real=$((started > 0 ? started - 1 : 0))   # the first start is a first appearance
    r=$(counted "$name" "$work/root.out"); u=$(counted "$name" "$work/user.out")
    printf '%-14s %8d %8d %9s %8d %9s\n' "$name" "$real" "$r" "$(percent "$r" "$real")" "$u" "$(percent "$u" "$real")"
done
echo "noise (the snapshot comparison alone counts at most one per interval: $intervals intervals;" \
     "0 for the pools)"
for name in nz-sleep0.2 nz-sed nz-grow nz-shrink; do
    printf '%-14s %8s %8d %9s %8d\n' "$name" "-" "$(counted "$name" "$work/root.out")" "" \
        "$(counted "$name" "$work/user.out")"
done
echo "other commands counted (root): $(awk '/^COMMAND +RESTARTS$/ { rows = 1; next }
    rows && NF >= 2 && $NF ~ /^[0-9]+$/ && $1 !~ /^(L[0-9.]+-P|nz-)/ { printf "%s %s, ", $1, $2 }' "$work/root.out")"
