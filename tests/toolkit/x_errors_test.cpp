// The program's X error handler: the errors a read-back can provoke are
// passed over, so the read-back fails and the caller falls back; any other
// error still ends the program in Xlib's handler.
#include <gtest/gtest.h>

#include <X11/Xproto.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include "tests/toolkit/x_support.h"
#include "toolkit/render_settings.h"
#include "toolkit/softbox.h"
#include "toolkit/x_errors.h"

namespace {

TEST(XErrorRules, OnlyReadBackErrorsArePassedOver) {
    struct Case {
        int request, error;
        bool passed;
    } cases[] = {
        {X_GetImage, BadMatch, true},          // unmapped, or past the screen
        {X_GetImage, BadDrawable, true},       // destroyed meanwhile
        {X_GetImage, BadWindow, true},
        {X_GetGeometry, BadDrawable, true},
        {X_GetWindowAttributes, BadWindow, true},
        {X_TranslateCoords, BadWindow, true},
        {X_GetImage, BadAlloc, false},
        {X_GetGeometry, BadMatch, false},
        {X_PutImage, BadMatch, false},
        {X_CreateWindow, BadWindow, false},
        {X_FreePixmap, BadPixmap, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(isReadBackError(c.request, c.error), c.passed) << c.request << "/" << c.error;
}

class ReadBackErrors : public ::testing::Test {
protected:
    void SetUp() override {
        resetRenderSettings();
        const char* name = std::getenv("DISPLAY");
        if (!name || !*name) GTEST_SKIP() << "DISPLAY is not set";
        display = XOpenDisplay(name);
        ASSERT_NE(display, nullptr) << "cannot open " << name;
        installXErrorHandler();
    }
    void TearDown() override {
        if (display) XCloseDisplay(display);
    }
    Display* display = nullptr;
};

// Inside a frame the window's facts are asked once: a window unmapped after
// that is read back anyway for a box at a new place, the read-back fails,
// and the box falls back to its opaque tile instead of ending the program.
// (A box at a place drawn before is composed without a read-back.)
TEST_F(ReadBackErrors, WindowUnmappedInsideAFrameFallsBackToTheOpaqueTile) {
    TestWindow win(display, 0, 1400, 560, 300, 200);
    GC gc = DefaultGC(display, 0);
    const Colour face{200, 150, 50}, border{250, 0, 0};
    beginSoftBoxFrame();
    ASSERT_TRUE(drawSoftBox(display, win.window, gc, 20, 20, 200, 80, 8, face, face, border, 1.0));
    XSync(display, False);
    const unsigned long before = passedOverXErrors();
    XUnmapWindow(display, win.window);
    XSync(display, False);
    EXPECT_TRUE(drawSoftBox(display, win.window, gc, 20, 90, 200, 150, 8, face, face, border, 1.0));
    XSync(display, False);
    endSoftBoxFrame();
    EXPECT_EQ(passedOverXErrors() - before, 1u) << "the read-back was not refused";
}

TEST_F(ReadBackErrors, ReadBackOfAnUnmappedWindowGivesNoImage) {
    TestWindow win(display, 0, 1400, 560, 100, 100);
    XUnmapWindow(display, win.window);
    XSync(display, False);
    const unsigned long before = passedOverXErrors();
    EXPECT_EQ(XGetImage(display, win.window, 0, 0, 10, 10, AllPlanes, ZPixmap), nullptr);
    EXPECT_EQ(passedOverXErrors() - before, 1u);
}

// Any other error is Xlib's business: it prints it and ends the program.
TEST_F(ReadBackErrors, OtherErrorsStillEndTheProgram) {
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        Display* own = XOpenDisplay(std::getenv("DISPLAY"));
        if (!own) _exit(3);
        installXErrorHandler();
        XFreePixmap(own, 0x1234567);  // no such pixmap
        XSync(own, False);
        _exit(0);  // not reached when the error ends the program
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
}

}  // namespace
