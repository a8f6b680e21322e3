#include "app/window.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <unistd.h>
#include <sys/select.h>
#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "base/clock.h"
#include "app/layout.h"
#include "app/options.h"
#include "toolkit/colour.h"

AppHandles& appHandles() {
    static AppHandles* handles = new AppHandles;  // read by the worker until exit
    return *handles;
}

WindowPlacement windowPlacement(const AppOptions& options, int screenWidth, int screenHeight) {
    if (options.fullscreen) {
        return {0, 0, static_cast<unsigned>(screenWidth - 2), static_cast<unsigned>(screenHeight - 2)};
    }
    int width = options.width ? options.width : DefaultWidth;
    int height = options.height ? options.height : DefaultHeight;
    return {20, 20, static_cast<unsigned>(width), static_cast<unsigned>(height)};
}

namespace {

unsigned long backgroundPixel(Display* display, int screen, const Theme* theme) {
    if (!theme) return WhitePixel(display, screen);
    // Unlike the styles' colours, the background asks for the full 16-bit value.
    XColor colour =
        colourRequest(colourOf(theme->colours[SlotBackground]), ChannelWidth::BothBytes);
    if (!XAllocColor(display, DefaultColormap(display, screen), &colour)) {
        return WhitePixel(display, screen);
    }
    return colour.pixel;
}

}  // namespace

void createMainWindow(AppHandles& handles, const AppOptions& options) {
    Display* display = handles.display;
    handles.screen = DefaultScreen(display);
    unsigned long background = backgroundPixel(display, handles.screen, options.theme);
    WindowPlacement place = windowPlacement(options, DisplayWidth(display, handles.screen),
                                            DisplayHeight(display, handles.screen));
    handles.window = XCreateSimpleWindow(display, RootWindow(display, handles.screen), place.x,
                                         place.y, place.width, place.height, 1,
                                         BlackPixel(display, handles.screen), background);
}

namespace {

// What desktops and tools read first: the title as UTF-8 (_NET_WM_NAME),
// the pid with the machine it runs on (so "xdotool search --pid" and a
// window manager's kill find it), and for --fullscreen the state a window
// manager shows without its frame. Set before the map, where a window
// manager takes the initial state from; without one they change nothing.
void setDesktopHints(Display* display, Window window, bool fullscreen) {
    Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    XChangeProperty(display, window, XInternAtom(display, "_NET_WM_NAME", False), utf8, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(WindowTitle), static_cast<int>(std::strlen(WindowTitle)));
    char host[256] = {};
    if (gethostname(host, sizeof host - 1) == 0) {
        char* name = host;
        XTextProperty machine;
        if (XStringListToTextProperty(&name, 1, &machine)) {
            XSetWMClientMachine(display, window, &machine);
            XFree(machine.value);
        }
    }
    long pid = static_cast<long>(getpid());
    XChangeProperty(display, window, XInternAtom(display, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&pid), 1);
    if (!fullscreen) return;
    Atom state = XInternAtom(display, "_NET_WM_STATE_FULLSCREEN", False);
    XChangeProperty(display, window, XInternAtom(display, "_NET_WM_STATE", False), XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&state), 1);
}

}  // namespace

void mapMainWindow(AppHandles& handles, bool fullscreen) {
    Display* display = handles.display;
    XStoreName(display, handles.window, WindowTitle);
    setDesktopHints(display, handles.window, fullscreen);
    // Desktops match the window to its desktop entry by its class.
    XClassHint* classHint = XAllocClassHint();
    if (classHint) {
        classHint->res_name = const_cast<char*>(WindowInstanceName);
        classHint->res_class = const_cast<char*>(WindowClassName);
        XSetClassHint(display, handles.window, classHint);
        XFree(classHint);
    }
    // Below this size the buttons would not fit.
    XSizeHints* sizeHints = XAllocSizeHints();
    if (sizeHints) {
        sizeHints->flags = PMinSize;
        sizeHints->min_width = MinLayoutWidth;
        sizeHints->min_height = MinLayoutHeight;
        XSetWMNormalHints(display, handles.window, sizeHints);
        XFree(sizeHints);
    }
    XSelectInput(display, handles.window, WindowEventMask);
    handles.protocolsAtom = XInternAtom(display, "WM_PROTOCOLS", False);
    handles.closeAtom = XInternAtom(display, "WM_DELETE_WINDOW", False);
    XSetWMProtocols(display, handles.window, &handles.closeAtom, 1);
    XMapWindow(display, handles.window);
}

namespace {

void serviceWatch(const EventHandlers& handlers) {
    if (handlers.service) handlers.service(monotonicSeconds());
}

// Sleeps until X input arrives, a stop signal comes or the watch is due; a
// signal or an error just ends the wait.
void waitForWork(Display* display, const EventHandlers& handlers) {
    int xFd = ConnectionNumber(display);
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(xFd, &readable);
    if (handlers.stopFd >= 0) FD_SET(handlers.stopFd, &readable);
    double seconds = handlers.secondsUntilDue ? handlers.secondsUntilDue(monotonicSeconds()) : 1.0;
    // Rounded up, so the wait never ends just short of the due time.
    long micros = static_cast<long>(std::ceil(std::clamp(seconds, 0.0, 1.0) * 1e6));
    timeval timeout{};
    timeout.tv_sec = static_cast<time_t>(micros / 1000000);
    timeout.tv_usec = static_cast<suseconds_t>(micros % 1000000);
    select(std::max(xFd, handlers.stopFd) + 1, &readable, nullptr, nullptr, &timeout);
}

// A motion event is followed by the ones the server queued behind it: keep
// only the latest position, so a fast pointer costs one redraw per batch
// instead of a backlog. Only motions that arrived before any other event are
// taken, so keys, buttons and exposures keep their order.
void compressMotion(Display* display, XEvent& event) {
    XEvent next;
    while (XEventsQueued(display, QueuedAfterReading) > 0) {
        XPeekEvent(display, &next);
        if (next.type != MotionNotify || next.xmotion.window != event.xmotion.window) return;
        XNextEvent(display, &event);
    }
}

bool stopped(const EventHandlers& handlers) {
    return handlers.stopRequested && handlers.stopRequested();
}

}  // namespace

bool isCloseRequest(const XClientMessageEvent& message, Atom protocols, Atom deleteWindow) {
    return message.message_type == protocols && message.format == 32 &&
           static_cast<Atom>(message.data.l[0]) == deleteWindow;
}

void runEventLoop(AppHandles& handles, const EventHandlers& handlers) {
    Display* display = handles.display;
    int width = 0, height = 0;
    XWindowAttributes attrs;
    if (XGetWindowAttributes(display, handles.window, &attrs)) {
        width = attrs.width;
        height = attrs.height;
    }
    for (;;) {
        if (stopped(handlers)) return;
        serviceWatch(handlers);
        if (XPending(display) == 0) {
            waitForWork(display, handlers);
            continue;
        }
        XEvent event;
        XNextEvent(display, &event);
        switch (event.type) {
        case KeyPress:
            if (handlers.quitKey && handlers.quitKey(event.xkey)) return;
            if (handlers.input && handlers.input(event) && handlers.redraw) handlers.redraw();
            break;
        case MotionNotify:
            compressMotion(display, event);
            [[fallthrough]];
        case ButtonPress:
        case ButtonRelease:
            if (handlers.input && handlers.input(event) && handlers.redraw) handlers.redraw();
            break;
        case Expose:
            if ((!handlers.expose || !handlers.expose(event.xexpose)) && handlers.redraw) {
                handlers.redraw();
            }
            break;
        case GraphicsExpose:
        case NoExpose:
            // Reports on the back-buffer copies: a covered part makes the copy
            // stale, and an exposure while a copy is unreported is not served
            // from it.
            if (handlers.copyReported) handlers.copyReported(event);
            break;
        case ClientMessage:
            if (isCloseRequest(event.xclient, handles.protocolsAtom, handles.closeAtom)) return;
            break;
        case ConfigureNotify:
            if (event.xconfigure.width != width || event.xconfigure.height != height) {
                width = event.xconfigure.width;
                height = event.xconfigure.height;
                if (handlers.resized) handlers.resized(width, height);
            }
            break;
        default:
            break;
        }
    }
}
