// The back buffer as the screenshot sees it: complete only once every copy
// into it was reported without a missed part, and only for its window at its
// size.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "tests/toolkit/x_support.h"
#include "toolkit/frame.h"
#include "toolkit/render_settings.h"

namespace {

class BackBufferCopy : public ::testing::Test {
protected:
    void SetUp() override {
        unsetenv("PANELKIT_RENDER_MODE");
        resetRenderSettings();
        const char* name = std::getenv("DISPLAY");
        if (!name || !*name) GTEST_SKIP() << "DISPLAY is not set";
        display = XOpenDisplay(name);
        ASSERT_NE(display, nullptr) << "cannot open " << name;
    }
    void TearDown() override {
        if (display) XCloseDisplay(display);
    }
    // A full redraw's tail, then the server's reports on the copy, as the
    // event loop passes them on.
    void copyAndReport(Window window) {
        refreshBackBuffer(display, window);
        XSync(display, False);
        XEvent e;
        while (XCheckTypedEvent(display, GraphicsExpose, &e))
            backBufferCopyReported(e.xgraphicsexpose.drawable, true, e.xgraphicsexpose.count == 0);
        while (XCheckTypedEvent(display, NoExpose, &e))
            backBufferCopyReported(e.xnoexpose.drawable, false, true);
    }
    Display* display = nullptr;
};

TEST_F(BackBufferCopy, CompleteOnlyForItsWindowAtItsSizeAndWhenNothingWasMissed) {
    TestWindow win(display, 0, 1400, 560, 200, 120);
    fillWindow(win, DefaultGC(display, 0), 0x336699);
    EXPECT_FALSE(completeBackBuffer(win.window, 200, 120)) << "before any copy";
    repaintExposed(display, win.window, 0, 0, 200, 120);  // the first exposure
    copyAndReport(win.window);
    std::optional<Pixmap> copy = completeBackBuffer(win.window, 200, 120);
    ASSERT_TRUE(copy);
    EXPECT_EQ(readPixel(display, *copy, 150, 100), 0x336699u);
    EXPECT_FALSE(completeBackBuffer(win.window, 201, 120));
    EXPECT_FALSE(completeBackBuffer(win.window + 1, 200, 120));

    // A part covered during the copy is missing from it.
    TestWindow cover(display, 0, 1450, 600, 50, 50);
    copyAndReport(win.window);
    EXPECT_FALSE(completeBackBuffer(win.window, 200, 120));
}

}  // namespace
