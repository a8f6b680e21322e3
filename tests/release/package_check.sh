#!/usr/bin/env bash
# cmake --install lays out bin/, the compressed manual page, the desktop
# entry, the metrics service, its alert example, the copyright file and the
# changelog; cpack builds a Debian package with computed dependencies that
# lintian passes without an error or a warning, and the flapscan in it runs
# from a scratch root.   package_check.sh BUILDDIR
set -euo pipefail
build=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

command -v lintian >/dev/null || { echo "lintian is missing: scripts/deps.sh test installs it"; exit 1; }

files=(bin/flapscan share/man/man1/flapscan.1.gz share/applications/flapscan.desktop
       lib/systemd/system/flapscan-metrics.service share/doc/flapscan/examples/flapscan-alerts.yml
       share/doc/flapscan/copyright share/doc/flapscan/changelog.gz)
cmake --install "$build" --prefix "$work/prefix" >/dev/null
for f in "${files[@]}"; do
    [ -f "$work/prefix/$f" ] || { echo "install: $f is missing"; exit 1; }
done
[ ! -e "$work/prefix/share/man/man1/flapscan.1" ] || { echo "install: an uncompressed manual page beside the .gz"; exit 1; }

(cd "$work" && cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/pkg" >/dev/null)
deb=$(find "$work/pkg" -maxdepth 1 -name '*.deb' | head -n 1)
[ -n "$deb" ] || { echo "cpack made no .deb"; exit 1; }
depends=$(dpkg-deb -f "$deb" Depends)
echo "package $(basename "$deb"): Depends: $depends; Suggests: $(dpkg-deb -f "$deb" Suggests)"
grep -q 'libx11' <<<"$depends" || { echo "the dependencies do not name libx11"; exit 1; }
grep -qx 'prometheus-node-exporter' <<<"$(dpkg-deb -f "$deb" Suggests)" ||
    { echo "the package does not suggest the node exporter"; exit 1; }
# More than the summary line, and a maintainer somewhere mail can go.
[ "$(dpkg-deb -f "$deb" Description | wc -l)" -gt 3 ] || { echo "the description is one line"; exit 1; }
! dpkg-deb -f "$deb" Maintainer | grep -q '@localhost' || { echo "maintainer at localhost"; exit 1; }

# Every tag of severity warning or worse fails; the info tags are listed.
# lintian says so on stderr when run as root: not a finding.
if ! report=$(lintian --fail-on error,warning --tag-display-limit 0 "$deb" 2>/dev/null); then
    echo "lintian:"; echo "$report"; exit 1
fi
if grep -E '^[EW]: ' <<<"$report"; then echo "lintian found the above"; exit 1; fi
echo "lintian: no errors, no warnings"

# The installed files, as dpkg lays them out, and the program run from there.
dpkg -x "$deb" "$work/root"
for f in "${files[@]}"; do
    [ -f "$work/root/usr/$f" ] || { echo "package lacks /usr/$f"; exit 1; }
done
zcat "$work/root/usr/share/doc/flapscan/changelog.gz" | head -n 1 | grep -qF "flapscan (1.0.0)" ||
    { echo "the changelog does not start with this version"; exit 1; }
bin=$work/root/usr/bin/flapscan
version=$(env -u DISPLAY "$bin" --version)
[ "$version" = "flapscan 1.0.0" ] || { echo "installed flapscan --version said: $version"; exit 1; }
# A short console watch: the installed binary reads /proc and ends by itself.
out=$(env -u DISPLAY "$bin" --no-window --duration 1.5)
grep -qE '^snapshot 1: [0-9]+ processes$' <<<"$out" || { echo "installed flapscan watched nothing:"; echo "$out"; exit 1; }
grep -qE '^flapscan: stopped after [0-9]+ snapshots; ' <<<"$out" || { echo "no stop line:"; echo "$out"; exit 1; }
echo "installed flapscan --version: $version; --no-window --duration 1.5 ran to its stop line"
