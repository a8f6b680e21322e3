// The real binary's window: placement, background, title and the close
// request, read back from the X server.
#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <chrono>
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
        {{"--geometry=200x150"}, 20, 20, 200, 150},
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

TEST_F(WindowTest, CloseRequestEndsWithZeroWhateverTheMessageType) {
    auto child = start({});
    ASSERT_NE(window_, 0u);
    closeAndExpectZero(*child, XInternAtom(dpy(), "SOMETHING_ELSE", False));

    child = start({});
    ASSERT_NE(window_, 0u);
    closeAndExpectZero(*child);
}

TEST_F(WindowTest, NoDisplayGivesStatusOneAndTheMessage) {
    ChildProcess child({testsupport::flapscanBinary()}, {"DISPLAY=:9876"});
    EXPECT_EQ(child.wait(10s), 1);
    EXPECT_EQ(child.err(), "flapscan: cannot open display\n");
    EXPECT_EQ(child.out(), "");
}

}  // namespace
