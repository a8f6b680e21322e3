// flapscan: finds processes that restart frequently.
// To understand everything else, start reading main(): it is the start-up list.
#include <X11/Xlib.h>

#include <cstdio>

#include "app/options.h"
#include "app/window.h"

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

    // 7. Title, input, close protocol; map.
    mapMainWindow(app);

    // 8. The shared graphics context.
    app.gc = DefaultGC(app.display, app.screen);

    runEventLoop(app, EventHandlers{});

    XCloseDisplay(app.display);
    return 0;
}
