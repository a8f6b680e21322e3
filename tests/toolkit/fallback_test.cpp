// Drawing where the soft path cannot run: a 16-bit server, where everything
// falls back to core rectangles and arcs, and a private 8-bit server whose
// colormap fills up and whose font path can be emptied.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "tests/toolkit/x_support.h"
#include "toolkit/colour.h"
#include "toolkit/render_settings.h"
#include "toolkit/shapes.h"
#include "toolkit/softbox.h"
#include "toolkit/text.h"

namespace {

// Runs the toolkit on two kinds of limited server and compares pixels, cache size, request count
// or printed text with what the fallbacks must give. SixteenBit connects to the server named in
// FLAPSCAN_DISPLAY16, fills a window with blue and reads single pixels back after each draw.
// PrivateDisplay starts a server for each test, because a full colormap or an empty font path
// would spoil later tests on a shared one. Both fixtures skip where their server is not available.
const Colour Face{200, 150, 50};
const Colour Border{250, 0, 0};

// The 16-bit server cannot take soft boxes: everything falls back to core drawing.
class SixteenBit : public ::testing::Test {
protected:
    void SetUp() override {
        resetRenderSettings();
        const char* name = std::getenv("FLAPSCAN_DISPLAY16");
        if (!name || !*name) GTEST_SKIP() << "FLAPSCAN_DISPLAY16 is not set";
        display = XOpenDisplay(name);
        ASSERT_NE(display, nullptr);
        ASSERT_EQ(DefaultDepth(display, 0), 16);
        gc = DefaultGC(display, 0);
        win = std::make_unique<TestWindow>(display, 0, 20, 500, 200, 200);
        bg = allocPixel(display, 0, {0, 0, 255});
        fillWindow(*win, gc, bg);
        toolkitStyle().enabled = true;
        style.colour[RoleFace] = Face;
        style.colour[RoleBorder] = Border;
        style.pixel[RoleFace] = allocPixel(display, 0, Face);
        style.pixel[RoleBorder] = allocPixel(display, 0, Border);
        style.rgbValid = true;
        style.cornerRadius = 6;
        style.lineWidth = 1;
    }
    void TearDown() override {
        // Left to the member's destructor, the window would be released only after XCloseDisplay.
        // TearDown also runs after a skip, when both pointers are still null.
        win.reset();
        if (display) XCloseDisplay(display);
        resetRenderSettings();
    }
    uint32_t at(int x, int y) { return readPixel(display, win->window, x, y); }

    Display* display = nullptr;
    GC gc = nullptr;
    std::unique_ptr<TestWindow> win;
    uint32_t bg = 0;
    Style style;
};

TEST_F(SixteenBit, SoftBoxRefuses) {
    EXPECT_FALSE(drawSoftBox(display, win->window, gc, 10, 10, 100, 50, 8, Face, Face, Border, 1.0));
    EXPECT_EQ(at(50, 30), bg);
}

TEST_F(SixteenBit, PanelIsRectanglesAndQuarterArcs) {
    // If the colormap gave both roles one pixel value, the checks below could not tell face from
    // border.
    ASSERT_NE(style.pixel[RoleFace], style.pixel[RoleBorder]);
    drawPanel(display, win->window, gc, style, 10, 10, 44, 44);
    EXPECT_FALSE(outlineSkip().active);
    EXPECT_EQ(at(27, 27), style.pixel[RoleFace]);   // interior
    EXPECT_EQ(at(27, 11), style.pixel[RoleFace]);
    EXPECT_EQ(at(27, 10), style.pixel[RoleBorder]); // the four lines
    EXPECT_EQ(at(10, 27), style.pixel[RoleBorder]);
    EXPECT_EQ(at(44, 27), style.pixel[RoleBorder]);
    EXPECT_EQ(at(27, 44), style.pixel[RoleBorder]);
    EXPECT_EQ(at(10, 10), bg);                      // cut corners
    EXPECT_EQ(at(11, 11), bg);
    EXPECT_EQ(at(44, 44), bg);
    EXPECT_EQ(at(45, 27), bg);
    EXPECT_EQ(at(11, 12), style.pixel[RoleBorder]); // the corner arcs
    EXPECT_EQ(at(12, 11), style.pixel[RoleBorder]);
    EXPECT_EQ(at(42, 43), style.pixel[RoleBorder]);
}

// The box is 12 high with radius 6, so 2r equals the height. The fill is then a plain rectangle
// that reaches (10, 60), while the rounded outline leaves that pixel out, so it shows the face
// colour.
TEST_F(SixteenBit, ShortBoxFillsSquareButOutlinesRound) {
    drawPanel(display, win->window, gc, style, 10, 60, 60, 72);
    EXPECT_EQ(at(10, 60), style.pixel[RoleFace]);    // corner filled: 2r is not below 12
    EXPECT_EQ(at(35, 60), style.pixel[RoleBorder]);
    EXPECT_EQ(at(35, 72), style.pixel[RoleBorder]);
    EXPECT_EQ(at(35, 66), style.pixel[RoleFace]);
}

TEST_F(SixteenBit, ButtonFaceAndColourPanelFallBack) {
    drawButtonFace(display, win->window, gc, style, 10, 100, 130, 134);
    EXPECT_EQ(at(70, 117), style.pixel[RoleFace]);
    EXPECT_EQ(at(70, 100), style.pixel[RoleBorder]);
    const uint32_t fill = allocPixel(display, 0, {0, 255, 0});
    XSetForeground(display, gc, fill);
    // The GC's green must appear, not the white passed as the colour. The far edges are exclusive
    // here: (109, 189) is the last pixel of a panel that ends at 110, 190.
    fillColourPanel(display, win->window, gc, style, {255, 255, 255}, true, 1.0, true, 10, 150,
                    110, 190);
    EXPECT_FALSE(softPanelDrawn());
    EXPECT_EQ(at(10, 150), fill);
    EXPECT_EQ(at(109, 189), fill);
}

// Cases that change server state run on a server of their own: an 8-bit
// PseudoColor screen whose colormap can be filled, and whose font path can be
// emptied.
class PrivateDisplay : public ::testing::Test {
protected:
    void SetUp() override {
        resetRenderSettings();
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display tests without DISPLAY";
        server = std::make_unique<PrivateServer>(std::vector<std::string>{"-screen", "0", "320x240x8"});
        display = server->display();
        if (!display) GTEST_SKIP() << "could not start a private Xvfb";
    }
    void TearDown() override {
        // The server goes first, as it may still have the directory on its font path. The
        // connection came from the server object, so it is not closed here.
        server.reset();
        if (fontDir.empty()) return;
        unlink((fontDir + "/fonts.dir").c_str());
        rmdir(fontDir.c_str());
    }
    // Leaves only an empty font directory on the server's path: nothing loads.
    bool removeAllFonts() {
        // mkdtemp writes the final name into this array, so it cannot be a string literal.
        char dir[] = "/tmp/toolkit_fonts_XXXXXX";
        if (!mkdtemp(dir)) return false;
        fontDir = dir;
        // The temporary stream closes at the end of this statement, so the file is complete before
        // the server reads the directory.
        std::ofstream(fontDir + "/fonts.dir") << "0\n";
        char* path[] = {fontDir.data()};
        XSetFontPath(display, path, 1);
        XSync(display, False);
        return true;
    }

    std::unique_ptr<PrivateServer> server;
    Display* display = nullptr;
    std::string fontDir;
};

TEST_F(PrivateDisplay, FailedAllocationGivesBlackAndIsNotCached) {
    ASSERT_EQ(DefaultVisual(display, 0)->c_class, PseudoColor);
    Colour c{};
    bool full = false;
    for (int i = 0; i < 600 && !full; ++i) {
        // Every i gives a different colour, for example 300 gives {44, 61, 7}. An 8-bit colormap
        // has at most 256 cells, so 600 tries are meant to be more than enough.
        c = Colour{i % 256, i / 256 * 60 + 1, 7};
        XColor probe = colourRequest(c);
        const size_t before = colourCacheSize();
        const uint32_t pixel = allocPixel(display, 0, c);
        // An unchanged cache size is the sign of a failed allocation. The direct XAllocColor below
        // must fail as well, which shows that the map really is full.
        if (colourCacheSize() == before) {
            full = true;
            EXPECT_EQ(pixel, BlackPixel(display, 0));
            EXPECT_FALSE(XAllocColor(display, DefaultColormap(display, 0), &probe));
        }
    }
    ASSERT_TRUE(full) << "the colormap never filled";
    const size_t entries = colourCacheSize();
    const unsigned long before = XNextRequest(display);
    EXPECT_EQ(allocPixel(display, 0, c), BlackPixel(display, 0));
    EXPECT_EQ(XNextRequest(display), before + 1);  // asked the server again
    EXPECT_EQ(colourCacheSize(), entries);
}

// With no font to load, a style is not added to the table. The second name contains %s and %n,
// which must be printed as they stand and not be taken as a format.
TEST_F(PrivateDisplay, AddStyleWithNoFontAtAllPrintsOneLine) {
    ASSERT_TRUE(removeAllFonts());
    StyleTable table;
    table.display = display;
    StdoutCapture out;
    addStyle(table, "default", Face, Face, Border, Face, 6, 1, "");
    addStyle(table, "dark", Face, Face, Border, Face, 6, 1, "-misc-%s%n-*");
    const std::string printed = out.finish();
    EXPECT_EQ(printed,
              "Failed to load any font (tried: fixed, helvetica)\n"
              "Failed to load any font (tried: -misc-%s%n-*, fixed, helvetica)\n");
    EXPECT_TRUE(table.styles.empty());
}

}  // namespace
