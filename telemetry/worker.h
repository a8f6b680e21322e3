// The telemetry start-up and the sampling worker, the program's only
// background thread: "sample" rows for the CSV log at a fixed interval, the
// screenshot after the window has settled, and the end of the process on a
// stop signal. main calls telemetryStartup and closeSharedDisplay.
#pragma once

#include <X11/Xlib.h>

#include <cstdint>
#include <string>


/* What the worker is handed */
// Its own copy of the few settings it needs, so it never reads a record that
// belongs to someone else.
struct TelemetrySettings {
    std::string loggingPath;       // empty: no CSV log
    std::string screenshotPath;    // empty: no screenshot
    double intervalSeconds = 5.0;  // between "sample" rows, > 0
    bool announceScreenshot = true;  // "screenshot written to PATH" on stderr
    double screenshotAfterSeconds = 0; // from the worker's start; 0: SettleSeconds
};

constexpr double SettleSeconds = 2.0;  // from the worker's start to the screenshot, unless told

/* Start-up, called by main */
// ok, or the error text (printed by main as "error: <text>") and the exit
// status main ends with.
struct TelemetryStart {
    bool ok = true;
    std::string error;
    int status = 0;
};
// Run after the window is created and before it is mapped (display may be
// null when there is no window: the worker uses it only for the screenshot),
// only when the logging or the screenshot path is set. Opens the event log
// (failing with status 2), registers the log's close at exit, installs the
// stop handlers and starts the detached worker (failing with status 1) with a
// copy of settings.
// The worker never ends the process: a stop signal only ends its sampling,
// and after the screenshot it asks for a stop (requestStop) with status 0,
// or 1 when the capture failed; the caller then ends the run and exits, and
// the exit hook writes the log's "shutdown" row.
TelemetryStart telemetryStartup(Display* display, Window window, const TelemetrySettings& settings);

/* Schedule */
struct WorkerSchedule {
    bool logging = false;
    bool screenshot = false;
    double interval = 5.0;      // seconds between samples, > 0
    double nextSampleAt = 0.0;  // seconds since the worker's start
    double screenshotAt = SettleSeconds; // seconds since the worker's start
};
struct WorkerStep {
    bool screenshot = false;  // take it now (and then stop)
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
