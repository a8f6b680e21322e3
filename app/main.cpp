// flapscan: finds processes that restart frequently.
// To understand everything else, start reading main().
#include <X11/Xlib.h>

#include <cstdio>

#include "app/options.h"

int main(int argc, char** argv) {
    // Before any other X call: the sampling worker may share the connection.
    XInitThreads();

    AppOptions& options = appOptions();
    switch (parseCommonOptions(argc, argv, "flapscan", "1.0.0",
                               "app options: none (GUI app; common options above)", {},
                               {"process_count", "procs_running"}, options)) {
    case ParseServed: return 0;
    case ParseError: return 2;
    default: break;
    }

    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fputs("flapscan: cannot open display\n", stderr);
        return 1;
    }
    XCloseDisplay(display);
    return 0;
}
