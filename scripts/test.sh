#!/usr/bin/env bash
# Builds flapscan with its tests and benchmarks (installing what is missing) and
# runs every test with CTest; display tests get a private Xvfb from CTest.
#   test.sh              the normal build, in build/test
#   test.sh --sanitize   also the suite under AddressSanitizer and
#                        UndefinedBehaviorSanitizer, and ThreadSanitizer
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/deps.sh" test
jobs=$(nproc)

run_suite() {  # run_suite BUILDDIR [cmake args...]
    local dir=$1; shift
    cmake -S "$top" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DFLAPSCAN_BENCH=ON "$@" >/dev/null
    cmake --build "$dir" -j "$jobs"
    ctest --test-dir "$dir" --output-on-failure -j "$jobs"
}

run_suite "$top/build/test"
if [ "${1:-}" = "--sanitize" ]; then
    ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1 \
        run_suite "$top/build/asan" -DFLAPSCAN_SANITIZE=address,undefined -DFLAPSCAN_BENCH=OFF
    TSAN_OPTIONS=halt_on_error=1 \
        run_suite "$top/build/tsan" -DFLAPSCAN_SANITIZE=thread -DFLAPSCAN_BENCH=OFF
fi
