#!/usr/bin/env bash
# Restarts counted against real restarts, case by case: crash loops (which
# must count, under the configured name) and jobs, checks, helpers and
# wrappers (which must count 0). Each case runs in a pid namespace of its
# own, with tini as its init, so cases never see each other or the rest of
# the machine; in it two flapscans watch the same workload, one as root and
# one as nobody (setpriv). Real restarts come from the supervisors' own
# records or the workload's own log. All cases run at once.
#   restart-accuracy.sh [SECONDS] [CASE...]   (default 100 s, every case)
# BIN=path overrides the binary (default build/release/flapscan, built when
# missing). Runs as root; needs the packages of scripts/deps.sh test. Every
# process it starts ends with its case's namespace.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
self=$top/scripts/restart-accuracy.sh

cases_all="supervised churn polling harness maintainer monitor daemon-true selfdaemon setsid-w runscripts
container container-host forkonly session-leader title longnames python-c"

# ---- helpers used inside a case's namespace ----

# The summary row's count of a command; names may hold spaces.
counted() {
    awk -v n="$1" '/^COMMAND +RESTARTS/ { rows = 1; next } /^flapscan: / { rows = 0 }
        rows && $NF ~ /^[0-9]+$/ { name = $0; sub(/ +[0-9]+$/, "", name); if (name == n) c = $NF }
        END { print c + 0 }' "$2"
}
loop() { echo "loop	$1	$2"; }   # a crash loop: command as it must be named, real restarts
noise() { for n in "$@"; do echo "noise	$n	0"; done; }
# Restarts of a pid list (one a line, as logged at each start), less the
# first start; the last start may have been frozen before its exec.
restartsOf() { # command, file of pids
    local n last
    n=$(grep -c . "$2" 2>/dev/null || true)
    last=$(tail -1 "$2" 2>/dev/null || true)
    if [ -n "$last" ] && [ -r "/proc/$last/comm" ] && [ "$(cat "/proc/$last/comm")" != "${1:0:15}" ]; then
        n=$((n - 1))
    fi
    echo $((n > 0 ? n - 1 : 0))
}
linesLess1() { local n; n=$(grep -c . "$1" 2>/dev/null || true); echo $((n > 0 ? n - 1 : 0)); }
spawnedPids() { { grep "spawned: '$1' with pid" supervisord.log || true; } | sed 's/.*with pid //' >"$1.spawned"; echo "$1.spawned"; }
prog() { cp "$dir/../crash_prog" "$dir/$1"; echo "$dir/$1"; }
copyOf() { cp "$(command -v "$1")" "$dir/$2"; echo "$dir/$2"; }
bg() { setsid "$@" </dev/null >/dev/null 2>&1 & }
supervisordConf() { # name=command...
    printf '[supervisord]\nnodaemon=true\nlogfile=%s/supervisord.log\npidfile=%s/supervisord.pid\nchildlogdir=%s\n' \
        "$dir" "$dir" "$dir"
    for p in "$@"; do
        printf '[program:%s]\ncommand=%s\nautorestart=true\nstartretries=100000\nstartsecs=%s\n' "${p%%=*}" "${p#*=}" \
            "${startsecs:-0}"
        printf 'stdout_logfile=NONE\nstderr_logfile=NONE\n'
    done
}
# A service directory for runsvdir, svscan (daemontools) or s6-svscan.
service() { # base, name, run script body
    mkdir -p "$1/$2"
    printf '%s\n' "$3" >"$1/$2/run"
    chmod 755 "$1/$2/run"
}
# The supervisor of the simple loops: starts PROG ARGS in a session of its
# own, logs each child's pid, waits, pauses, again.
cat_supervise() {
    cat <<'EOF'
use strict; use POSIX (); use Time::HiRes qw(sleep);
my ($log, $pause, $own, @cmd) = @ARGV;
while (1) {
    my $pid = fork();
    if ($pid == 0) { POSIX::setsid() if $own; exec { $cmd[0] } @cmd; POSIX::_exit(127); }
    open(my $out, '>>', $log) or die; print $out "$pid\n"; close $out;
    waitpid($pid, 0);
    sleep $pause if $pause > 0;
}
EOF
}
supervise() { bg perl "$dir/supervise.pl" "$@"; }

# ---- the cases: start_X starts the workload, real_X prints what it must count ----

start_supervised() { # a supervisor whose children call setsid, life:pause
    for pair in 3:0 3:1 0.3:2 0.05:1 0.02:0.5 1:30; do
        local name="L${pair%%:*}-P${pair##*:}"
        supervise "$dir/$name.pids" "${pair##*:}" 1 "$(copyOf sleep "$name")" "${pair%%:*}"
    done
}
real_supervised() {
    for pair in 3:0 3:1 0.3:2 0.05:1 0.02:0.5 1:30; do
        local name="L${pair%%:*}-P${pair##*:}"
        loop "$name" "$(restartsOf "$name" "$name.pids")"
    done
}

start_churn() { # job churn of ordinary machines
    bg bash -c "while :; do '$(copyOf sleep nz-sleep)' 0.2; done"
    printf '#!/bin/sh\nwhile :; do sleep 1; done\n' >poll.sh
    printf '#!/bin/bash\nwhile :; do ( /bin/sleep 0.4; : ); done\n' >subshell.sh
    printf '#!/usr/bin/python3\nimport subprocess, time\nwhile True:\n    subprocess.run(["df", "-h"], stdout=subprocess.DEVNULL)\n    time.sleep(2)\n' >agent.py
    printf '#!/usr/bin/python3\nimport multiprocessing, time\ndef work(x):\n    time.sleep(0.2)\n    return x\nif __name__ == "__main__":\n    multiprocessing.set_start_method("fork")\n    with multiprocessing.Pool(2, maxtasksperchild=1) as pool:\n        while True:\n            pool.map(work, range(4))\n' >pool.py
    mkdir -p build
    for i in 0 1 2; do echo "int f$i(int x) { return x + 1; }" >"build/f$i.c"; done
    printf 'all: f0.o f1.o f2.o\n%%.o: %%.c\n\tcc -O2 -c $< -o $@\n' >build/Makefile
    printf '#!/bin/sh\nwhile :; do make -B -j2 -C %s/build >/dev/null 2>&1; sleep 2; done\n' "$dir" >build.sh
    chmod 755 ./*.sh ./*.py
    for s in poll.sh subshell.sh build.sh agent.py pool.py; do bg "$dir/$s"; done
}
real_churn() { noise nz-sleep sleep df make cc cc1 as collect2 ld subshell.sh poll.sh build.sh agent.py pool.py python3; }

start_polling() { # grep, test and curl polling every 0.5 s
    echo nothing >watched
    bg bash -c "while :; do grep -q PATTERN '$dir/watched'; /usr/bin/test -x /missing; curl -sf -m 1 http://127.0.0.1:9/ >/dev/null; sleep 0.5; done"
}
real_polling() { noise grep test curl; }

start_harness() { # a Python test harness of a failing program; xdotool from a shell
    local failing; failing=$(prog failing-check)
    printf 'import subprocess, time\nwhile True:\n    subprocess.run(["%s", "0.02", "exit1"])\n    time.sleep(0.3)\n' "$failing" >harness.py
    bg python3 "$dir/harness.py"
    Xvfb -displayfd 3 -nolisten tcp -screen 0 640x480x24 3>display >/dev/null 2>&1 &
    for _ in $(seq 1 100); do [ -s display ] && break; sleep 0.1; done
    bg bash -c "while :; do DISPLAY=:$(tr -dc 0-9 <display) xdotool getmouselocation >/dev/null; sleep 0.5; done"
}
real_harness() { noise failing-check xdotool python3 "python3 harness.py"; }

start_maintainer() { # the shape of an apt-get install's dpkg run, on a package of its own
    mkdir -p pkg/DEBIAN pkg/usr/share/fs-demo
    printf 'Package: fs-demo\nVersion: 1.0\nArchitecture: all\nMaintainer: nobody <nobody@localhost>\nDescription: demo\n' >pkg/DEBIAN/control
    printf '#!/bin/sh\nset -e\ntest -d /tmp\ncat /etc/hostname >/dev/null\n' >pkg/DEBIAN/postinst
    chmod 755 pkg/DEBIAN/postinst
    echo data >pkg/usr/share/fs-demo/file
    dpkg-deb --build pkg demo.deb >/dev/null
    printf '#!/bin/sh\nwhile :; do\n  for step in 1 2 3; do\n    dpkg-deb -I %s/demo.deb >/dev/null\n    rm -rf %s/x; dpkg-deb -x %s/demo.deb %s/x\n    sh %s/pkg/DEBIAN/postinst\n    test -f %s/x/usr/share/fs-demo/file\n    cat %s/x/usr/share/fs-demo/file >/dev/null\n  done\n  sleep 5\ndone\n' \
        "$dir" "$dir" "$dir" "$dir" "$dir" "$dir" "$dir" >apt-like.sh
    chmod 755 apt-like.sh
    bg "$dir/apt-like.sh"
}
real_maintainer() { noise dpkg-deb tar sh test cat rm postinst apt-like.sh; }

start_monitor() { # check programs each cycle; services started through start-stop-daemon --background
    printf '#!/bin/sh\nexec ip -o link\n' >ip-check
    chmod 755 ip-check
    local svc; svc=$(prog mon-svc)
    printf '#!/bin/sh\nexec start-stop-daemon --start --background --oknodo --make-pidfile --pidfile %s/svc.pid --exec %s -- 100000 exit0\n' \
        "$dir" "$svc" >start-svc
    chmod 755 start-svc
    bg "$(prog check-monitor)" 1 monitor "$dir/stop" /bin/true "$dir/ip-check" "$dir/start-svc"
}
real_monitor() { noise true ip start-stop-daem mon-svc check-monitor ip-check start-svc; }

start_daemon-true() { # a long-lived daemon of its own session running /bin/true every second
    bg "$(prog true-daemon)" 1 monitor "$dir/stop" /bin/true
}
real_daemon-true() { noise true true-daemon; }

start_selfdaemon() { # forks, the child detaches, the parent exits: under four supervisors
    local d
    for sup in daemontools runit s6 supervisord; do
        d=$(prog "sd-$sup")
        case $sup in
        daemontools) service "$dir/dt" "sd" "#!/bin/sh
exec $d 1 daemon $dir/sd-$sup.pids" ;;
        runit) service "$dir/rn" "sd" "#!/bin/sh
exec $d 1 daemon $dir/sd-$sup.pids" ;;
        s6) service "$dir/s6" "sd" "#!/bin/sh
exec $d 1 daemon $dir/sd-$sup.pids" ;;
        # (Its parent's exit is too quick a run: supervisord backs off.)
        supervisord) startsecs=1 supervisordConf "sd=$d 1 daemon $dir/sd-$sup.pids" >supervisord.conf ;;
        esac
    done
    (cd "$dir" && bg svscan "$dir/dt")
    (cd "$dir" && bg runsvdir "$dir/rn")
    (cd "$dir" && bg s6-svscan "$dir/s6")
    (cd "$dir" && bg supervisord -n -c "$dir/supervisord.conf")
}
real_selfdaemon() {
    for sup in daemontools runit s6 supervisord; do loop "sd-$sup" "$(linesLess1 "sd-$sup.pids")"; done
    noise run supervise runsv s6-supervise
}

start_setsid-w() { # supervisord's command=setsid -w prog
    supervisordConf "sw=setsid -w $(prog sw-prog) 0.3 exit1" >supervisord.conf
    (cd "$dir" && bg supervisord -n -c "$dir/supervisord.conf")
}
real_setsid-w() { loop sw-prog "$(linesLess1 "$(spawnedPids sw)")"; noise setsid; }

start_runscripts() { # #!/bin/bash run scripts ending in exec, under runit, s6, daemontools
    local base
    for sup in runit s6 daemontools; do
        case $sup in runit) base=rn ;; s6) base=s6 ;; daemontools) base=dt ;; esac
        service "$dir/$base" rs "#!/bin/bash
echo \$\$ >>$dir/rs-$sup.pids
exec $(prog "rs-$sup") 0.3 exit1"
    done
    (cd "$dir" && bg runsvdir "$dir/rn")
    (cd "$dir" && bg s6-svscan "$dir/s6")
    (cd "$dir" && bg svscan "$dir/dt")
}
real_runscripts() {
    for sup in runit s6 daemontools; do loop "rs-$sup" "$(restartsOf "rs-$sup" "rs-$sup.pids")"; done
    noise run bash
}

entrypoint() { # prefix: an entrypoint with one restart loop per service
    local p=$1
    printf '#!/bin/sh\n' >entrypoint-$p.sh
    for svc in fast:0.05:exit1 kill:0.3:kill long:3:exit1; do
        local name=$p-${svc%%:*} rest=${svc#*:}
        prog "$name" >/dev/null
        printf 'while :; do sh -c '"'"'echo $$ >>%s/%s.pids; exec %s/%s %s %s'"'"'; sleep 1; done &\n' \
            "$dir" "$name" "$dir" "$name" "${rest%%:*}" "${rest#*:}" >>entrypoint-$p.sh
    done
    printf 'wait\n' >>entrypoint-$p.sh
    chmod 755 entrypoint-$p.sh
}
start_container() { # tini as pid 1 of a pid namespace of its own, running the entrypoint
    entrypoint ct
    bg unshare --pid --fork --mount-proc tini -s -- "$dir/entrypoint-ct.sh"
}
real_container() {
    # The pids are the inner namespace's: no check of the last one.
    for s in fast kill long; do loop "ct-$s" "$(linesLess1 "ct-$s.pids")"; done
    noise sh sleep entrypoint-ct.s tini
}
start_container-host() { entrypoint ch; bg "$dir/entrypoint-ch.sh"; }
real_container-host() {
    for s in fast kill long; do loop "ch-$s" "$(restartsOf "ch-$s" "ch-$s.pids")"; done
    noise sh sleep entrypoint-ch.s
}

start_forkonly() { # fork, setsid, rename, a short life, exit 1, a pause of 1 s
    cat >forkonly.py <<'EOF'
import ctypes, os, sys, time
name, life, log = sys.argv[1], float(sys.argv[2]), sys.argv[3]
libc = ctypes.CDLL(None)
while True:
    pid = os.fork()
    if pid == 0:
        os.setsid()
        libc.prctl(15, name.encode(), 0, 0, 0)
        time.sleep(life)
        os._exit(1)
    with open(log, "a") as f:
        f.write("%d\n" % pid)
    os.waitpid(pid, 0)
    time.sleep(1)
EOF
    bg python3 "$dir/forkonly.py" fo-50ms 0.05 "$dir/fo-50ms.pids"
    bg python3 "$dir/forkonly.py" fo-300ms 0.3 "$dir/fo-300ms.pids"
}
real_forkonly() {
    loop fo-50ms "$(restartsOf fo-50ms fo-50ms.pids)"
    loop fo-300ms "$(restartsOf fo-300ms fo-300ms.pids)"
    noise python3 "python3 forkonly.py"
}

start_session-leader() { # a session leader restarting its plain children every 20 ms
    supervise "$dir/sl-true.pids" 0.02 0 "$(copyOf true sl-true)"
    supervise "$dir/sl-sleep.pids" 0.02 0 "$(copyOf sleep sl-sleep)" 0.005
}
real_session-leader() {
    loop sl-true "$(restartsOf sl-true sl-true.pids)"
    loop sl-sleep "$(restartsOf sl-sleep sl-sleep.pids)"
    noise perl
}

start_title() { # an application server that sets its process title after start
    printf 'setTimeout(() => { process.title = "nodesvc"; setTimeout(() => process.exit(1), 300); }, 100);\n' >app.js
    supervise "$dir/nodesvc.pids" 0.5 1 "$(command -v node)" "$dir/app.js"
}
real_title() { loop nodesvc "$(linesLess1 nodesvc.pids)"; noise node "node app.js"; }

start_longnames() { # two names past the kernel's 15 bytes
    for n in averyveryverylongservicename averyveryverylongservicetwo; do
        supervise "$dir/$n.pids" 1 1 "$(prog "$n")" 0.3 exit1
    done
}
real_longnames() {
    for n in averyveryverylongservicename averyveryverylongservicetwo; do loop "$n" "$(restartsOf "$n" "$n.pids")"; done
    noise averyveryverylo
}

start_python-c() { # supervisord running python3 -c, no script
    supervisordConf 'pyc=python3 -c "import sys, time; time.sleep(0.5); sys.exit(1)"' >supervisord.conf
    (cd "$dir" && bg supervisord -n -c "$dir/supervisord.conf")
}
real_python-c() { loop "python3 -c" "$(linesLess1 "$(spawnedPids pyc)")"; noise python3; }

# ---- one case, inside its namespace: the watchers, the workload, the counts ----

run_case() { # name dir seconds bin
    name=$1 dir=$2 secs=$3 bin=$4
    cd "$dir"
    cat_supervise >supervise.pl
    "$bin" --no-window >root.out 2>&1 &
    local rootW=$!
    setpriv --reuid=nobody --regid=nogroup --clear-groups "$bin" --no-window >user.out 2>&1 &
    local userW=$!
    for _ in $(seq 1 100); do
        grep -q '^snapshot 1:' root.out && grep -q '^snapshot 1:' user.out && break
        sleep 0.1
    done
    "start_$name"
    sleep "$secs"
    # Freeze the workload where it is, so no start is cut off by the end,
    # then give the watchers snapshots past the last start.
    for _ in 1 2 3; do
        for p in /proc/[0-9]*; do
            p=${p#/proc/}
            case $p in 1 | $$ | "$rootW" | "$userW") continue ;; esac
            kill -STOP "$p" 2>/dev/null || true
        done
    done
    sleep 3
    kill -TERM "$rootW" "$userW"
    wait "$rootW" "$userW" || true
    "real_$name" >expect
    touch done
}

if [ "${1:-}" = --case ]; then
    shift
    run_case "$@"
    exit 0
fi

# ---- the whole run ----
[ "$(id -u)" -eq 0 ] || { echo "restart-accuracy.sh: run as root (both watchers, the namespaces)" >&2; exit 2; }
secs=${1:-100}
shift || true
cases=${*:-$cases_all}
bin=${BIN:-$top/build/release/flapscan}
if [ ! -x "$bin" ]; then
    cmake -S "$top" -B "$top/build/release" -DCMAKE_BUILD_TYPE=Release -DFLAPSCAN_TESTS=OFF >/dev/null
    cmake --build "$top/build/release" --target flapscan -j 4 >/dev/null
fi
work=$(mktemp -d)
chmod 755 "$work"
nsPids=()
cleanup() {
    for p in "${nsPids[@]}"; do kill -KILL "$p" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
c++ -O2 -o "$work/crash_prog" "$top/tests/e2e/crash_prog.cpp"
chmod 755 "$work/crash_prog"

for c in $cases; do
    mkdir -p "$work/$c"
    chmod 755 "$work/$c"
    # tini reaps what the case's daemons leave; --kill-child ends the
    # namespace, and with it every process of the case, if this script dies.
    unshare --pid --fork --mount-proc --kill-child tini -- "$self" --case "$c" "$work/$c" "$secs" "$bin" \
        >"$work/$c.log" 2>&1 &
    nsPids+=("$!")
done
wait "${nsPids[@]}" || true

percent() { awk -v a="$1" -v b="$2" 'BEGIN { if (b == 0) print "-"; else printf "%.0f%%", 100 * a / b }'; }
printf '%-15s %-30s %6s %6s %5s %6s %5s\n' case command real root "" nobody ""
for c in $cases; do
    d=$work/$c
    if [ ! -f "$d/done" ]; then
        echo "$c: did not finish: $(tail -3 "$work/$c.log" | tr '\n' ' ')"
        continue
    fi
    listed=()
    while IFS=$'\t' read -r kind command real; do
        listed+=("$command")
        r=$(counted "$command" "$d/root.out"); u=$(counted "$command" "$d/user.out")
        if [ "$kind" = loop ]; then
            printf '%-15s %-30s %6d %6d %5s %6d %5s\n' "$c" "$command" "$real" "$r" "$(percent "$r" "$real")" \
                "$u" "$(percent "$u" "$real")"
        else
            printf '%-15s %-30s %6s %6d %5s %6d\n' "$c" "$command (noise)" 0 "$r" "" "$u"
        fi
    done <"$d/expect"
    # Rows the case did not expect: a wrong name, a wrapper, a job.
    for who in root user; do
        other=$(awk '/^COMMAND +RESTARTS/ { rows = 1; next } /^flapscan: / { rows = 0 }
            rows && $NF ~ /^[0-9]+$/ { name = $0; sub(/ +[0-9]+$/, "", name); print name "\t" $NF }' "$d/$who.out" |
            while IFS=$'\t' read -r n k; do
                known=0
                for l in "${listed[@]}"; do [ "$l" = "$n" ] && known=1; done
                [ $known = 1 ] || printf '%s %s, ' "$n" "$k"
            done || true)
        [ -n "$other" ] && printf '%-15s %-30s %s\n' "$c" "other rows ($who)" "${other%, }"
    done
done
