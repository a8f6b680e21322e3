#!/usr/bin/env bash
# Builds flapscan with its tests and benchmarks (installing what is missing) and
# runs every test with CTest; display tests get a private Xvfb from CTest.
#   test.sh              the normal build, in build/test
#   test.sh --sanitize   also the suite under AddressSanitizer and
#                        UndefinedBehaviorSanitizer, and ThreadSanitizer
# Every build here treats a compiler warning as an error, so none comes back.
# Under CI (CI=true) the Release build of run.sh, with the tests, is built
# that way too (in build/release-ci): some warnings appear only at -O3.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/deps.sh" test
jobs=$(nproc)

run_suite() {  # run_suite BUILDDIR [cmake args...]
    local dir=$1; shift
    cmake -S "$top" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DFLAPSCAN_BENCH=ON \
        -DFLAPSCAN_WERROR=ON "$@" >/dev/null
    cmake --build "$dir" -j "$jobs"
    ctest --test-dir "$dir" --output-on-failure -j "$jobs"
}

if [ "${CI:-}" = true ]; then
    cmake -S "$top" -B "$top/build/release-ci" -DCMAKE_BUILD_TYPE=Release -DFLAPSCAN_BENCH=ON \
        -DFLAPSCAN_WERROR=ON >/dev/null
    cmake --build "$top/build/release-ci" -j "$jobs"
fi
run_suite "$top/build/test"
if [ "${1:-}" = "--sanitize" ]; then
    ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
        run_suite "$top/build/asan" -DFLAPSCAN_SANITIZE=address,undefined -DFLAPSCAN_BENCH=OFF
    TSAN_OPTIONS=halt_on_error=1 \
        run_suite "$top/build/tsan" -DFLAPSCAN_SANITIZE=thread -DFLAPSCAN_BENCH=OFF
fi
