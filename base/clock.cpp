/*
 * Reads POSIX clocks with clock_gettime and joins their seconds and nanoseconds into a single
 * number.
 */
#include "base/clock.h"

#include <pthread.h>

double clockSeconds(clockid_t clock) {
    timespec now{};
    if (clock_gettime(clock, &now) != 0) return 0;
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

std::int64_t monotonicNanoseconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    // Widening tv_sec before multiplying keeps the product in 64 bits: 2 s and 5 ns give
    // 2000000005.
    return std::int64_t{now.tv_sec} * 1000000000 + now.tv_nsec;
}

std::optional<double> threadCpuSeconds(std::thread& thread) {
    clockid_t clock;
    timespec used{};
    if (!thread.joinable() || pthread_getcpuclockid(thread.native_handle(), &clock) != 0 ||
        clock_gettime(clock, &used) != 0)
        return std::nullopt;
    return static_cast<double>(used.tv_sec) + static_cast<double>(used.tv_nsec) * 1e-9;
}
