// The toolkit drawing on a 24-bit server, read back from its windows: soft
// boxes, the shapes built on them, the colour and font caches and style
// registration.
#include <gtest/gtest.h>

#include <X11/Xutil.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "tests/toolkit/x_support.h"
#include "base/safe_text.h"
#include "toolkit/colour.h"
#include "toolkit/frame.h"
#include "toolkit/render_settings.h"
#include "toolkit/shapes.h"
#include "toolkit/softbox.h"
#include "toolkit/text.h"

namespace {

// Away from the top-left corner, where other test programs put their windows.
constexpr int WinX = 1400, WinY = 560, WinW = 480, WinH = 400;
// The three named colours differ in all channels, so a mix-up of face, border and window
// background shows up in a pixel comparison.
const Colour Background{40, 80, 120};
const Colour Face{200, 150, 50};
const Colour Border{250, 0, 0};

// The expected pixel value of a colour. Comparing it directly with what is read from a window
// works because the server is 24-bit and its pixels are the packed colour; the colour cache test
// checks that allocPixel gives the same number.
uint32_t rgb(Colour c) { return packColour(c); }

// The colour a tile pixel leaves over a known window pixel.
uint32_t expectedBlend(uint32_t tile, uint32_t under) {
    // The top byte of a tile pixel is its opacity. Each channel is mixed on its own and the
    // division truncates: black at opacity 64 over a blue of 120 gives (0 * 64 + 120 * 191) / 255
    // = 89. The tests compare for equality, so the toolkit's blend has to round the same way.
    const uint32_t a = tile >> 24;
    // An opaque pixel loses its opacity byte here, because the pixels read back from a window are
    // compared as plain 24-bit values.
    if (a == 255) return tile & 0xFFFFFF;
    if (a == 0) return under;
    uint32_t out = 0;
    for (int shift : {16, 8, 0}) {
        const uint32_t t = (tile >> shift) & 255, d = (under >> shift) & 255;
        out |= ((t * a + d * (255 - a)) / 255) << shift;
    }
    return out;
}

// Tile pixels are stored row by row without padding. There is no range check, so callers must
// first turn window coordinates into tile coordinates by subtracting the tile's origin.
uint32_t tileAt(const BoxTile& tile, int64_t i, int64_t j) {
    return tile.pixels[static_cast<size_t>(j * tile.width + i)];
}

// Each test gets a connection and a window of its own, filled with Background. The toolkit's
// caches and counters outlive a single test, which is why the tests take a count first and check
// how far it moved instead of expecting a fixed number.
class ToolkitDisplay : public ::testing::Test {
protected:
    void SetUp() override {
        // Cleared before the reset, so that a value exported in the shell that runs the tests
        // cannot change the shapes they expect.
        unsetenv("PANELKIT_ROUNDED");
        resetRenderSettings();
        const char* name = std::getenv("DISPLAY");
        // A skip or a failed assertion here keeps the test body from running, but googletest still
        // calls TearDown, so TearDown has to cope with a null display and no window.
        if (!name || !*name) GTEST_SKIP() << "DISPLAY is not set";
        display = XOpenDisplay(name);
        ASSERT_NE(display, nullptr) << "cannot open " << name;
        gc = DefaultGC(display, 0);
        win = std::make_unique<TestWindow>(display, 0, WinX, WinY, WinW, WinH);
        bgPixel = allocPixel(display, 0, Background);
        fillWindow(*win, gc, bgPixel);
    }
    void TearDown() override {
        // The window belongs to this connection and must go first. Left to the fixture's own
        // destructor, it would be destroyed after XCloseDisplay.
        win.reset();
        if (display) XCloseDisplay(display);
        resetRenderSettings();
    }
    // Builds a style by hand, without addStyle and without a font; a test that draws or measures
    // text has to set the font itself. With rgbValid set, the soft shapes take their colours from
    // the style, which the colour panel test later turns off.
    Style softStyle(int32_t cornerRadius = 6, int32_t lineWidth = 1) {
        Style s;
        s.colour[RoleFace] = Face;
        s.colour[RoleAltFace] = Face;
        s.colour[RoleBorder] = Border;
        s.colour[RoleText] = {255, 255, 255};
        // Runs after all four colours are set, since each pixel is allocated from the colour at
        // the same role index.
        for (int role = 0; role < 4; ++role) s.pixel[role] = allocPixel(display, 0, s.colour[role]);
        s.rgbValid = true;
        s.cornerRadius = cornerRadius;
        s.lineWidth = lineWidth;
        s.name = "test";
        return s;
    }
    // Returns the pixels row by row, so (x, y) is at y * WinW + x; comparing two such copies also
    // catches stray drawing far from the shape under test.
    std::vector<uint32_t> wholeWindow() { return readArea(display, win->window, 0, 0, WinW, WinH); }

    Display* display = nullptr;
    GC gc = nullptr;
    std::unique_ptr<TestWindow> win;
    uint32_t bgPixel = 0;
};

// Draws a 120 by 34 box and compares it with a tile rendered separately from the same key, blended
// by expectedBlend over the known background. The tile reaches 24 pixels beyond the box on each
// side for the shadow, so its corner lies at (76, 76) in the window.
TEST_F(ToolkitDisplay, SoftBoxBlendsOntoTheWindow) {
    const Colour top{210, 160, 60}, bottom{190, 140, 40}, border{20, 20, 20};
    ASSERT_TRUE(drawSoftBox(display, win->window, gc, 100, 100, 220, 134, 8, top, bottom, border, 1.0));
    const BoxTile tile = renderBoxTile(softBoxKey(120, 34, 8, top, bottom, border, 1.0));
    ASSERT_EQ(tile.margin, 24);
    const int ox = 100 - 24, oy = 100 - 24;
    const std::vector<uint32_t> got = readArea(display, win->window, ox, oy, tile.width, tile.height);
    ASSERT_EQ(got.size(), tile.pixels.size());
    int mismatches = 0;
    for (int j = 0; j < tile.height; ++j)
        for (int i = 0; i < tile.width; ++i)
            if (got[size_t(j * tile.width + i)] != expectedBlend(tileAt(tile, i, j), rgb(Background)))
                ++mismatches;
    EXPECT_EQ(mismatches, 0);

    const Colour middleRow{200, 150, 50};  // row 17 of 34 between top and bottom
    EXPECT_EQ(readPixel(display, win->window, 160, 117), rgb(middleRow));
    EXPECT_EQ(readPixel(display, win->window, 10, 10), rgb(Background));
    EXPECT_EQ(readPixel(display, win->window, 160, 96), rgb(Background));  // no shadow above
    // Four pixels below the box's bottom edge at 134, inside the shadow. Background is (40, 80,
    // 120), so each channel has to come out darker than its own value there.
    const uint32_t below = readPixel(display, win->window, 160, 138);
    EXPECT_LT(below & 0xFF, 120u);
    EXPECT_LT((below >> 8) & 0xFF, 80u);
    EXPECT_LT((below >> 16) & 0xFF, 40u);
}

// The shadow is translucent, so blending it again over its own result would darken it with each
// redraw. The box therefore has to blend onto what was there before it, yet notice when that has
// been painted over. The sample at (100, 78) is four pixels below the box.
TEST_F(ToolkitDisplay, RedrawingInPlaceDoesNotDarkenTheShadow) {
    const Colour top{200, 150, 50}, border{20, 20, 20};
    ASSERT_TRUE(drawSoftBox(display, win->window, gc, 40, 40, 160, 74, 8, top, top, border, 1.0));
    const std::vector<uint32_t> first = wholeWindow();
    const uint32_t shadow = readPixel(display, win->window, 100, 78);
    EXPECT_NE(shadow, rgb(Background));
    for (int frame = 0; frame < 3; ++frame)
        ASSERT_TRUE(drawSoftBox(display, win->window, gc, 40, 40, 160, 74, 8, top, top, border, 1.0));
    EXPECT_EQ(wholeWindow(), first);
    // Painted over in between, the box blends onto the new contents.
    const uint32_t green = allocPixel(display, 0, {0, 200, 0});
    fillWindow(*win, gc, green);
    ASSERT_TRUE(drawSoftBox(display, win->window, gc, 40, 40, 160, 74, 8, top, top, border, 1.0));
    const uint32_t onGreen = readPixel(display, win->window, 100, 78);
    // Neither the green nor the shadow has any red, while Background has 40. Red left in this
    // pixel would mean the box was blended over the old backdrop.
    EXPECT_EQ(onGreen & 0xFF0000, 0u);
    EXPECT_GT((onGreen >> 8) & 0xFF, 0u);
    EXPECT_LT((onGreen >> 8) & 0xFF, 200u);
}

// Inside full redraws a box redrawn in place is composed from its memory:
// nothing is read back and the window shows what the read-back gave. What
// is painted under it between redraws is not seen until an exposure of its
// area, after which the box reads the window again.
TEST_F(ToolkitDisplay, InsideFramesTheBackdropIsKeptUntilAnExposure) {
    const Colour top{200, 150, 50}, border{20, 20, 20};
    // One redraw as the toolkit sees it: the begin and end calls bracket the drawing, and that is
    // what allows the box to use its remembered backdrop. The sync makes the server finish before
    // the window is read.
    auto frame = [&]() {
        beginSoftBoxFrame();
        const bool drawn =
            drawSoftBox(display, win->window, gc, 40, 40, 160, 74, 8, top, top, border, 1.0);
        endSoftBoxFrame();
        XSync(display, False);
        return drawn;
    };
    ASSERT_TRUE(frame());
    const std::vector<uint32_t> first = wholeWindow();
    // Taken after the first frame, which has no remembered backdrop yet and may read the window;
    // the three frames that follow must leave the counter alone.
    const uint64_t readBefore = softBoxReadBacks();
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(frame());
    EXPECT_EQ(softBoxReadBacks(), readBefore);
    EXPECT_EQ(wholeWindow(), first);

    const uint32_t green = allocPixel(display, 0, {0, 200, 0});
    fillWindow(*win, gc, green);
    ASSERT_TRUE(frame());
    // The window is green by now, but the pixel still has the shadow colour from the first frame,
    // at index 78 * 480 + 100 = 37540.
    EXPECT_EQ(readPixel(display, win->window, 100, 78), first[78 * WinW + 100])
        << "composed over the remembered backdrop";
    // Filled again because the frame above put the box with its old backdrop back on the window.
    // The exposed square covers 90 to 109 across and 70 to 89 down, just a part of the box's area,
    // and that has to be enough to drop the whole memory.
    fillWindow(*win, gc, green);
    repaintExposed(display, win->window, 90, 70, 20, 20);
    ASSERT_TRUE(frame());
    EXPECT_GT(softBoxReadBacks(), readBefore);
    const uint32_t onGreen = readPixel(display, win->window, 100, 78);
    EXPECT_EQ(onGreen & 0xFF0000, 0u);
    EXPECT_GT((onGreen >> 8) & 0xFF, 0u);
    EXPECT_LT((onGreen >> 8) & 0xFF, 200u);
}

// A box that is wholly out of sight counts as drawn, unlike one that is too small. The shadow
// margin matters here: the third box starts at 510, and even 24 pixels further left, at 486, it is
// still outside a window 480 wide.
TEST_F(ToolkitDisplay, SoftBoxOutsideTheWindowDrawsNothing) {
    const std::vector<uint32_t> before = wholeWindow();
    EXPECT_TRUE(drawSoftBox(display, win->window, gc, -500, -300, -300, -200, 8, Face, Face, Border, 1.0));
    EXPECT_TRUE(drawSoftBox(display, win->window, gc, 20, -200, 120, -100, 8, Face, Face, Border, 1.0));
    EXPECT_TRUE(drawSoftBox(display, win->window, gc, WinW + 30, 10, WinW + 130, 50, 8, Face, Face,
                            Border, 1.0));
    EXPECT_EQ(wholeWindow(), before);
}

// The box runs from (-30, -10) to (60, 40), so it is 90 by 50 and its tile starts at (-54, -34).
// Window pixel (0, 0) must then show tile pixel (54, 34); a copy that clips the target without
// moving the source would fail here.
TEST_F(ToolkitDisplay, SoftBoxPartlyOutsideTheWindowWritesTheOverlapOnly) {
    const Colour top{90, 200, 90};
    ASSERT_TRUE(drawSoftBox(display, win->window, gc, -30, -10, 60, 40, 8, top, top, Border, 1.0));
    const BoxTile tile = renderBoxTile(softBoxKey(90, 50, 8, top, top, Border, 1.0));
    const int ox = -30 - tile.margin, oy = -10 - tile.margin;
    const int visibleW = ox + tile.width, visibleH = oy + tile.height;
    const std::vector<uint32_t> got = readArea(display, win->window, 0, 0, visibleW, visibleH);
    int mismatches = 0;
    for (int y = 0; y < visibleH; ++y)
        for (int x = 0; x < visibleW; ++x)
            if (got[size_t(y * visibleW + x)] !=
                expectedBlend(tileAt(tile, x - ox, y - oy), rgb(Background)))
                ++mismatches;
    EXPECT_EQ(mismatches, 0);
    // Top and bottom colours are equal, so the inside of the box is flat. Column visibleW is the
    // first one beyond the tile, and the two far corners would show pixels that ended up at the
    // opposite edge.
    EXPECT_EQ(readPixel(display, win->window, 5, 20), rgb(top));
    EXPECT_EQ(readPixel(display, win->window, visibleW, 5), rgb(Background));
    EXPECT_EQ(readPixel(display, win->window, WinW - 1, 0), rgb(Background));
    EXPECT_EQ(readPixel(display, win->window, 5, WinH - 1), rgb(Background));
}

// Sides of 2 pixels and a box whose right edge lies left of its left edge are refused with false
// and leave the window untouched. A side of 3 is accepted.
TEST_F(ToolkitDisplay, TinyBoxesAndTheTileCache) {
    const std::vector<uint32_t> before = wholeWindow();
    EXPECT_FALSE(drawSoftBox(display, win->window, gc, 10, 10, 12, 40, 1, Face, Face, Border, 1.0));
    EXPECT_FALSE(drawSoftBox(display, win->window, gc, 10, 10, 40, 12, 1, Face, Face, Border, 1.0));
    EXPECT_FALSE(drawSoftBox(display, win->window, gc, 40, 10, 10, 40, 1, Face, Face, Border, 1.0));
    EXPECT_EQ(wholeWindow(), before);

    // The colour {1, 2, 3} makes a key that no other box in these tests uses, so the first draw
    // must render a tile and the second must find it in the cache.
    const uint64_t rendered = boxTileCache().rendered;
    const Colour odd{1, 2, 3};
    EXPECT_TRUE(drawSoftBox(display, win->window, gc, 10, 10, 13, 13, 1, odd, odd, odd, 1.0));
    EXPECT_EQ(boxTileCache().rendered, rendered + 1);
    EXPECT_TRUE(drawSoftBox(display, win->window, gc, 10, 10, 13, 13, 1, odd, odd, odd, 1.0));
    EXPECT_EQ(boxTileCache().rendered, rendered + 1);
    EXPECT_EQ(readPixel(display, win->window, 11, 11), rgb(odd));
}

TEST_F(ToolkitDisplay, WindowPartlyOffTheScreenGetsTheOpaqueTile) {
    // Reading this window back would be a protocol error: the box reaches past the screen edge.
    TestWindow edge(display, 0, 1920 - 100, 100, 300, 200);
    // The window starts at 1820 on a screen taken to be 1920 wide, so just its first 100 columns
    // are on the screen. The comparison below reads exactly those, since a wider read would itself
    // be an error.
    fillWindow(edge, gc, bgPixel);
    const Colour top{90, 200, 90};
    ASSERT_TRUE(drawSoftBox(display, edge.window, gc, 20, 20, 200, 80, 8, top, top, Border, 1.0));
    // The opaque tile has the toolkit's own background already mixed in, in place of the window's
    // contents. That is why (0, 0), under the tile, shows the toolkit background, while (50, 110),
    // below its last row at 103, keeps the window's.
    const BoxTile opaque = renderBoxOpaque(softBoxKey(180, 60, 8, top, top, Border, 1.0));
    const int ox = 20 - opaque.margin, oy = 20 - opaque.margin;
    ASSERT_EQ(oy + opaque.height, 104);
    const std::vector<uint32_t> got = readArea(display, edge.window, 0, 0, 100, 104);
    int mismatches = 0;
    for (int y = 0; y < 104; ++y)
        for (int x = 0; x < 100; ++x)
            if (got[size_t(y * 100 + x)] != (tileAt(opaque, x - ox, y - oy) & 0xFFFFFF)) ++mismatches;
    EXPECT_EQ(mismatches, 0);
    EXPECT_EQ(readPixel(display, edge.window, 0, 0), rgb(toolkitStyle().background));
    EXPECT_EQ(readPixel(display, edge.window, 60, 50), rgb(top));
    EXPECT_EQ(readPixel(display, edge.window, 50, 110), rgb(Background));
}

// Reading back an unmapped window is a BadMatch error, and Xlib's default handler ends the process
// on it. Errors arrive asynchronously, so the sync makes a pending one strike inside this test.
TEST_F(ToolkitDisplay, UnmappedWindowDoesNotEndTheProgram) {
    TestWindow hidden(display, 0, WinX, WinY, 200, 100, false);
    EXPECT_TRUE(drawSoftBox(display, hidden.window, gc, 20, 20, 120, 60, 8, Face, Face, Border, 1.0));
    XSync(display, False);
}

// A soft fill with a line width of 1 already contains its border and leaves a one-time note, which
// the next outline of the same box uses up instead of drawing. The cases after it show when the
// outline must be drawn: a second call, a line width of 2, and a box at another place.
TEST_F(ToolkitDisplay, SoftFillSkipsTheOutlineOfTheSameBox) {
    toolkitStyle().enabled = true;
    const Style thin = softStyle(6, 1);
    fillRounded(display, win->window, gc, thin, 40, 40, 160, 74);
    EXPECT_TRUE(outlineSkip().active);
    const std::vector<uint32_t> filled = wholeWindow();
    outlineRounded(display, win->window, gc, thin, 40, 40, 160, 74);
    EXPECT_FALSE(outlineSkip().active);
    EXPECT_EQ(wholeWindow(), filled);
    // The flag is spent: a second outline of the same box is drawn.
    outlineRounded(display, win->window, gc, thin, 40, 40, 160, 74);
    EXPECT_EQ(readPixel(display, win->window, 100, 40), thin.pixel[RoleBorder]);

    const Style thick = softStyle(6, 2);
    fillRounded(display, win->window, gc, thick, 40, 140, 160, 174);
    outlineRounded(display, win->window, gc, thick, 40, 140, 160, 174);
    EXPECT_EQ(readPixel(display, win->window, 100, 140), thick.pixel[RoleBorder]);

    fillRounded(display, win->window, gc, thin, 40, 240, 160, 274);
    outlineRounded(display, win->window, gc, thin, 200, 240, 320, 274);
    EXPECT_EQ(readPixel(display, win->window, 260, 240), thin.pixel[RoleBorder]);
}

// The panel and the button are each compared with a bare soft box of the same size, radius and
// colours over a fresh background. An extra outline on top would show as a difference in the
// whole-window copy.
TEST_F(ToolkitDisplay, SoftPanelIsNotOutlinedAgain) {
    toolkitStyle().enabled = true;
    const Style style = softStyle();
    drawPanel(display, win->window, gc, style, 60, 60, 360, 200);
    const std::vector<uint32_t> panel = wholeWindow();
    // Both drawings have to start from the same pixels, because the shadow takes in whatever lies
    // under it.
    fillWindow(*win, gc, bgPixel);
    const ToolkitStyle& look = toolkitStyle();
    ASSERT_TRUE(drawSoftBox(display, win->window, gc, 60, 60, 360, 200, boxRadius(300, 140, 0),
                            lighten(Face, look.lightenAmount), darken(Face, look.darkenAmount), Border,
                            1.0));
    EXPECT_EQ(wholeWindow(), panel);

    fillWindow(*win, gc, bgPixel);
    drawButtonFace(display, win->window, gc, style, 60, 60, 180, 94);
    const std::vector<uint32_t> button = wholeWindow();
    fillWindow(*win, gc, bgPixel);
    ASSERT_TRUE(drawSoftBox(display, win->window, gc, 60, 60, 180, 94, 8,
                            lighten(Face, look.lightenAmount), darken(Face, look.darkenAmount), Border,
                            1.0));
    EXPECT_EQ(wholeWindow(), button);
}

TEST_F(ToolkitDisplay, ColourPanelPicksItsSoftColours) {
    toolkitStyle().enabled = true;
    const ToolkitStyle& look = toolkitStyle();
    Style style = softStyle();
    const Colour white{255, 255, 255};
    // The tile cache tells which colours were picked, since the key holds them all: with valid
    // style colours, the shaded Face and the style's border must appear under a 400 by 200 key.
    fillColourPanel(display, win->window, gc, style, white, true, 1.0, true, 20, 20, 420, 220);
    EXPECT_TRUE(softPanelDrawn());
    EXPECT_EQ(boxTileCache().tiles.count(softBoxKey(400, 200, boxRadius(400, 200, 0),
                                                    lighten(Face, look.lightenAmount),
                                                    darken(Face, look.darkenAmount), Border, 1.0)),
              1u);
    // Without valid style colours the panel falls back to the colour passed in: white at the top,
    // a darkened white below, a grey border of 199, and the strength of 0.5 given by the caller.
    style.rgbValid = false;
    fillColourPanel(display, win->window, gc, style, white, true, 0.5, true, 20, 20, 420, 221);
    EXPECT_TRUE(softPanelDrawn());
    EXPECT_EQ(boxTileCache().tiles.count(softBoxKey(400, 201, boxRadius(400, 201, 0), white,
                                                    darken(white, look.darkenAmount),
                                                    Colour{199, 199, 199}, 0.5)),
              1u);

    toolkitStyle().enabled = false;  // plain: the caller's foreground, square
    const uint32_t fill = allocPixel(display, 0, {9, 99, 199});
    XSetForeground(display, gc, fill);
    fillColourPanel(display, win->window, gc, style, white, true, 1.0, true, 30, 300, 130, 340);
    EXPECT_FALSE(softPanelDrawn());
    // The right and bottom edges are exclusive: 30 to 130 fills columns 30 to 129, so (129, 339)
    // is filled and (130, 340) is not. The filled corner pixels also show that nothing was
    // rounded.
    EXPECT_EQ(readPixel(display, win->window, 30, 300), fill);
    EXPECT_EQ(readPixel(display, win->window, 129, 339), fill);
    EXPECT_EQ(readPixel(display, win->window, 130, 340), bgPixel);
}

// The cache is keyed by connection, screen and colour. Xlib's request counter shows the traffic:
// two new entries cost two requests, and asking again costs none. The same colour on a second
// connection makes a third entry.
TEST_F(ToolkitDisplay, ColourCacheKeepsOneEntryPerScreen) {
    ASSERT_GE(ScreenCount(display), 2);
    const Colour c{3, 141, 59};
    const size_t entries = colourCacheSize();
    unsigned long before = XNextRequest(display);
    const uint32_t p0 = allocPixel(display, 0, c);
    const uint32_t p1 = allocPixel(display, 1, c);
    EXPECT_EQ(XNextRequest(display) - before, 2u);
    EXPECT_EQ(colourCacheSize(), entries + 2);
    before = XNextRequest(display);
    EXPECT_EQ(allocPixel(display, 0, c), p0);
    EXPECT_EQ(allocPixel(display, 1, c), p1);
    EXPECT_EQ(XNextRequest(display), before);
    EXPECT_EQ(p0, rgb(c));

    Display* second = XOpenDisplay(std::getenv("DISPLAY"));
    ASSERT_NE(second, nullptr);
    allocPixel(second, 0, c);
    EXPECT_EQ(colourCacheSize(), entries + 3);
    XCloseDisplay(second);
}

TEST_F(ToolkitDisplay, CachesForgetAClosedDisplay) {
    // Already counts what the fixture allocated on its own connection. Closing the other one must
    // bring the size back to this number, not to zero.
    const size_t entries = colourCacheSize();
    Display* other = XOpenDisplay(std::getenv("DISPLAY"));
    ASSERT_NE(other, nullptr);
    allocPixel(other, 0, {5, 6, 7});
    allocPixel(other, 1, {5, 6, 7});
    ASSERT_NE(loadFont(other, "fixed"), nullptr);
    EXPECT_EQ(colourCacheSize(), entries + 2);
    XCloseDisplay(other);
    EXPECT_EQ(colourCacheSize(), entries);
    EXPECT_EQ(textWidthCacheSize(), 0u);
    // A new connection, often at the same address, loads its own font.
    Display* again = XOpenDisplay(std::getenv("DISPLAY"));
    ASSERT_NE(again, nullptr);
    XFontStruct* font = loadFont(again, "fixed");
    ASSERT_NE(font, nullptr);
    // Puts the font id in a request on the new connection, so that the server has to check that it
    // is valid there.
    XSetFont(again, DefaultGC(again, 0), font->fid);
    XSync(again, False);  // a stale font id would end the program here
    XCloseDisplay(again);
}

// A font that was found is returned again as the same pointer without a request, and an empty name
// is refused without asking the server. A failed name is not remembered: the request counter has
// to move on both tries.
TEST_F(ToolkitDisplay, FontsAreCachedButMissingOnesRetried) {
    XFontStruct* fixed = loadFont(display, "fixed");
    ASSERT_NE(fixed, nullptr);
    unsigned long before = XNextRequest(display);
    EXPECT_EQ(loadFont(display, "fixed"), fixed);
    EXPECT_EQ(XNextRequest(display), before);
    EXPECT_EQ(loadFont(display, ""), nullptr);
    EXPECT_EQ(XNextRequest(display), before);
    EXPECT_EQ(loadFont(display, "-nosuch-font-*"), nullptr);
    const unsigned long afterFirst = XNextRequest(display);
    EXPECT_GT(afterFirst, before);
    EXPECT_EQ(loadFont(display, "-nosuch-font-*"), nullptr);
    EXPECT_GT(XNextRequest(display), afterFirst);
    EXPECT_EQ(fontHeight(fixed), fixed->ascent + fixed->descent);
}

TEST_F(ToolkitDisplay, AddStyleFallsBackToFixedSilently) {
    StyleTable table;
    table.display = display;
    table.screen = 0;
    StdoutCapture out;
    // The colours go in the order face, alternate face, border, text, followed by corner radius
    // and line width, as the checks below confirm. No font matches this name, so the style must
    // end up with the cached "fixed" font, and nothing may be printed about it.
    addStyle(table, "default", Face, {1, 2, 3}, Border, {4, 5, 6}, 6, 2,
             "-misc-nosuchfamily-medium-r-normal--13-*");
    addStyle(table, "dark", Face, Face, Border, Face, 0, 1, "-misc-fixed-medium-r-normal--13-*");
    EXPECT_EQ(out.finish(), "");
    ASSERT_EQ(table.styles.size(), 2u);
    const Style& s = table.styles[0];
    EXPECT_EQ(s.name, "default");
    EXPECT_EQ(s.font, loadFont(display, "fixed"));
    EXPECT_TRUE(s.rgbValid);
    EXPECT_EQ(s.cornerRadius, 6);
    EXPECT_EQ(s.lineWidth, 2);
    EXPECT_EQ(s.colour[RoleAltFace], (Colour{1, 2, 3}));
    EXPECT_EQ(s.pixel[RoleText], allocPixel(display, 0, {4, 5, 6}));
    EXPECT_EQ(s.pixel[RoleBorder], rgb(Border));
    EXPECT_EQ(table.styles[1].font, loadFont(display, "-misc-fixed-medium-r-normal--13-*"));
}

// Fills the width cache to its bound of 8193. Starting from an empty cache, "Refresh" takes one
// place and w0 to w8191 the rest; the limit of 20000 ends the loop if the bound is not reached.
TEST_F(ToolkitDisplay, TextWidthCacheEmptiesAtItsBound) {
    XFontStruct* fixed = loadFont(display, "fixed");
    ASSERT_NE(fixed, nullptr);
    EXPECT_EQ(textWidth(fixed, "Refresh"), XTextWidth(fixed, "Refresh", 7));
    int i = 0;
    while (textWidthCacheSize() < 8193 && i < 20000) textWidth(fixed, std::string("w").append(std::to_string(i++)));
    ASSERT_EQ(textWidthCacheSize(), 8193u);
    // Measures the last string added once more. A full cache may be emptied for a new string, but
    // not for one it already holds; the new string further down then leaves a cache of one entry.
    textWidth(fixed, "w" + std::to_string(i - 1));  // a hit changes nothing
    EXPECT_EQ(textWidthCacheSize(), 8193u);
    EXPECT_EQ(textWidth(fixed, "one more"), XTextWidth(fixed, "one more", 8));
    EXPECT_EQ(textWidthCacheSize(), 1u);
}

TEST_F(ToolkitDisplay, DrawTextInksInsideItsBoxInTheTextColour) {
    Style style = softStyle();
    style.font = loadFont(display, "fixed");
    ASSERT_NE(style.font, nullptr);
    drawText(display, win->window, gc, style, 20, 20, 140, 54, "Refresh");
    const std::vector<uint32_t> got = wholeWindow();
    int ink = 0, stray = 0;
    for (int y = 0; y < WinH; ++y)
        for (int x = 0; x < WinW; ++x) {
            if (got[size_t(y * WinW + x)] == bgPixel) continue;
            // The text has to keep 2 pixels clear of the left and right edges of its box, 20 to
            // 140, but may use the full height. A pixel that is outside, or inside in some colour
            // other than the text's, counts as stray.
            const bool inside = x >= 22 && x < 138 && y >= 20 && y < 54;
            (inside && got[size_t(y * WinW + x)] == style.pixel[RoleText] ? ink : stray)++;
        }
    EXPECT_GT(ink, 20);
    EXPECT_EQ(stray, 0);
    // drawText leaves its colour and font set in the graphics context, so code drawing afterwards
    // with the same one must set its own.
    XGCValues values;
    XGetGCValues(display, gc, GCForeground | GCFont, &values);
    EXPECT_EQ(values.foreground, style.pixel[RoleText]);
    EXPECT_EQ(values.font, style.font->fid);
}

// A process's bytes never choose a glyph: what is drawn and measured is the
// safe text, and a shortened name ends between characters.
TEST_F(ToolkitDisplay, ProcessBytesAreDrawnAndMeasuredAsSafeText) {
    Style style = softStyle();
    style.font = loadFont(display, "fixed");
    ASSERT_NE(style.font, nullptr);
    // The samples hold an escape and a delete character, a control character encoded in two bytes,
    // a text direction override, and bytes that are not valid UTF-8. The split literal keeps the
    // digit after \x9b from being read as part of the escape.
    for (const std::string text : {"esc\x1b[31m\x7f", "csi\xc2\x9b" "1m\t", "\xe2\x80\xae" "gpj.exe",
                                   "bad\xff\xfeutf"}) {
        const std::string safe = safeText(text);
        // If the safe text equalled the sample, the comparisons of width and picture below would
        // pass without showing anything.
        ASSERT_NE(safe, text);
        EXPECT_EQ(textWidth(style.font, text), XTextWidth(style.font, safe.data(), static_cast<int>(safe.size())))
            << text;
        fillWindow(*win, gc, bgPixel);
        drawText(display, win->window, gc, style, 0, 0, WinW, 40, text);
        const std::vector<uint32_t> hostile = wholeWindow();
        fillWindow(*win, gc, bgPixel);
        drawText(display, win->window, gc, style, 0, 0, WinW, 40, safe);
        EXPECT_EQ(hostile, wholeWindow()) << text;
    }
    // One single-byte letter followed by thirty two-byte ones, 61 bytes in all. The two-byte
    // characters start at odd offsets, so a cut made by bytes after an even count would split one
    // and fail isSafeText.
    std::string name = "a";
    for (int i = 0; i < 30; ++i) name += "\xc3\xa9";
    // Stays below the full width so that the name has to be shortened each time, starting from a
    // room of a single pixel.
    for (int32_t room = 1; room < textWidth(style.font, name); room += 5) {
        const std::string cut = ellipsize(style, name, room);
        EXPECT_TRUE(isSafeText(cut)) << room << ": " << cut;
    }
}

}  // namespace
