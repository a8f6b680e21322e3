/*
 * Finds, inspects and drives a program's window on an X server. Searching, reading pixels and the
 * close request use Xlib on the caller's Display connection, while pointer and keyboard input runs
 * xdotool as a child process. The Window that findWindowByTitle returns is what the other window
 * functions take.
 */
#include "tests/support/xtest.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>

#include <thread>

#include "tests/support/process.h"

namespace testsupport {

namespace {

// Compares the names of root's direct children only and returns the first exact match, or 0.
Window searchTree(Display* display, Window root, const std::string& title) {
    Window parentOut = 0;
    Window rootOut = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display, root, &rootOut, &parentOut, &children, &count)) return 0;
    Window found = 0;
    for (unsigned i = 0; i < count && !found; ++i) {
        char* name = nullptr;
        if (XFetchName(display, children[i], &name) && name) {
            if (title == name) found = children[i];
            XFree(name);
        }
    }
    if (children) XFree(children);
    return found;
}

}  // namespace

Window findWindowByTitle(Display* display, const std::string& title,
                         std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // Every screen is searched before the deadline is checked, so a zero timeout still looks
        // once.
        for (int s = 0; s < ScreenCount(display); ++s) {
            Window w = searchTree(display, RootWindow(display, s), title);
            if (w) return w;
        }
        if (std::chrono::steady_clock::now() >= deadline) return 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

void sendCloseRequest(Display* display, Window window, Atom messageType) {
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = window;
    ev.xclient.message_type = messageType ? messageType : XInternAtom(display, "WM_PROTOCOLS", False);
    // Format 32 makes Xlib take the data as an array of longs, even where long has 64 bits.
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    ev.xclient.data.l[1] = CurrentTime;
    // With an empty event mask the server delivers the event to the client that created the
    // window.
    XSendEvent(display, window, False, NoEventMask, &ev);
    // XSendEvent only queues the request; without the flush it could stay in the buffer while the
    // test waits for the program to exit.
    XFlush(display);
}

RgbImage readWindow(Display* display, Window window) {
    RgbImage out;
    XWindowAttributes attrs;
    if (!XGetWindowAttributes(display, window, &attrs)) return out;
    XImage* img = XGetImage(display, window, 0, 0, static_cast<unsigned>(attrs.width),
                            static_cast<unsigned>(attrs.height), AllPlanes, ZPixmap);
    if (!img) return out;
    out.width = attrs.width;
    out.height = attrs.height;
    out.pixels.resize(static_cast<size_t>(out.width) * out.height);
    for (int y = 0; y < out.height; ++y) {
        for (int x = 0; x < out.width; ++x) {
            // In an image 640 wide, x 3 and y 2 land at index 2 * 640 + 3 = 1283. The mask clears
            // whatever lies above the low 24 bits.
            out.pixels[static_cast<size_t>(y) * out.width + x] =
                static_cast<uint32_t>(XGetPixel(img, x, y) & 0xFFFFFF);
        }
    }
    XDestroyImage(img);
    return out;
}

WindowBox windowBox(Display* display, Window window) {
    WindowBox box;
    Window root = 0;
    Window child = 0;
    unsigned depth = 0;
    int x = 0;
    int y = 0;
    XGetGeometry(display, window, &root, &x, &y, &box.width, &box.height, &box.border, &depth);
    // XGetGeometry gives x and y relative to the parent, so the window's own origin is translated
    // to root coordinates instead.
    XTranslateCoordinates(display, window, root, 0, 0, &box.x, &box.y, &child);
    // XTranslateCoordinates gives the inside corner; report the outer one.
    box.x -= static_cast<int>(box.border);
    box.y -= static_cast<int>(box.border);
    return box;
}

bool xdotool(const std::vector<std::string>& args) {
    std::vector<std::string> argv{"xdotool"};
    argv.insert(argv.end(), args.begin(), args.end());
    // A run past 10 seconds gives status -1 and so counts as failure.
    return runCommand(argv, std::chrono::seconds(10)).first == 0;
}

bool clickAt(Window window, int x, int y, int button) {
    // One xdotool call carries out both commands in order, so the pointer is moved before the
    // click.
    return xdotool({"mousemove", "--window", std::to_string(window), std::to_string(x),
                    std::to_string(y), "click", std::to_string(button)});
}

}  // namespace testsupport
