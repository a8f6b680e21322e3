// The telemetry start-up and the sampling worker, the program's only
// background thread: "sample" rows for the CSV log at a fixed interval, the
// screenshot after the window has settled, and the end of the process on
// SIGINT or SIGTERM. main calls telemetryStartup and closeSharedDisplay.
#pragma once

#include <X11/Xlib.h>
#include <pthread.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/options.h"

constexpr double SettleSeconds = 2.0;  // from the worker's start to the screenshot

/* Start-up and shutdown, called by main */
// Run after the window is created and before it is mapped, only when the
// logging or the screenshot path is set. Creates the wake pipe, opens the
// event log (on failure prints "error: <text>" and exits with status 2),
// registers the log's close at exit, installs the SIGTERM and SIGINT handlers
// and starts the detached worker, which reads options until the process ends
// (appOptions() is never destroyed). The worker ends the process itself, with
// _exit after the log's "shutdown" row: 0 after a stop signal or a written
// screenshot, 1 when the capture failed.
void telemetryStartup(Display* display, Window window, const AppOptions& options);
// main's XCloseDisplay. Waits for a capture in progress (which then ends the
// process itself); afterwards the worker never touches the display again.
void closeSharedDisplay(Display* display);

/* Sharing the display connection between main and the worker */
// XCloseDisplay frees the lock that a thread waiting in XLockDisplay sleeps
// on, so the display lock cannot tell the worker the display is gone: this
// mutex decides. Trivially destructible, so it outlives static destructors.
struct SharedDisplay {
    pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
    bool closed = false;
};
// False once the display was closed; true with the right to use the display
// (still bracketed by XLockDisplay) until releaseSharedDisplay.
bool acquireSharedDisplay(SharedDisplay& shared);
void releaseSharedDisplay(SharedDisplay& shared);
void closeSharedDisplay(SharedDisplay& shared, Display* display);

/* Metrics */
// process_count (entries of procRoot whose name starts with a digit) and
// procs_running (from procRoot/stat), as decimal text; 0 for what cannot be read.
std::vector<std::string> sampleMetrics(const std::string& procRoot = "/proc");
// The value of a "procs_running %ld" line (scanf rules); none otherwise.
std::optional<long> parseProcsRunning(const char* line);

/* Schedule */
struct WorkerSchedule {
    bool logging = false;
    bool screenshot = false;
    double interval = 5.0;      // seconds between samples, > 0
    double nextSampleAt = 0.0;  // seconds since the worker's start
};
struct WorkerStep {
    bool screenshot = false;  // take it now (and end the process)
    bool sample = false;      // write a "sample" row now
    double wait = 0.0;        // then wait this long (nothing when not positive)
};
// What the worker does at elapsed time t: the screenshot when due (before a
// sample due at the same moment), else a due sample, moving nextSampleAt one
// interval on (from t when a whole interval or more behind), then the wait
// until the next deadline. With neither output left the wait is very long.
WorkerStep planStep(WorkerSchedule& schedule, double t);
// Monotonic nanoseconds as seconds, truncated to whole milliseconds.
double elapsedSeconds(int64_t nanoseconds);
// Waits up to seconds for fd (may be -1) to become readable, resuming after
// signal interruptions.
void waitForWake(int fd, double seconds);
