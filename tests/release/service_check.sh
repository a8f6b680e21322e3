#!/usr/bin/env bash
# The installed unit passes systemd-analyze verify, pointed at the built
# binary (the unit names the packaged /usr/bin/flapscan). Skipped, with a
# message, where systemd-analyze is not installed.   service_check.sh FLAPSCAN UNIT
set -euo pipefail
bin=$1 unit=$2
if ! command -v systemd-analyze >/dev/null; then
    echo "SKIPPED: systemd-analyze is not installed, the unit was not verified"
    exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
grep -q '^ExecStart=/usr/bin/flapscan --no-window --quiet --metrics-file /var/lib/prometheus/node-exporter/' "$unit" ||
    { echo "the unit does not run flapscan --no-window --quiet --metrics-file into the textfile directory"; exit 1; }
if grep -qE '^(ProtectProc=(invisible|noaccess|ptraceable)|ProcSubset=pid)' "$unit"; then
    echo "the unit hides /proc, which flapscan reads"; exit 1
fi
# The one capability the process-event connector needs, and nothing else.
grep -qx 'CapabilityBoundingSet=CAP_NET_ADMIN' "$unit" ||
    { echo "the unit must keep CAP_NET_ADMIN alone (CapabilityBoundingSet=CAP_NET_ADMIN)"; exit 1; }
if grep -E '^AmbientCapabilities=.+' "$unit"; then echo "the unit must grant no ambient capability"; exit 1; fi
# A missing textfile directory must not fail the unit's set-up.
grep -q '^ReadWritePaths=-/var/lib/prometheus/node-exporter$' "$unit" ||
    { echo "ReadWritePaths= needs its '-' prefix, or a missing directory fails the unit"; exit 1; }
sed "s|/usr/bin/flapscan|$bin|" "$unit" >"$work/$(basename "$unit")"
# --man=no: the manual page named in Documentation= is not installed here.
systemd-analyze verify --man=no "$work/$(basename "$unit")"
echo "systemd-analyze verify: $(basename "$unit") passes"
# The exposure the unit's hardening leaves; 2.0 and below is what it was
# written for ("OK").
overall=$(systemd-analyze security --offline=true "$work/$(basename "$unit")" 2>&1 | grep 'Overall exposure level')
echo "systemd-analyze security: $overall"
score=$(grep -oE '[0-9]+\.[0-9]+' <<<"$overall" | head -1)
awk -v s="$score" 'BEGIN { exit !(s != "" && s <= 2.0) }' || { echo "exposure $score is above 2.0"; exit 1; }
