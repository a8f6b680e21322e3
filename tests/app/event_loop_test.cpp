// The event loop's dispatch: which handler each kind of X event reaches. The
// events are put back on the connection's queue, so no window manager or
// pointer is needed, only a server to own the window.
// gtest first: Xlib's macros (None, Bool) would break its templates.
#include <gtest/gtest.h>

#include "app/window.h"

#include <cstdlib>
#include <vector>

namespace {

struct Seen {
    std::vector<int> quitKeyTypes;  // event types handed to quitKey
    std::vector<int> inputTypes;    // event types handed to input
};

// Runs the loop on one queued event; the loop ends once input saw it or
// quitKey said quit.
Seen dispatchOne(int type, bool quit) {
    Seen seen;
    Display* display = XOpenDisplay(nullptr);
    EXPECT_NE(display, nullptr);
    if (!display) return seen;
    AppHandles handles;
    handles.display = display;
    handles.window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 40, 30, 0, 0, 0);
    XEvent event{};
    event.type = type;
    event.xany.display = display;
    event.xany.window = handles.window;
    if (type == MotionNotify) {
        // Bytes that would read as a keycode if the motion were taken for a key.
        event.xmotion.state = ShiftMask;
        event.xmotion.is_hint = 1;
    }
    XPutBackEvent(display, &event);

    bool done = false;
    EventHandlers handlers;
    handlers.quitKey = [&](const XKeyEvent& key) {
        seen.quitKeyTypes.push_back(key.type);
        return quit;
    };
    handlers.input = [&](XEvent& e) {
        seen.inputTypes.push_back(e.type);
        done = true;
        return false;
    };
    handlers.stopRequested = [&] { return done; };
    runEventLoop(handles, handlers);
    XDestroyWindow(display, handles.window);
    XCloseDisplay(display);
    return seen;
}

TEST(EventLoop, EachPointerOrKeyEventReachesItsHandlers) {
    struct Case {
        int type;
        bool quitKeyCalled;
        const char* name;
    };
    const Case cases[] = {
        {MotionNotify, false, "motion"},
        {ButtonPress, false, "button press"},
        {ButtonRelease, false, "button release"},
        {KeyPress, true, "key press"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Seen seen = dispatchOne(c.type, false);
        EXPECT_EQ(seen.quitKeyTypes, c.quitKeyCalled ? std::vector<int>{c.type} : std::vector<int>{});
        EXPECT_EQ(seen.inputTypes, std::vector<int>{c.type});
    }
}

TEST(EventLoop, AQuitKeyEndsTheLoopBeforeInputSeesIt) {
    Seen seen = dispatchOne(KeyPress, true);
    EXPECT_EQ(seen.quitKeyTypes, std::vector<int>{KeyPress});
    EXPECT_TRUE(seen.inputTypes.empty());
}

}  // namespace
