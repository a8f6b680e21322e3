// Run with PANELKIT_NO_CACHE=1: the colour, font and width caches stand aside
// and every lookup goes to the server; the tile cache is not affected.
#include <gtest/gtest.h>

#include <cstdlib>

#include "tests/toolkit/x_support.h"
#include "toolkit/colour.h"
#include "toolkit/render_settings.h"
#include "toolkit/softbox.h"
#include "toolkit/text.h"

namespace {

// Counts the requests sent on the connection to tell a cached answer from one that went to the
// server. XNextRequest gives the serial number of the next request, so the difference across some
// calls is the number of requests they sent. The tests depend on PANELKIT_NO_CACHE being set
// before the program starts, and the first one checks that.
class NoCache : public ::testing::Test {
protected:
    void SetUp() override {
        const char* name = std::getenv("DISPLAY");
        if (!name || !*name) GTEST_SKIP() << "DISPLAY is not set";
        display = XOpenDisplay(name);
        ASSERT_NE(display, nullptr);
    }
    void TearDown() override {
        if (display) XCloseDisplay(display);
    }
    Display* display = nullptr;
};

TEST_F(NoCache, TheSwitchIsOn) {
    ASSERT_STREQ(std::getenv("PANELKIT_NO_CACHE"), "1");
    EXPECT_TRUE(cachesDisabled());
}

TEST_F(NoCache, EveryColourIsAnAllocationRequest) {
    const Colour c{12, 34, 56};
    const unsigned long before = XNextRequest(display);
    // On this screen the pixel is the packed colour: 12, 34 and 56 are 0x0C, 0x22 and 0x38. A
    // cache would have sent one request, not a hundred.
    for (int i = 0; i < 100; ++i) EXPECT_EQ(allocPixel(display, 0, c), 0x0C2238u);
    EXPECT_EQ(XNextRequest(display) - before, 100u);
    EXPECT_EQ(colourCacheSize(), 0u);
}

TEST_F(NoCache, FontsAreLoadedAgainAndWidthsMeasuredAgain) {
    XFontStruct* first = loadFont(display, "fixed");
    ASSERT_NE(first, nullptr);
    const unsigned long before = XNextRequest(display);
    XFontStruct* second = loadFont(display, "fixed");
    ASSERT_NE(second, nullptr);
    EXPECT_GT(XNextRequest(display), before);
    EXPECT_EQ(textWidth(first, "Show example data"), XTextWidth(first, "Show example data", 17));
    EXPECT_EQ(textWidthCacheSize(), 0u);
}

TEST_F(NoCache, TilesAreStillCached) {
    TestWindow win(display, 0, 1400, 100, 200, 100);
    GC gc = DefaultGC(display, 0);
    // The tile cache is shared by the whole process, so the test compares with the count at its
    // start. Three equal draws may add only one rendering.
    const uint64_t rendered = boxTileCache().rendered;
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(drawSoftBox(display, win.window, gc, 20, 20, 140, 54, 8, {1, 2, 3}, {4, 5, 6},
                                {7, 8, 9}, 1.0));
    EXPECT_EQ(boxTileCache().rendered, rendered + 1);
}

}  // namespace
