#!/usr/bin/env bash
# cmake --install lays out bin/, the manual page, the desktop entry, the
# metrics service and its alert example; cpack
# builds a Debian package with computed dependencies, and the flapscan in it
# runs from a scratch root.   package_check.sh BUILDDIR
set -euo pipefail
build=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cmake --install "$build" --prefix "$work/prefix" >/dev/null
for f in bin/flapscan share/man/man1/flapscan.1 share/applications/flapscan.desktop \
         lib/systemd/system/flapscan-metrics.service share/doc/flapscan/examples/flapscan-alerts.yml; do
    [ -f "$work/prefix/$f" ] || { echo "install: $f is missing"; exit 1; }
done

(cd "$work" && cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/pkg" >/dev/null)
deb=$(find "$work/pkg" -maxdepth 1 -name '*.deb' | head -n 1)
[ -n "$deb" ] || { echo "cpack made no .deb"; exit 1; }
depends=$(dpkg-deb -f "$deb" Depends)
echo "package $(basename "$deb"): Depends: $depends"
grep -q 'libx11' <<<"$depends" || { echo "the dependencies do not name libx11"; exit 1; }
dpkg -x "$deb" "$work/root"
version=$(env -u DISPLAY "$work/root/usr/bin/flapscan" --version)
[ "$version" = "flapscan 1.0.0" ] || { echo "installed flapscan --version said: $version"; exit 1; }
[ -f "$work/root/usr/share/man/man1/flapscan.1" ] || { echo "package lacks the manual page"; exit 1; }
[ -f "$work/root/usr/lib/systemd/system/flapscan-metrics.service" ] || { echo "package lacks the metrics service"; exit 1; }
echo "installed flapscan --version: $version"
