// flapscan: finds processes that restart frequently.
// To understand everything else, start reading main(): it is the start-up list.
#include <X11/Xlib.h>

#include <cstdio>

#include "app/input.h"
#include "app/layout.h"
#include "app/options.h"
#include "app/window.h"
#include "telemetry/worker.h"
#include "toolkit/frame.h"
#include "watch/view_refresh.h"
#include "watch/watch_run.h"

namespace {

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
    // 1. Before any other X call: the sampling worker may share the connection.
    XInitThreads();

    // 2. Common options; help, version and the theme list end here.
    AppOptions& options = appOptions();
    switch (parseCommonOptions(argc, argv, "flapscan", "1.0.0",
                               "app options: none (GUI app; common options above)", {},
                               {"process_count", "procs_running"}, options)) {
    case ParseServed: return 0;
    case ParseError: return 2;
    default: break;
    }

    // 3. The display.
    AppHandles& app = appHandles();
    app.display = XOpenDisplay(nullptr);
    if (!app.display) {
        std::fputs("flapscan: cannot open display\n", stderr);
        return 1;
    }

    // 4-5. The window, not yet mapped.
    createMainWindow(app, options);

    // 6. CSV log and screenshot worker, only when asked for (may exit 2).
    if (!options.loggingPath.empty() || !options.screenshotPath.empty()) {
        telemetryStartup(app.display, app.window, options);
    }

    // 7. Title, input, close protocol; map.
    mapMainWindow(app);

    // 8. The shared graphics context, the styles and the eight widgets.
    app.gc = DefaultGC(app.display, app.screen);
    WatchRun& run = watchRun();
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
