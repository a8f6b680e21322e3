// The application window and the event loop: the process-wide X handles,
// where the window goes and how big it is, and the loop that serves X events
// and drives the live watch whenever it is due, input or not.
#pragma once

#include <X11/Xlib.h>

#include <functional>

struct AppOptions;

/* Process-wide handles, set once during start-up */
struct AppHandles {
    Display* display = nullptr;
    int screen = 0;
    Window window = 0;
    GC gc = nullptr;       // the screen's default GC, shared by every widget
    Atom closeAtom = 0;    // WM_DELETE_WINDOW
    Atom protocolsAtom = 0; // WM_PROTOCOLS, the type of the close message
};
AppHandles& appHandles();

inline constexpr const char* WindowTitle = "flapscan - util_crateui";
inline constexpr long WindowEventMask = KeyPressMask | ButtonPressMask | ButtonReleaseMask |
                                        PointerMotionMask | ExposureMask | StructureNotifyMask;
static_assert(WindowEventMask == 163917);
// WM_CLASS, as the desktop entry's StartupWMClass names it.
inline constexpr const char* WindowInstanceName = "flapscan";
inline constexpr const char* WindowClassName = "Flapscan";
inline constexpr int DefaultWidth = 960;
inline constexpr int DefaultHeight = 680;

/* Placement */
struct WindowPlacement {
    int x = 0;
    int y = 0;
    unsigned width = 0;
    unsigned height = 0;
};
// Full screen: (0, 0), the screen less 2 pixels each way for the border;
// otherwise (20, 20) at the requested size, 960 x 680 for a size of 0.
WindowPlacement windowPlacement(const AppOptions& options, int screenWidth, int screenHeight);

/* Window */
// Creates the window (not yet mapped) with the theme or white background.
void createMainWindow(AppHandles& handles, const AppOptions& options);
// Title (also as UTF-8), class, pid and machine, smallest size, input mask,
// the close protocol and, with fullscreen, the full-screen state a window
// manager honours; then maps the window.
void mapMainWindow(AppHandles& handles, bool fullscreen = false);

/* Event loop */
struct EventHandlers {
    // The live watch: the seconds until it is next due from a monotonic now,
    // and the call that serves it.
    std::function<double(double)> secondsUntilDue;
    std::function<void(double)> service;
    std::function<bool(XEvent&)> input;              // key or pointer; true: redraw
    std::function<bool(const XExposeEvent&)> expose; // false: redraw
    std::function<void()> redraw;
    // The server's report on a copy (GraphicsExpose or NoExpose).
    std::function<void(const XEvent&)> copyReported;
    // The window's new size, from a ConfigureNotify that changed it.
    std::function<void(int width, int height)> resized;
    // A descriptor readable once a stop signal came (-1: none), and whether
    // one did: the loop then ends as on the close request.
    int stopFd = -1;
    std::function<bool()> stopRequested;
    // A key that ends the program like the close request (q, Escape).
    std::function<bool(const XKeyEvent&)> quitKey;
};
// True for the window manager's close request: a WM_PROTOCOLS message of
// format 32 whose first word is WM_DELETE_WINDOW.
bool isCloseRequest(const XClientMessageEvent& message, Atom protocols, Atom deleteWindow);
// Runs until the close request arrives, a stop signal or a quit key. The watch is served before each
// event and after each wait, so input never postpones it; input is handled
// between its turns.
void runEventLoop(AppHandles& handles, const EventHandlers& handlers);
