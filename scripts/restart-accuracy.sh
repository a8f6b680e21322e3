#!/usr/bin/env bash
# Restarts counted against real restarts, per workload: supervised crash
# loops (a supervisor forks, the child calls setsid and execs a program that
# lives L seconds, the supervisor waits D seconds and starts it again) and
# crash loops of real supervisors (supervisord's group leaders, runit's plain
# children of runsv, a detaching daemon under a shell loop), and job churn
# that must count 0 (a sleep 0.2 shell loop, a shell loop running sed every
# second, a polling loop's sleep 1, runit's finish and its sleep, a python3
# agent running df every 2 s, make -j builds, a multiprocessing pool with
# maxtasksperchild=1, a shell looping a subshell, a pool that grows and one
# that shrinks). Two flapscans watch the same workloads, one as root and one
# unprivileged (setpriv as nobody), each on a private Xvfb.
#   restart-accuracy.sh [SECONDS]      (default 180)
# BIN=path overrides the binary (default build/release/flapscan, built when
# missing). Needs Xvfb, xdotool, perl, setpriv, supervisord, runsvdir,
# python3, make, cc (scripts/deps.sh test); run as root for both columns.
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
groups=()
cleanup() {
    for g in "${groups[@]}"; do kill -CONT -- "-$g" 2>/dev/null || true; done
    [ -n "${rsv:-}" ] && kill -HUP "$rsv" 2>/dev/null || true
    for g in "${groups[@]}"; do kill -TERM -- "-$g" 2>/dev/null || true; done
    for p in "${pids[@]}"; do kill -TERM "$p" 2>/dev/null || true; done
    sleep 1.5
    for g in "${groups[@]}"; do kill -KILL -- "-$g" 2>/dev/null || true; done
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

# Real supervisors and the job churn beside them (each in a session of its own).
c++ -O2 -o "$work/crash_prog" "$top/tests/e2e/crash_prog.cpp"
prog() { cp "$work/crash_prog" "$work/$1"; echo "$work/$1"; }
py=/usr/bin/python3
printf '#!/bin/sh\nexec %s 0.05 exit1\n' "$(prog sv-entryprog)" >"$work/entry.sh"
printf 'import sys, time\ntime.sleep(0.5)\nsys.exit(1)\n' >"$work/billing.py"
printf 'import sys, time\ntime.sleep(0.8)\nsys.exit(3)\n' >"$work/mailer.py"
program() { printf '[program:%s]\ncommand=%s\nautorestart=true\nstartretries=1000\nstartsecs=%s\nstdout_logfile=NONE\nstderr_logfile=NONE\n' "$@"; }
{
    printf '[supervisord]\nnodaemon=true\nlogfile=%s/supervisord.log\npidfile=%s/supervisord.pid\nchildlogdir=%s\n' "$work" "$work" "$work"
    program sv-fast "$(prog sv-fast) 0.05 exit1" 1
    program sv-kill "$(prog sv-kill) 0.3 kill" 0
    program sv-long "$(prog sv-long) 3 exit1" 0
    program sv-entry "$work/entry.sh" 0
    program billing "$py $work/billing.py" 0
    program mailer "$py $work/mailer.py" 0
} >"$work/supervisord.conf"
runService() {
    mkdir -p "$work/sv/$1"
    printf '#!/bin/sh\necho $$ >>%s/%s.starts\nexec %s\n' "$work" "$1" "$2" >"$work/sv/$1/run"
    [ -n "${3:-}" ] && printf '#!/bin/sh\n%s\n' "$3" >"$work/sv/$1/finish"
    chmod 755 "$work/sv/$1"/*
}
runService rn-fast "$(prog rn-fast) 0.05 exit1"
runService rn-kill "$(prog rn-kill) 0.3 kill" "sleep 2"
runService rn-setsid "setsid $(prog rn-setsid) 0.05 exit1"
printf '#!/bin/sh\nwhile :; do %s 1 daemon %s/dm.starts; sleep 5; done\n' "$(prog dm-daemon)" "$work" >"$work/daemon-loop.sh"
printf '#!/bin/sh\nwhile :; do sleep 1; done\n' >"$work/poll.sh"
printf '#!/bin/bash\nwhile :; do ( /bin/sleep 0.4; : ); done\n' >"$work/subshell.sh"
printf '#!/usr/bin/python3\nimport subprocess, time\nwhile True:\n    subprocess.run(["df", "-h"], stdout=subprocess.DEVNULL)\n    time.sleep(2)\n' >"$work/agent.py"
printf '#!/usr/bin/python3\nimport multiprocessing, time\ndef work(x):\n    time.sleep(0.2)\n    return x\nif __name__ == "__main__":\n    multiprocessing.set_start_method("fork")\n    with multiprocessing.Pool(2, maxtasksperchild=1) as pool:\n        while True:\n            pool.map(work, range(4))\n' >"$work/pool.py"
mkdir -p "$work/build"
for i in 0 1 2; do echo "int f$i(int x) { return x + 1; }" >"$work/build/f$i.c"; done
printf 'all: f0.o f1.o f2.o\n%%.o: %%.c\n\tcc -O2 -c $< -o $@\n' >"$work/build/Makefile"
printf '#!/bin/sh\nwhile :; do make -B -j2 -C %s/build >/dev/null 2>&1; sleep 2; done\n' "$work" >"$work/build.sh"
chmod 755 "$work"/*.sh "$work"/*.py
for s in poll.sh subshell.sh build.sh agent.py pool.py; do
    setsid "$work/$s" >/dev/null 2>&1 & groups+=("$!")
done
sleep 2
(cd "$work" && exec setsid supervisord -n -c "$work/supervisord.conf" >/dev/null 2>&1) & groups+=("$!")
(cd "$work" && exec setsid runsvdir "$work/sv" >/dev/null 2>&1) & rsv=$!; groups+=("$rsv")
setsid "$work/daemon-loop.sh" >/dev/null 2>&1 & groups+=("$!")

first=$(grep -c '^snapshot ' "$work/root.out")
sleep "$secs"
# End the workloads first, then give the watch snapshots past the last start;
# the real supervisors are stopped where they are, so no start is cut off.
for g in "${groups[@]}"; do kill -STOP -- "-$g" 2>/dev/null || true; done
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

# A summary row's count; names may hold spaces ("python3 billing.py").
counted() {
    awk -v n="$1" '$NF ~ /^[0-9]+$/ { name = $0; sub(/ +[0-9]+$/, "", name); if (name == n) c = $NF }
        END { print c + 0 }' "$2"
}
# Starts that ran as themselves, less the first: the last one may have
# been stopped with its supervisor before its exec.
realOf() { # command, pid list
    local pids=$2 n last
    n=$(echo "$pids" | grep -c . || true)
    last=$(echo "$pids" | tail -1)
    if [ -n "$last" ] && [ -r "/proc/$last/comm" ] && [ "$(cat "/proc/$last/comm")" != "$1" ]; then n=$((n - 1)); fi
    echo $((n > 0 ? n - 1 : 0))
}
spawned() { grep "spawned: '$1' with pid" "$work/supervisord.log" | sed 's/.*with pid //'; }
percent() { awk -v a="$1" -v b="$2" 'BEGIN { if (b == 0) print "-"; else printf "%.1f %%", 100 * a / b }'; }
intervals=$((last - first))
printf '%-20s %8s %8s %9s %8s %9s\n' workload real root "" nobody ""
for name in "${workloads[@]}"; do
    started=$(cat "$work/$name.count" 2>/dev/null || echo 0)
    real=$((started > 0 ? started - 1 : 0))   # the first start is a first appearance
    r=$(counted "$name" "$work/root.out"); u=$(counted "$name" "$work/user.out")
    printf '%-20s %8d %8d %9s %8d %9s\n' "$name" "$real" "$r" "$(percent "$r" "$real")" "$u" "$(percent "$u" "$real")"
done
row() { printf '%-20s %8d %8d %9s %8d %9s\n' "$1" "$2" "$3" "$(percent "$3" "$2")" "$4" "$(percent "$4" "$2")"; }
supervised() { # name as counted, real
    row "$1" "$2" "$(counted "$1" "$work/root.out")" "$(counted "$1" "$work/user.out")"
}
echo "real supervisors"
supervised sv-fast "$(realOf sv-fast "$(spawned sv-fast)")"
supervised sv-kill "$(realOf sv-kill "$(spawned sv-kill)")"
supervised sv-long "$(realOf sv-long "$(spawned sv-long)")"
supervised sv-entryprog "$(realOf sv-entryprog "$(spawned sv-entry)")"
supervised "python3 billing.py" "$(realOf python3 "$(spawned billing)")"
supervised "python3 mailer.py" "$(realOf python3 "$(spawned mailer)")"
for s in rn-fast rn-kill rn-setsid; do supervised "$s" "$(realOf "$s" "$(cat "$work/$s.starts" 2>/dev/null)")"; done
dm=$(grep -c . "$work/dm.starts" 2>/dev/null || true)
supervised dm-daemon $((dm > 0 ? dm - 1 : 0))
echo "noise (counted 0 by the rule; the comparison of snapshots alone would count the loops; $intervals intervals)"
for name in nz-sleep0.2 nz-sed nz-grow nz-shrink sleep finish run setsid entry.sh df make cc cc1 as collect2 ld \
    subshell.sh poll.sh build.sh daemon-loop.sh agent.py pool.py python3; do
    printf '%-20s %8s %8d %9s %8d\n' "$name" "-" "$(counted "$name" "$work/root.out")" "" \
        "$(counted "$name" "$work/user.out")"
done
echo "other commands counted (root, the first 20): $(awk '/^COMMAND +RESTARTS$/ { rows = 1; next }
    rows && NF >= 2 && $NF ~ /^[0-9]+$/ && $1 !~ /^(L[0-9.]+-P|nz-|sv-|rn-|dm-)/ && n++ < 20 { name = $0; sub(/ +[0-9]+$/, "", name); printf "%s %s, ", name, $NF }' "$work/root.out")"
