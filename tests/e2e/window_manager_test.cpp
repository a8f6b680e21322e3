// The real binary under a real window manager (openbox, started here on
// this test's own X server): --fullscreen asks for the full-screen state and
// gets the whole screen without a frame, and the window says its pid and
// its UTF-8 title, so desktops and "xdotool search --pid" find it.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/process.h"
#include "tests/support/xtest.h"

using namespace std::chrono_literals;
using testsupport::ChildProcess;

namespace {

constexpr const char* Title = "flapscan - util_crateui";

struct DisplayCloser {
    void operator()(Display* d) const { XCloseDisplay(d); }
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

// A property of window as bytes (8-bit) or as longs (32-bit items); empty when unset.
std::vector<unsigned long> longsOf(Display* d, Window w, const char* name) {
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::vector<unsigned long> out;
    if (XGetWindowProperty(d, w, XInternAtom(d, name, False), 0, 64, False, AnyPropertyType, &type, &format,
                           &count, &after, &data) == Success && data && format == 32) {
        auto* items = reinterpret_cast<unsigned long*>(data);
        out.assign(items, items + count);
    }
    if (data) XFree(data);
    return out;
}

std::string textOf(Display* d, Window w, const char* name, Atom wantType) {
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::string out;
    if (XGetWindowProperty(d, w, XInternAtom(d, name, False), 0, 1024, False, wantType, &type, &format, &count,
                           &after, &data) == Success && data && format == 8 && type == wantType)
        out.assign(reinterpret_cast<char*>(data), count);
    if (data) XFree(data);
    return out;
}

class WindowManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        display_.reset(XOpenDisplay(nullptr));
        ASSERT_TRUE(display_) << "no X server on DISPLAY";
        wm_ = std::make_unique<ChildProcess>(std::vector<std::string>{"openbox", "--sm-disable"});
        // It names itself on the root window early in its start, before it
        // manages windows: only a window of ours that it framed says it does.
        ASSERT_TRUE(managesWindows(20s)) << wm_->err();
    }
    bool managesWindows(std::chrono::milliseconds timeout) {
        const Window root = DefaultRootWindow(dpy());
        Window probe = XCreateSimpleWindow(dpy(), root, 0, 0, 50, 50, 0, 0, 0);
        XMapWindow(dpy(), probe);
        XSync(dpy(), False);
        bool framed = false;
        for (auto end = std::chrono::steady_clock::now() + timeout; !framed && std::chrono::steady_clock::now() < end;
             std::this_thread::sleep_for(50ms)) {
            Window rootOut = 0, parent = 0, *children = nullptr;
            unsigned count = 0;
            if (XQueryTree(dpy(), probe, &rootOut, &parent, &children, &count)) framed = parent != root;
            if (children) XFree(children);
        }
        XDestroyWindow(dpy(), probe);
        XSync(dpy(), False);
        return framed;
    }
    Display* dpy() { return display_.get(); }

    // flapscan with args, and its window as "xdotool search --pid" finds it.
    std::unique_ptr<ChildProcess> start(std::vector<std::string> args, Window& window) {
        args.insert(args.begin(), testsupport::flapscanBinary());
        auto app = std::make_unique<ChildProcess>(args, std::vector<std::string>{"PANELKIT_THEME"});
        EXPECT_TRUE(app->waitForStdout("snapshot 0:", 10s)) << app->err();
        auto [status, out] = testsupport::runCommand(
            {"xdotool", "search", "--sync", "--pid", std::to_string(app->pid())}, 10s);
        window = status == 0 ? std::stoul(out) : 0;
        return app;
    }
    bool hasFullscreenState(Window w) {
        const Atom fullscreen = XInternAtom(dpy(), "_NET_WM_STATE_FULLSCREEN", False);
        for (unsigned long atom : longsOf(dpy(), w, "_NET_WM_STATE"))
            if (atom == fullscreen) return true;
        return false;
    }
    // Polls until the window covers the whole screen from (0, 0), or timeout.
    bool coversTheScreen(Window w, std::chrono::milliseconds timeout) {
        const unsigned width = DisplayWidth(dpy(), DefaultScreen(dpy()));
        const unsigned height = DisplayHeight(dpy(), DefaultScreen(dpy()));
        for (auto end = std::chrono::steady_clock::now() + timeout; std::chrono::steady_clock::now() < end;
             std::this_thread::sleep_for(100ms)) {
            testsupport::WindowBox box = testsupport::windowBox(dpy(), w);
            if (box.x == 0 && box.y == 0 && box.width == width && box.height == height) return true;
        }
        return false;
    }
    void closeAndExpectZero(ChildProcess& app, Window w) {
        testsupport::sendCloseRequest(dpy(), w);
        EXPECT_EQ(app.wait(10s), 0) << app.err();
        EXPECT_NE(app.out().find("flapscan: stopped after "), std::string::npos) << app.out();
    }

    DisplayPtr display_;
    std::unique_ptr<ChildProcess> wm_;
};

TEST_F(WindowManagerTest, FullscreenIsTheWindowManagersFullScreenState) {
    Window w = 0;
    auto app = start({"--fullscreen"}, w);
    ASSERT_NE(w, 0u) << "xdotool search --pid found no window";
    EXPECT_TRUE(hasFullscreenState(w));
    EXPECT_TRUE(coversTheScreen(w, 5s)) << "the whole screen, no frame, no border left; now at "
                                        << testsupport::windowBox(dpy(), w).x << ","
                                        << testsupport::windowBox(dpy(), w).y << " "
                                        << testsupport::windowBox(dpy(), w).width << "x"
                                        << testsupport::windowBox(dpy(), w).height;
    EXPECT_EQ(textOf(dpy(), w, "_NET_WM_NAME", XInternAtom(dpy(), "UTF8_STRING", False)), Title);
    EXPECT_EQ(textOf(dpy(), w, "WM_NAME", XA_STRING), Title);
    EXPECT_EQ(longsOf(dpy(), w, "_NET_WM_PID"), (std::vector<unsigned long>{static_cast<unsigned long>(app->pid())}));
    EXPECT_FALSE(textOf(dpy(), w, "WM_CLIENT_MACHINE", XA_STRING).empty());
    closeAndExpectZero(*app, w);
}

// Without --fullscreen the window manager frames a window of the asked size.
TEST_F(WindowManagerTest, AWindowedRunAsksForNoState) {
    Window w = 0;
    auto app = start({"--geometry", "800x600"}, w);
    ASSERT_NE(w, 0u);
    EXPECT_FALSE(hasFullscreenState(w));
    std::this_thread::sleep_for(500ms);
    testsupport::WindowBox box = testsupport::windowBox(dpy(), w);
    EXPECT_EQ(box.width, 800u);
    EXPECT_EQ(box.height, 600u);
    EXPECT_GT(box.y, 0) << "below the frame's title bar";
    EXPECT_EQ(textOf(dpy(), w, "_NET_WM_NAME", XInternAtom(dpy(), "UTF8_STRING", False)), Title);
    closeAndExpectZero(*app, w);
}

}  // namespace
