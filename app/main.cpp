// flapscan: finds processes that restart frequently.
// To understand everything else, start reading main(): it is the start-up list.
#include <X11/Xlib.h>
#include <fcntl.h>

#include <csignal>
#include <cstdio>

#include "app/app_options.h"
#include "app/headless.h"
#include "app/input.h"
#include "app/layout.h"
#include "app/metrics_export.h"
#include "app/options.h"
#include "app/restart_events.h"
#include "app/window.h"
#include "telemetry/capture.h"
#include "telemetry/shared_display.h"
#include "telemetry/worker.h"
#include "toolkit/frame.h"
#include "toolkit/x_errors.h"
#include "watch/proc_visibility.h"
#include "watch/view_refresh.h"
#include "watch/watch_run.h"

namespace {

// A closed standard descriptor would be handed to the next open, the X
// connection's socket for one, and console lines would go into it.
void openMissingStandardDescriptors() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) != -1) continue;
        // The lowest free descriptor is fd itself: the ones below are open.
        open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    }
}

// The one watch run; never destroyed, like every long-lived record here.
WatchRun& watchRun() {
    static WatchRun* run = new WatchRun;
    return *run;
}

// The watch run shows its state in the window's widgets.
void connectWatchToWindow(WatchRun& run) {
    static WatchWidgets* view = new WatchWidgets;
    WindowWidgets& w = windowWidgets();
    *view = {w.statusLabel, w.summaryLabel, w.chart, w.table, redrawAll};
    run.view.showState = [](WatchRun& r) { showState(r, *view); };
    run.view.showStopped = [](WatchRun& r) { showStopped(r, *view); };
}

}  // namespace

int main(int argc, char** argv) {
    openMissingStandardDescriptors();
    // 0. Errors writing to standard output (a pipe whose reader has gone, as
    // in "| head -1") are ignored, never fatal: they must not cost a shutdown
    // row or a screenshot.
    std::signal(SIGPIPE, SIG_IGN);

    // 1. Before any other X call: the sampling worker may share the connection.
    XInitThreads();
    installXErrorHandler();

    // 2. Common and app options; help, version, the theme list and every
    // usage error end here.
    AppOptions& options = appOptions();
    WatchOptions& watch = watchOptions();
    switch (parseOptions(argc, argv, FLAPSCAN_VERSION, options, watch)) {
    case ParseServed: return 0;
    case ParseError: return 2;
    default: break;
    }
    WatchRun& run = watchRun();
    if (!watch.metricsPath.empty()) connectMetricsFile(run, watch.metricsPath, FLAPSCAN_VERSION);
    if (!watch.eventsPath.empty()) {
        std::string error;
        if (!connectEventsFile(run, watch.eventsPath, error)) {
            std::fprintf(stderr, "error: %s\n", consoleSafeName(error).c_str());
            return 2;
        }
    }
    // A table that hides processes would be watched in part without a word.
    std::fputs(procVisibilityNotice(procVisibility(run.procRoot), run.procRoot).c_str(), stdout);

    // 2a. Without a window: the console watch, to its end.
    if (watch.noWindow) return watchWithoutWindow(run, options, watch);

    // 3. The display.
    AppHandles& app = appHandles();
    app.display = XOpenDisplay(nullptr);
    if (!app.display) {
        std::fputs("flapscan: cannot open display\n", stderr);
        return 1;
    }

    // 4-5. The window, not yet mapped.
    createMainWindow(app, options);

    // 6. CSV log and screenshot worker, only when asked for.
    if (!options.loggingPath.empty() || !options.screenshotPath.empty()) {
        setWindowCopy(completeBackBuffer);  // for a window larger than the screen
        TelemetryStart started = telemetryStartup(app.display, app.window, options);
        if (!started.ok) {
            // The text may quote the log's first line: bytes from the file.
            std::fprintf(stderr, "error: %s\n", consoleSafeName(started.error).c_str());
            return started.status;
        }
    }

    // 7. Title, input, close protocol; map.
    mapMainWindow(app);

    // 8. The shared graphics context, the styles and the eight widgets.
    app.gc = DefaultGC(app.display, app.screen);
    setupLayout(app, {[&run] { run.startLive(); }, [&run] { run.stop(); },
                      [&run] { run.runExample(); }});
    connectWatchToWindow(run);

    // 9. The live watch: start line, first snapshot.
    run.startLive();

    EventHandlers handlers;
    handlers.wakeFd = [&run] { return run.wakeFd(); };
    handlers.secondsUntilDue = [&run](double now) { return run.secondsUntilDue(now); };
    handlers.service = [&run](double now) { run.service(now); };
    handlers.input = [](XEvent& event) { return dispatchInput(event, windowWidgets()); };
    handlers.expose = [&app](const XExposeEvent& e) {
        if (repaintExposed(app.display, app.window, e.x, e.y, e.width, e.height)) return true;
        // The server cleared this area when it was exposed, but a soft box
        // drawn just then may have blended over what covered it; clear it
        // again so the full redraw that follows blends over the background.
        XClearArea(app.display, app.window, e.x, e.y, static_cast<unsigned>(e.width),
                   static_cast<unsigned>(e.height), False);
        return false;
    };
    handlers.redraw = redrawAll;
    handlers.copyReported = [](const XEvent& e) {
        if (e.type == GraphicsExpose) {
            backBufferCopyReported(e.xgraphicsexpose.drawable, true, e.xgraphicsexpose.count == 0);
        } else {
            backBufferCopyReported(e.xnoexpose.drawable, false, true);
        }
    };
    runEventLoop(app, handlers);

    // Shutdown: the worker never uses the display after this.
    closeSharedDisplay(app.display);
    releaseStyles();
    return 0;
}
