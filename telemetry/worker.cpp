#include "telemetry/worker.h"

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>

#include "base/clock.h"
#include "telemetry/capture.h"
#include "telemetry/event_log.h"
#include "telemetry/png.h"
#include "proc/proc_metrics.h"
#include "telemetry/shared_display.h"
#include "telemetry/stop_signal.h"

namespace {

/* Process-wide state the worker touches */
// Nothing here has a destructor that could run under the worker: objects
// made with new and never deleted.
EventLog& sharedLog() {
    static EventLog* log = new EventLog;
    return *log;
}

// A run with neither output left only waits for the stop signal.
constexpr double IdleWaitSeconds = 1e9;

struct WorkerArgs {
    Display* display;
    Window window;
    TelemetrySettings settings;
};

void closeLogAtExit() { sharedLog().close(); }

void takeSample() {
    EventLog& log = sharedLog();
    std::lock_guard<std::mutex> hold(log.mutex);
    log.writeRow(sampleMetrics(), "sample");
}

// 0 after a written screenshot, 1 after a failed one, with its message.
int captureToFile(const WorkerArgs& args, SharedDisplay& shared) {
    const std::string& path = args.settings.screenshotPath;
    std::string error;
    CapturedImage image;
    XLockDisplay(args.display);
    bool ok = captureWindowImage(args.display, args.window, 0, 0, image, error);
    XUnlockDisplay(args.display);
    // Written with the display unlocked, so a pipe that takes its time never
    // freezes the window; a stop signal or the window's close gives it up.
    // Still holding the shared display: main cannot close it and exit with
    // its own status before this status is final.
    ok = ok && writePng(path, image.width, image.height, image.rgb.data(), error,
                        {stopWakeFd(), shared.closingRead});
    if (!ok) {
        std::fprintf(stderr, "error: %s\n", error.c_str());
        return 1;
    }
    if (args.settings.announceScreenshot) std::fprintf(stderr, "screenshot written to %s\n", path.c_str());
    return 0;
}

// Asks main to end the run with the screenshot's status (main prints the
// summary and closes the outputs on the way out), unless main has closed the
// display already; then there is nothing to capture.
void takeScreenshot(const WorkerArgs& args) {
    SharedDisplay& shared = processDisplay();
    if (!acquireSharedDisplay(shared)) return;
    const int status = captureToFile(args, shared);
    // Set while the display is still held: main, closing it, reads the
    // status only after this.
    requestStop(status);
    releaseSharedDisplay(shared);
}

void runWorker(const WorkerArgs& args) {
    const TelemetrySettings& settings = args.settings;
    int64_t start = monotonicNanoseconds();
    WorkerSchedule schedule{!settings.loggingPath.empty(), !settings.screenshotPath.empty(),
                            settings.intervalSeconds};
    if (settings.screenshotAfterSeconds > 0) schedule.screenshotAt = settings.screenshotAfterSeconds;
    if (schedule.logging) {
        takeSample();
        schedule.nextSampleAt = schedule.interval;
    }
    while (!stopRequested()) {
        WorkerStep step = planStep(schedule, elapsedSeconds(monotonicNanoseconds() - start));
        if (step.screenshot) {
            takeScreenshot(args);
            schedule.screenshot = false;
            continue;
        }
        if (step.sample) takeSample();
        if (step.wait > 0) waitForWake(stopWakeFd(), step.wait);
    }
}

void* workerThread(void* arg) {
    auto* args = static_cast<WorkerArgs*>(arg);
    runWorker(*args);
    delete args;
    return nullptr;
}

// 0, or the error number of pthread_create.
int startWorker(const WorkerArgs& start) {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    auto* args = new WorkerArgs(start);  // the thread reads it until the process ends
    int failed = pthread_create(&thread, &attr, workerThread, args);
    pthread_attr_destroy(&attr);
    if (failed) delete args;
    return failed;
}

}  // namespace

TelemetryStart telemetryStartup(Display* display, Window window, const TelemetrySettings& settings) {
    if (!settings.loggingPath.empty()) {
        std::string error;
        if (!sharedLog().open(settings.loggingPath, "flapscan", ProcMetricNames, error)) {
            return {false, error, 2};
        }
        std::atexit(closeLogAtExit);
    }
    installStopHandlers();
    prepareClosingWake(processDisplay());
    if (int failed = startWorker({display, window, settings})) {
        return {false, std::string("cannot start the sampling worker: ") + std::strerror(failed), 1};
    }
    return {};
}

WorkerStep planStep(WorkerSchedule& s, double t) {
    WorkerStep step;
    if (s.screenshot && t >= s.screenshotAt) {
        step.screenshot = true;
        return step;
    }
    if (s.logging && t >= s.nextSampleAt) {
        step.sample = true;
        s.nextSampleAt += s.interval;
        if (t >= s.nextSampleAt) s.nextSampleAt = t + s.interval;
    }
    if (s.logging && s.screenshot) step.wait = std::min(s.nextSampleAt, s.screenshotAt) - t;
    else if (s.screenshot) step.wait = s.screenshotAt - t;
    else if (s.logging) step.wait = s.nextSampleAt - t;
    else step.wait = IdleWaitSeconds;
    return step;
}

double elapsedSeconds(int64_t nanoseconds) { return double(nanoseconds / 1000000) / 1000.0; }
