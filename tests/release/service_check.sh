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
sed "s|/usr/bin/flapscan|$bin|" "$unit" >"$work/$(basename "$unit")"
# --man=no: the manual page named in Documentation= is not installed here.
systemd-analyze verify --man=no "$work/$(basename "$unit")"
echo "systemd-analyze verify: $(basename "$unit") passes"
