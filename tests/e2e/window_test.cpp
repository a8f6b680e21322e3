// The real binary's window: placement, background, title and the close
// request, read back from the X server.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/process.h"
#include "tests/support/xtest.h"

using namespace std::chrono_literals;
using testsupport::ChildProcess;

namespace {

struct DisplayCloser {
    void operator()(Display* d) const { XCloseDisplay(d); }
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

class WindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        display_.reset(XOpenDisplay(nullptr));
        ASSERT_TRUE(display_) << "no X server on DISPLAY";
    }
    Display* dpy() { return display_.get(); }

    // Starts flapscan with args and waits for its window.
    std::unique_ptr<ChildProcess> start(std::vector<std::string> args,
                                        std::vector<std::string> env = {"PANELKIT_THEME"}) {
        args.insert(args.begin(), testsupport::flapscanBinary());
        auto child = std::make_unique<ChildProcess>(args, env);
        window_ = testsupport::findWindowByTitle(dpy(), "flapscan - util_crateui", 10s);
        return child;
    }
    // Closes the window the way a window manager does and expects exit 0.
    void closeAndExpectZero(ChildProcess& child, Atom messageType = 0) {
        ASSERT_NE(window_, 0u);
        testsupport::sendCloseRequest(dpy(), window_, messageType);
        EXPECT_EQ(child.wait(10s), 0) << child.err();
    }

    DisplayPtr display_;
    Window window_ = 0;
};

TEST_F(WindowTest, PlacementFollowsTheOptions) {
    struct Case {
        std::vector<std::string> args;
        int x, y;
        unsigned width, height;
    } cases[] = {
        {{}, 20, 20, 960, 680},
        {{"--geometry", "800x600"}, 20, 20, 800, 600},
        {{"--geometry=640x480"}, 20, 20, 640, 480},
        // Screen 0 of the test server is 1920 x 1080.
        {{"--fullscreen"}, 0, 0, 1918, 1078},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.empty() ? std::string("defaults") : c.args[0]);
        auto child = start(c.args);
        ASSERT_NE(window_, 0u) << child->err();
        testsupport::WindowBox box = testsupport::windowBox(dpy(), window_);
        EXPECT_EQ(box.x, c.x);
        EXPECT_EQ(box.y, c.y);
        EXPECT_EQ(box.width, c.width);
        EXPECT_EQ(box.height, c.height);
        EXPECT_EQ(box.border, 1u);
        closeAndExpectZero(*child);
    }
}

TEST_F(WindowTest, BackgroundIsWhiteWithoutThemeAndSlotZeroWithOne) {
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> env;
        uint32_t pixel;
    } cases[] = {
        {{}, {"PANELKIT_THEME"}, 0xFFFFFF},
        {{"--theme", "nord"}, {"PANELKIT_THEME"}, 0x2E3440},
        {{}, {"PANELKIT_THEME=github-dark"}, 0x0D1117},
    };
    for (const Case& c : cases) {
        auto child = start(c.args, c.env);
        ASSERT_NE(window_, 0u) << child->err();
        // Wait for the first snapshot: by then the window has been drawn.
        ASSERT_TRUE(child->waitForStdout("snapshot 0:", 10s)) << child->out();
        testsupport::RgbImage image = testsupport::readWindow(dpy(), window_);
        ASSERT_GT(image.width, 10);
        // Left of every widget: nothing but the window background.
        EXPECT_EQ(image.at(5, 5), c.pixel);
        EXPECT_EQ(image.at(5, image.height - 5), c.pixel);
        closeAndExpectZero(*child);
    }
}

// Only the window manager's WM_PROTOCOLS message closes the window: a client
// message of another type with the same first word is ignored, the watch
// goes on, and the real close ends it like Stop, with the ranked summary
// and the stop line, and status 0.
TEST_F(WindowTest, OnlyTheProtocolsMessageClosesAndTheSummaryIsPrinted) {
    auto child = start({});
    ASSERT_NE(window_, 0u);
    ASSERT_TRUE(child->waitForStdout("snapshot 0:", 10s)) << child->out();
    testsupport::sendCloseRequest(dpy(), window_, XInternAtom(dpy(), "SOMETHING_ELSE", False));
    // Two more snapshots later the window is still there.
    EXPECT_TRUE(child->waitForStdout("snapshot 2:", 10s)) << child->out();
    EXPECT_EQ(child->out().find("flapscan: stopped after"), std::string::npos) << child->out();
    closeAndExpectZero(*child);
    EXPECT_NE(child->out().find("flapscan: stopped after "), std::string::npos) << child->out();
    // The summary comes before the stop line, as after Stop.
    EXPECT_LT(child->out().find("no restarts detected") == std::string::npos
                  ? child->out().find("COMMAND")
                  : child->out().find("no restarts detected"),
              child->out().find("flapscan: stopped after"))
        << child->out();
}

// A window covered by another one keeps ticking; its back-buffer copy of the
// covered part goes stale. Uncovered, it must show its current state at once,
// not the copy of an older frame.
// A stop signal to a live window run: the ranked summary and the stop line
// first, then the end by that signal as before; with the logging worker its
// documented status 0. q and Escape end it like the close request.
TEST_F(WindowTest, StopSignalsAndQuitKeysPrintTheSummaryAndTheStopLine) {
    struct Case {
        const char* name;
        int signal;  // 0: the key
        const char* key;
        bool logging;
        int status;
    } cases[] = {
        {"SIGTERM", SIGTERM, nullptr, false, 128 + SIGTERM},
        {"SIGINT", SIGINT, nullptr, false, 128 + SIGINT},
        {"SIGTERM with --logging", SIGTERM, nullptr, true, 0},
        {"q", 0, "q", false, 0},
        {"Escape", 0, "Escape", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string csv = "/tmp/flapscan-window-test-" + std::to_string(getpid()) + ".csv";
        std::remove(csv.c_str());
        std::vector<std::string> args;
        if (c.logging) args = {"--logging", csv};
        auto child = start(args);
        ASSERT_NE(window_, 0u) << child->err();
        ASSERT_TRUE(child->waitForStdout("snapshot 1:", 10s)) << child->out();
        // The class the desktop entry's StartupWMClass names.
        XClassHint hint{};
        ASSERT_NE(XGetClassHint(dpy(), window_, &hint), 0);
        EXPECT_STREQ(hint.res_name, "flapscan");
        EXPECT_STREQ(hint.res_class, "Flapscan");
        XFree(hint.res_name);
        XFree(hint.res_class);
        if (c.signal) {
            child->signal(c.signal);
        } else {
            ASSERT_TRUE(testsupport::xdotool(
                {"mousemove", "--window", std::to_string(window_), "700", "200", "key", c.key}));
        }
        EXPECT_EQ(child->wait(10s), c.status) << child->err();
        const std::string& out = child->out();
        size_t stopLine = out.find("flapscan: stopped after ");
        EXPECT_NE(stopLine, std::string::npos) << out;
        size_t summary = out.find("COMMAND                  RESTARTS\n");
        if (summary == std::string::npos) summary = out.find("flapscan: no restarts detected.\n");
        EXPECT_LT(summary, stopLine) << out;
        std::remove(csv.c_str());
    }
}

// At the smallest accepted size every button is there and works: Stop
// stops, Show example data replays, Refresh starts again.
TEST_F(WindowTest, AtTheSmallestSizeEveryButtonWorks) {
    auto child = start({"--geometry", "640x480"});
    ASSERT_NE(window_, 0u) << child->err();
    ASSERT_TRUE(child->waitForStdout("snapshot 1:", 10s)) << child->out();
    // The buttons' row at 640 x 480: table bottom + 15, 34 high.
    const int buttonY = 70 + 132 + 10 + 138 + 15 + 17;
    ASSERT_TRUE(testsupport::clickAt(window_, 220, buttonY));
    EXPECT_TRUE(child->waitForStdout("flapscan: stopped after", 5s)) << child->out();
    ASSERT_TRUE(testsupport::clickAt(window_, 390, buttonY));
    EXPECT_TRUE(child->waitForStdout("selftest: ok", 5s)) << child->out();
    ASSERT_TRUE(testsupport::clickAt(window_, 80, buttonY));
    EXPECT_TRUE(child->waitForStdout("Stop to finish)\nsnapshot 0:", 5s)) << child->out();
    closeAndExpectZero(*child);
}

// A resize lays the window out again: after growing to 1260 x 1000 the
// buttons sit lower (the chart and the table took the extra height), and
// Stop works where it now is.
TEST_F(WindowTest, AResizeMovesTheWidgetsToTheNewSize) {
    auto child = start({});
    ASSERT_NE(window_, 0u) << child->err();
    ASSERT_TRUE(child->waitForStdout("snapshot 1:", 10s)) << child->out();
    ASSERT_TRUE(testsupport::xdotool({"windowsize", std::to_string(window_), "1260", "1000"}));
    // Chart 376 and table 394 high at 1000: the buttons' row at 865, 34 high.
    const int buttonY = 70 + 376 + 10 + 394 + 15 + 17;
    // Where Stop was at 960 x 680 is now the table: a click there stops nothing.
    ASSERT_TRUE(child->waitForStdout("snapshot 2:", 10s)) << child->out();
    ASSERT_TRUE(testsupport::clickAt(window_, 220, 562));
    ASSERT_TRUE(child->waitForStdout("snapshot 3:", 10s)) << child->out();
    EXPECT_EQ(child->out().find("flapscan: stopped after"), std::string::npos) << child->out();
    ASSERT_TRUE(testsupport::clickAt(window_, 220, buttonY));
    EXPECT_TRUE(child->waitForStdout("flapscan: stopped after", 5s)) << child->out();
    closeAndExpectZero(*child);
}

TEST_F(WindowTest, UncoveredWindowShowsItsCurrentState) {
    ASSERT_TRUE(testsupport::xdotool({"mousemove", "1500", "900"}));  // outside both windows
    auto below = start({});
    ASSERT_NE(window_, 0u);
    ASSERT_TRUE(below->waitForStdout("snapshot 0:", 10s));
    Window belowWindow = window_;

    ChildProcess above({testsupport::flapscanBinary()}, {"PANELKIT_THEME"});
    ASSERT_TRUE(above.waitForStdout("snapshot 0:", 10s)) << above.err();
    // The lower window ticks, and so redraws, while it is covered.
    ASSERT_TRUE(below->waitForStdout("snapshot 2:", 10s)) << below->out();
    above.signal(SIGTERM);
    ASSERT_GE(above.wait(10s), 0);
    std::this_thread::sleep_for(300ms);
    testsupport::RgbImage exposed = testsupport::readWindow(dpy(), belowWindow);

    // A pointer motion redraws the same state from scratch.
    ASSERT_TRUE(testsupport::xdotool({"mousemove", "720", "670"}));
    std::this_thread::sleep_for(300ms);
    testsupport::RgbImage redrawn = testsupport::readWindow(dpy(), belowWindow);
    ASSERT_EQ(exposed.pixels.size(), redrawn.pixels.size());
    size_t differ = 0;
    size_t first = exposed.pixels.size();
    for (size_t i = 0; i < exposed.pixels.size(); ++i) {
        if (exposed.pixels[i] == redrawn.pixels[i]) continue;
        if (!differ++) first = i;
    }
    EXPECT_EQ(differ, 0u) << "first at (" << first % exposed.width << ", " << first / exposed.width
                          << "): " << std::hex << exposed.pixels[first] << " then "
                          << redrawn.pixels[first];
    window_ = belowWindow;
    closeAndExpectZero(*below);
}

// --screenshot-after: the picture comes that far into the live watch (the
// snapshots before it printed), then the run ends as after Stop, status 0.
TEST_F(WindowTest, AScreenshotLaterInTheWatch) {
    char dir[] = "/tmp/flapscan-shot-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string png = std::string(dir) + "/later.png";
    auto started = std::chrono::steady_clock::now();
    auto child = start({"--screenshot", png, "--screenshot-after", "4"});
    ASSERT_NE(window_, 0u);
    EXPECT_EQ(child->wait(20s), 0) << child->err();
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    EXPECT_GE(took, 4.0);
    const std::string& out = child->out();
    EXPECT_NE(out.find("\nsnapshot 3: "), std::string::npos) << out;
    EXPECT_NE(out.find("flapscan: stopped after "), std::string::npos) << out;
    EXPECT_NE(child->err().find("screenshot written to " + png), std::string::npos) << child->err();
    FILE* f = std::fopen(png.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    unsigned char magic[8] = {};
    EXPECT_EQ(std::fread(magic, 1, 8, f), 8u);
    std::fclose(f);
    EXPECT_EQ(magic[1], 'P');
    std::remove(png.c_str());
    rmdir(dir);
}

TEST_F(WindowTest, NoDisplayGivesStatusOneAndTheMessage) {
    ChildProcess child({testsupport::flapscanBinary()}, {"DISPLAY=:9876"});
    EXPECT_EQ(child.wait(10s), 1);
    EXPECT_EQ(child.err(), "flapscan: cannot open display ':9876' (from DISPLAY); --no-window watches "
                           "without a display\n");
    EXPECT_EQ(child.out(), "");
}

}  // namespace
