#!/usr/bin/env bash
# Installs the Debian packages a task needs, only those that are missing.
#   deps.sh run    build and start the program
#   deps.sh test   build and run the test suite and the benchmarks
set -euo pipefail

run_pkgs=(g++ cmake make libx11-dev xvfb xfonts-base)
test_pkgs=("${run_pkgs[@]}" x11-utils xdotool libgtest-dev libgmock-dev libbenchmark-dev
           libpng-dev zlib1g-dev clang groff-base dpkg-dev file prometheus
           prometheus-node-exporter lintian supervisor runit python3 tini curl iproute2
           daemontools s6 nodejs openbox)

case ${1:-run} in
run) want=("${run_pkgs[@]}") ;;
test) want=("${test_pkgs[@]}") ;;
*) echo "usage: $0 run|test" >&2; exit 2 ;;
esac

missing=()
for p in "${want[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$p")
    fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "installing: ${missing[*]}"
sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -qq
"${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
