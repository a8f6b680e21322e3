// flapscan: finds processes that restart frequently.
// To understand everything else, start reading main(): it is the start-up list.
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <optional>
#include <cstdio>
#include <string>

#include "app/app_options.h"
#include "app/console.h"
#include "app/headless.h"
#include "app/input.h"
#include "app/layout.h"
#include "app/metrics_export.h"
#include "app/options.h"
#include "app/startup_text.h"
#include "app/restart_events.h"
#include "app/window.h"
#include "telemetry/capture.h"
#include "telemetry/shared_display.h"
#include "telemetry/stop_signal.h"
#include "telemetry/worker.h"
#include "toolkit/frame.h"
#include "toolkit/x_errors.h"
#include "proc/proc_visibility.h"
#include "app/view_refresh.h"
#include "base/safe_text.h"
#include "app/view_table.h"
#include "run/watch_run.h"
#include "widgets/graph.h"
#include "widgets/list_view.h"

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
    static WatchRun* run = new WatchRun("/proc", standardConsole().sink());
    return *run;
}

// Set while the user froze the chart and the table; a button's new watch,
// stop or example thaws them, as the user asked for a new picture.
bool& pictureFrozen() {
    static bool frozen = false;
    return frozen;
}

// The watch run shows its state in the window's widgets.
void connectWatchToWindow(WatchRun& run) {
    static WatchWidgets* view = new WatchWidgets;
    WindowWidgets& w = windowWidgets();
    *view = {w.statusLabel, w.summaryLabel, w.chart, w.table, redrawAll, &pictureFrozen()};
    // Frozen, the picture stays as it was; resumed, it shows the watch as
    // it is now, the snapshots counted meanwhile included.
    w.toggleFreeze = [&run] {
        pictureFrozen() = !pictureFrozen();
        showState(run, *view);
    };
    run.view.showState.add([](WatchRun& r) { showState(r, *view); });
    run.view.showStopped.add([](WatchRun& r) { showStopped(r, *view); });
    // Names and sources are process-controlled bytes: no control byte is drawn.
    w.showSeries = [&run](const std::string& command) { showChosenSeries(run, *view, command); };
    w.detailsOf = [&run](const std::string& command) {
        return safeText(run.detailsLineOf(command));
    };
    // A header click or the filter reorders the rows and the legend at once.
    auto reorder = [&run] {
        reorderView(run, *view);
        if (windowWidgets().table) windowWidgets().table->ensureSelectedVisible();
    };
    if (w.table) w.table->onSort = w.table->onFilter = reorder;
}

// q and Escape end the program as closing the window does, except while
// the table's filter is typed (q is a letter of it) or shown (Escape
// clears it first).
bool isQuitKey(const XKeyEvent& key) {
    KeySym keysym = XLookupKeysym(const_cast<XKeyEvent*>(&key), 0);
    const ListView* table = windowWidgets().table;
    if (table && table->filterEditing) return false;
    if (keysym == XK_Escape && table && table->filterShown()) return false;
    return keysym == XK_q || keysym == XK_Escape;
}

// Closing the window, q, Escape, a stop signal or the screenshot taken: a
// live watch ends as Stop ends it, with the ranked summary and the stop line,
// before the exit. Returns the exit status (the screenshot's, else 0); after
// a signal of a run without the logging worker the process ends by that
// signal, as it did before the summary.
int endWindowRun(WatchRun& run, bool telemetry) {
    run.view = {};  // nothing more is drawn
    run.stop();
    endConsole(standardConsole(), STDERR_FILENO);
    int signal = stopRequested() ? stopSignal() : 0;
    // Waits for a screenshot being written, so its status is final after it.
    closeSharedDisplay(appHandles().display);
    releaseStyles();
    if (signal != 0 && !telemetry) {
        std::signal(signal, SIG_DFL);
        std::raise(signal);
    }
    return stopExitStatus();
}

// --verbose: what the looker does, on standard error after the first
// snapshot of each watch, then its counters once a minute.
void reportLookerWhenVerbose(WatchRun& run) {
    run.view.snapshotTaken.add([](WatchRun& r) {
        std::int32_t n = r.snapshotCount();
        const ProcessLooker* looker = r.looker();
        std::string line;
        if (n == 1) {
            LookerStats stats = looker ? looker->stats() : LookerStats{};
            line = lookerStateLine(looker ? &stats : nullptr, looker && looker->usingConnector(),
                                   r.procRoot);
            if (looker && !looker->connectorUnusedBecause().empty())
                line += connectorUnusedLine(looker->connectorUnusedBecause());
            if (looker && !looker->usingConnector()) line += followerStateLine(r.follower().stats());
        } else if (looker && n % 60 == 1) {
            line = lookerStatsLine(looker->stats(), n);
            if (r.follower().isOpen()) line += followerStatsLine(r.follower().stats());
        }
        std::fputs(line.c_str(), stderr);
    });
}

}  // namespace

int main(int argc, char** argv) {
    openMissingStandardDescriptors();
    // A stalled reader of standard error (--verbose, the error lines) must
    // not hold up the watch, as the console's queue keeps it from stdout.
    neverBlockOn(STDERR_FILENO);
    // 0. Errors writing to standard output (a pipe whose reader has gone, as
    // in "| head -1") are ignored, never fatal: they must not cost a shutdown
    // row or a screenshot.
    std::signal(SIGPIPE, SIG_IGN);

    // 1. Before any other X call: the sampling worker may share the connection.
    XInitThreads();
    installXErrorHandler();

    // 2. Common and app options; help, version, the theme list and every
    // usage error end here, with the usage text.
    AppOptions& options = appOptions();
    WatchOptions& watch = watchOptions();
    switch (parseOptions(argc, argv, FLAPSCAN_VERSION, options, watch)) {
    case ParseServed: return 0;
    case ParseError: return 2;
    default: break;
    }
    // The output files on disk, before anything starts: one error line and
    // no usage, as it is the machine's state and not a usage mistake.
    if (int status = checkOutputPaths(options, watch)) return status;
    if (options.verbosity > 0) std::fputs(ignoredArgumentsLine(watch.ignoredArgs).c_str(), stderr);
    WatchRun& run = watchRun();
    run.literalCount = watch.literalCount;
    run.stateRule.quietSeconds = watch.calmAfterSeconds;
    if (!watch.metricsPath.empty()) connectMetricsFile(run, watch.metricsPath, FLAPSCAN_VERSION);
    if (!watch.eventsPath.empty()) {
        std::string error;
        if (!connectEventsFile(run, watch.eventsPath, error)) {
            std::fprintf(stderr, "error: %s\n", safeText(error).c_str());
            return 2;
        }
    }
    if (options.verbosity > 0) reportLookerWhenVerbose(run);
    // --sort: the summary's order, and the table's at start.
    std::optional<TableOrder> order = sortOrderOf(watch.sortKey);
    if (order) run.summaryOrder = [o = *order](const WatchRun& r) { return orderedRows(r, o); };
    // A table that hides processes would be watched in part without a word.
    ProcVisibility visibility = procVisibility(run.procRoot);
    standardConsole().print(procVisibilityNotice(visibility, run.procRoot));
    // What the looks between the snapshots cannot use, and what that costs.
    if (visibility != ProcVisibility::NoProcesses)
        standardConsole().print(lookerLimitsNotice(lookerLimits(run.procRoot), run.procRoot));

    // 2a. Without a window: the console watch, to its end.
    if (watch.noWindow) {
        run.stopHint = consoleStopHint(watch.durationSeconds);  // there is no Stop button
        return watchWithoutWindow(run, options, watch);
    }

    // 3. The display.
    AppHandles& app = appHandles();
    app.display = XOpenDisplay(nullptr);
    if (!app.display) {
        const char* tried = XDisplayName(nullptr);  // DISPLAY's value, or empty
        std::fputs(displayFailureText(tried ? tried : "").c_str(), stderr);
        return 1;
    }

    // 4-5. The window, not yet mapped.
    createMainWindow(app, options);

    // 6. CSV log and screenshot worker, only when asked for. A stop signal is
    // served by the event loop, which prints the summary first.
    installStopHandlers();
    const bool telemetry = !options.loggingPath.empty() || !options.screenshotPath.empty();
    if (telemetry) {
        setWindowCopy(completeBackBuffer);  // for a window larger than the screen
        TelemetrySettings settings = telemetrySettings(options);
        settings.screenshotAfterSeconds = watch.screenshotAfterSeconds;
        TelemetryStart started = telemetryStartup(app.display, app.window, settings);
        if (!started.ok) {
            // The text may quote the log's first line: bytes from the file.
            std::fprintf(stderr, "error: %s\n", safeText(started.error).c_str());
            return started.status;
        }
    }

    // 7. Title, input, close protocol; map.
    mapMainWindow(app, options.fullscreen);

    // 8. The shared graphics context, the styles and the nine widgets.
    app.gc = DefaultGC(app.display, app.screen);
    setupLayout(app, {[&run] { pictureFrozen() = false; run.startLive(); },
                      // The stop's picture is the watch's last, not the frozen one.
                      [&run] {
                          if (pictureFrozen()) windowWidgets().toggleFreeze();
                          run.stop();
                      },
                      [&run] { pictureFrozen() = false; run.runExample(); }});
    connectWatchToWindow(run);
    if (order && windowWidgets().table) setTableOrder(*windowWidgets().table, *order);

    // 9. The live watch: start line, first snapshot.
    run.startLive();

    EventHandlers handlers;
    handlers.secondsUntilDue = [&run](double now) { return run.secondsUntilDue(now); };
    handlers.service = [&run](double now) { run.service(now); };
    handlers.input = [](XEvent& event) {
        WindowWidgets& w = windowWidgets();
        bool redraw = dispatchInput(event, w);
        // A pointer that only moved changes the crosshair, not the frame.
        if (redraw && event.type == MotionNotify && w.chart && !w.chart->dragging &&
            !(w.table && w.table->draggingThumb)) {
            redrawHover();
            return false;
        }
        return redraw;
    };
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
    handlers.resized = [&app](int width, int height) {
        applyLayout(width, height);
        // What the old layout drew where nothing is now must go.
        XClearWindow(app.display, app.window);
        redrawAll();
    };
    handlers.stopFd = stopWakeFd();
    handlers.stopRequested = [] { return stopRequested(); };
    handlers.quitKey = isQuitKey;
    runEventLoop(app, handlers);

    // Shutdown: the worker never uses the display after this.
    return endWindowRun(run, telemetry);
}
