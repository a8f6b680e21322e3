// The program's one clock reader: seconds of a POSIX clock as a double.
#pragma once

#include <time.h>

#include <cstdint>
#include <optional>
#include <thread>

// clock in seconds; 0 when it cannot be read.
double clockSeconds(clockid_t clock);
// CLOCK_MONOTONIC in seconds: every deadline and interval of the watch.
inline double monotonicSeconds() { return clockSeconds(CLOCK_MONOTONIC); }
// CLOCK_REALTIME in seconds since the Unix epoch: the times users read.
inline double wallSeconds() { return clockSeconds(CLOCK_REALTIME); }
// CLOCK_MONOTONIC in whole nanoseconds.
std::int64_t monotonicNanoseconds();
// The CPU time thread has used, in seconds; nullopt when it is not running.
std::optional<double> threadCpuSeconds(std::thread& thread);
