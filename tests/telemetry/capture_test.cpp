// Window capture against a real X server (Xvfb): the all-black retries, the
// pixels of a drawn window read back through libpng.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>

#include "telemetry/capture.h"
#include "telemetry/png.h"
#include "tests/telemetry/png_decode.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

using testsupport::TempDir;

// Checks window capture at three levels: the retry and pixel helpers on made-up images, the
// screen-bounds rule on plain numbers, and the full path from a mapped X window to a PNG file or
// an in-memory image. The X tests share a fixture that opens one display connection per test and
// skips when there is no display or the screen is not 24 bits deep. The static object here calls
// XInitThreads before main runs, because XLockDisplay only takes a real lock if threading was set
// up ahead of the other Xlib calls.
struct XThreads {
    XThreads() { XInitThreads(); }
} const initThreadsFirst;

CapturedImage solid(uint8_t value) { return {1, 1, {value, value, value}}; }

// The test windows live on the second screen, which the program's windows
// (and so other tests) never use, so nothing covers them.
class XWindowTest : public ::testing::Test {
protected:
    // A skip here also skips the test body, but TearDown still runs, so it has to cope with a null
    // display.
    void SetUp() override {
        display = XOpenDisplay(nullptr);
        if (!display) GTEST_SKIP() << "no X display";
        screen = ScreenCount(display) > 1 ? 1 : DefaultScreen(display);
        // The tests use values such as 0x1020C0 directly as pixel values, which relies on a 24-bit
        // RRGGBB layout.
        if (DefaultDepth(display, screen) != 24) GTEST_SKIP() << "needs a 24-bit screen";
    }
    void TearDown() override {
        // Closing the connection also destroys the windows made through it, so no test destroys
        // its own.
        if (display) XCloseDisplay(display);
    }
    // Maps a window at (50, 50) and returns once it is exposed, so its background is painted
    // before a capture. The window must be at least partly visible, or the wait for Expose would
    // not end.
    Window mapWindow(unsigned width, unsigned height, unsigned long background) {
        XSetWindowAttributes a{};
        // Keeps a window manager from moving, resizing or decorating the window; the edge tests
        // count on x being exactly 50.
        a.override_redirect = True;
        a.background_pixel = background;
        a.event_mask = ExposureMask;
        Window w = XCreateWindow(display, RootWindow(display, screen), 50, 50, width, height, 0,
                                 CopyFromParent, InputOutput, CopyFromParent,
                                 CWOverrideRedirect | CWBackPixel | CWEventMask, &a);
        XMapRaised(display, w);
        XEvent e;
        XWindowEvent(display, w, ExposureMask, &e);
        return w;
    }
    Display* display = nullptr;
    int screen = 0;
};

}  // namespace

TEST(CaptureRetries, AllBlackImagesAreTriedThreeTimes) {
    struct Case {
        // Results handed out one per call, where nullopt stands for a failed grab. The spare
        // solid(9) entries sit past the expected stop, so one attempt too many changes the
        // outcome: in the last case the failed second grab must end the run at 2 calls.
        std::vector<std::optional<CapturedImage>> grabs;
        bool ok;
        int calls;
        std::string error;
    } cases[] = {
        {{solid(0), solid(0), solid(0), solid(9)}, false, 3, "screenshot is solid black after retries"},
        {{solid(0), solid(7), solid(9)}, true, 2, ""},
        {{solid(5)}, true, 1, ""},
        {{solid(0), std::nullopt, solid(9)}, false, 2, "XGetImage failed"},
    };
    for (const Case& c : cases) {
        int calls = 0;
        CapturedImage image;
        std::string error;
        bool ok = grabUntilNotBlack([&] { return c.grabs[calls++]; }, image, error);
        EXPECT_EQ(ok, c.ok);
        EXPECT_EQ(calls, c.calls);
        if (ok) {
            // The image kept must be that of the last call: in the second case calls is 2, so
            // grabs[1], solid(7), is expected.
            EXPECT_EQ(image.rgb, c.grabs[calls - 1]->rgb);
        } else {
            EXPECT_EQ(error, c.error);
        }
    }
}

TEST(CaptureRetries, PixelValuesAreReadAsRrGgBb) {
    uint8_t rgb[3];
    // The top byte 0xFF lies outside the three colour bytes and must not leak into the result.
    pixelToRgb(0xFF123456ul, rgb);
    EXPECT_EQ(rgb[0], 0x12);
    EXPECT_EQ(rgb[1], 0x34);
    EXPECT_EQ(rgb[2], 0x56);
    EXPECT_TRUE(isAllBlack({0, 0, 0}));
    EXPECT_FALSE(isAllBlack({0, 0, 1}));
}

TEST_F(XWindowTest, BlackWindowIsRefusedWithoutAFile) {
    Window w = mapWindow(1, 1, BlackPixel(display, screen));
    TempDir dir;
    std::string error;
    auto start = std::chrono::steady_clock::now();
    XLockDisplay(display);
    bool ok = captureWindow(display, w, 0, 0, dir / "black.png", error);
    XUnlockDisplay(display);
    EXPECT_FALSE(ok);
    EXPECT_EQ(error, "screenshot is solid black after retries");
    EXPECT_FALSE(fs::exists(dir / "black.png"));
    // Three attempts, each after a 300 ms pause.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900));
}

TEST_F(XWindowTest, WhitePixelWindowGivesTheKnownFile) {
    Window w = mapWindow(1, 1, WhitePixel(display, screen));
    TempDir dir;
    std::string error;
    ASSERT_TRUE(captureWindow(display, w, 0, 0, dir / "white.png", error)) << error;
    const uint8_t white[] = {0xFF, 0xFF, 0xFF};
    EXPECT_EQ(readFileBytes(dir / "white.png"), encodePngToMemory(1, 1, white));
}

TEST_F(XWindowTest, DrawnLetterComesBackPixelForPixel) {
    // A red "F" on blue, 6 x 5: flips and swapped channels would show.
    const unsigned long blue = 0x1020C0, red = 0xE02008;
    Window w = mapWindow(6, 5, blue);
    GC gc = XCreateGC(display, w, 0, nullptr);
    XSetForeground(display, gc, red);
    // Top bar, left stem, then a middle bar 4 pixels long on row 2. The capture uses the same
    // connection, so the server handles these requests before it.
    XFillRectangle(display, w, gc, 0, 0, 6, 1);
    XFillRectangle(display, w, gc, 0, 0, 1, 5);
    XFillRectangle(display, w, gc, 0, 2, 4, 1);
    XFreeGC(display, gc);
    TempDir dir;
    std::string error;
    // The 99 x 99 passed here must give way to the window's real 6 x 5 size, as checked below.
    ASSERT_TRUE(captureWindow(display, w, 99, 99, dir / "f.png", error)) << error;
    auto png = decodePngFile(dir / "f.png");
    ASSERT_TRUE(png);
    ASSERT_EQ(png->width, 6u);
    ASSERT_EQ(png->height, 5u);
    static const char* rows[] = {"######", "#.....", "####..", "#.....", "#....."};
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 6; ++x) {
            unsigned long want = rows[y][x] == '#' ? red : blue;
            const uint8_t* p = &png->rgb[(y * 6 + x) * 3];
            EXPECT_EQ(unsigned(p[0]) << 16 | unsigned(p[1]) << 8 | p[2], want) << x << "," << y;
        }
}

TEST_F(XWindowTest, UnwritablePathIsReported) {
    Window w = mapWindow(2, 2, WhitePixel(display, screen));
    std::string error;
    // Nothing can be created under /proc, even by root, so this fails whatever user runs the test.
    EXPECT_FALSE(captureWindow(display, w, 0, 0, "/proc/flapscan-nope/x.png", error));
    EXPECT_EQ(error, "cannot write screenshot /proc/flapscan-nope/x.png");
}

namespace {

TEST(CaptureRules, OnlyAWindowWhollyOnTheScreenIsRead) {
    struct Case {
        long x, y, w, h;
        bool fits;
    } cases[] = {
        {0, 0, 1024, 768, true},     // the whole screen
        {50, 50, 974, 718, true},    // up to the far corner
        {50, 50, 976, 718, false},   // 2 pixels past the right edge
        {50, 50, 974, 719, false},   // 1 past the bottom
        {-1, 10, 100, 100, false},   // left of the screen
        {10, -5, 100, 100, false},   // above it
        {10, 10, 0, 100, false},     // nothing to read
    };
    // Position plus size may equal the screen size but not exceed it: 50 + 974 = 1024 fits, 50 +
    // 976 = 1026 does not.
    for (const Case& c : cases)
        EXPECT_EQ(fitsOnScreen(c.x, c.y, c.w, c.h, 1024, 768), c.fits)
            << c.x << "," << c.y << " " << c.w << "x" << c.h;
}

// Reading these back would be a protocol error, which ends the process in
// Xlib's handler: the capture gives its failure text instead.
TEST_F(XWindowTest, WindowPastTheScreenOrUnmappedGivesTheFailureText) {
    const int width = WidthOfScreen(ScreenOfDisplay(display, screen));
    Window wide = mapWindow(unsigned(width - 50 + 2), 40, WhitePixel(display, screen));
    Window hidden = mapWindow(40, 40, WhitePixel(display, screen));
    XUnmapWindow(display, hidden);
    // Waits until the server has handled the unmap; False keeps queued events.
    XSync(display, False);
    for (Window w : {wide, hidden}) {
        TempDir dir;
        std::string error;
        EXPECT_FALSE(captureWindow(display, w, 0, 0, dir / "shot.png", error));
        EXPECT_EQ(error, "XGetImage failed");
        EXPECT_FALSE(fs::exists(dir / "shot.png"));
    }
    // Ends exactly at the right edge, so the refusal above must not reach this far.
    Window edge = mapWindow(unsigned(width - 50), 40, WhitePixel(display, screen));
    TempDir dir;
    std::string error;
    EXPECT_TRUE(captureWindow(display, edge, 0, 0, dir / "edge.png", error)) << error;
}

}  // namespace

namespace {

// A window past the screen edge is read from its complete copy when there is
// one: the pixels of the copy, at the window's size.
TEST_F(XWindowTest, WindowPastTheScreenIsReadFromItsCopy) {
    const int width = WidthOfScreen(ScreenOfDisplay(display, screen));
    Window wide = mapWindow(unsigned(width - 50 + 2), 30, WhitePixel(display, screen));
    Pixmap copy = XCreatePixmap(display, wide, unsigned(width - 48), 30,
                                unsigned(DefaultDepth(display, screen)));
    GC gc = XCreateGC(display, copy, 0, nullptr);
    // The copy is filled with a colour unlike the white window, so the pixels show which of the
    // two was read.
    XSetForeground(display, gc, 0x10A040);
    XFillRectangle(display, copy, gc, 0, 0, unsigned(width - 48), 30);
    XFreeGC(display, gc);
    int asked = 0;
    // The callback holds references to this test's locals, so it must be cleared before they go
    // out of scope.
    setWindowCopy([&](Window w, int cw, int ch) -> std::optional<Pixmap> {
        ++asked;
        if (w != wide || cw != width - 48 || ch != 30) return std::nullopt;
        return copy;
    });
    CapturedImage image;
    std::string error;
    // EXPECT rather than ASSERT, so a failure still reaches the reset on the next line.
    EXPECT_TRUE(captureWindowImage(display, wide, 0, 0, image, error)) << error;
    setWindowCopy({});
    EXPECT_EQ(asked, 1);
    ASSERT_EQ(image.width, uint32_t(width - 48));
    ASSERT_EQ(image.height, 30u);
    // Byte offset of the bottom right pixel. On a 1024-wide screen the image is 976 wide, so that
    // pixel is at screen x 50 + 975 = 1025, beyond the edge, where only the copy can supply it.
    const size_t last = (size_t(image.width) * 30 - 1) * 3;
    EXPECT_EQ(image.rgb[last], 0x10);
    EXPECT_EQ(image.rgb[last + 1], 0xA0);
    EXPECT_EQ(image.rgb[last + 2], 0x40);
    XFreePixmap(display, copy);
}

}  // namespace
