// The toolkit's pure rules, without a display: radius and hit test, colour
// arithmetic, text measurement and layout, the soft tile renderer and its cache.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include <X11/Xutil.h>

#include "app/themes.h"
#include "toolkit/backdrop.h"
#include "toolkit/colour.h"
#include "toolkit/render_settings.h"
#include "toolkit/rounding.h"
#include "toolkit/shapes.h"
#include "toolkit/softbox.h"
#include "toolkit/text.h"

namespace {

// Checks the toolkit's calculations mostly with tables of inputs and expected results, and needs
// no X server because fonts and images are built by hand. Render settings and the selected theme
// are shared by the whole process, so the fixture resets them around each test and a test may
// change them freely. The tile tests build a key with tileKey, render it and look at single pixels
// through tilePixel. The blending test puts such a tile over the made-up window contents of
// windowPixel, which the read-back test uses too.
class ToolkitRules : public ::testing::Test {
protected:
    void SetUp() override {
        unsetenv("PANELKIT_ROUNDED");
        resetRenderSettings();
    }
    void TearDown() override {
        resetRenderSettings();
        setSelectedTheme(nullptr);
    }
    static void roundedOn() { toolkitStyle().enabled = true; }
};

// A monospace font without a server: XTextWidth only reads the metrics.
XFontStruct fakeFont(Font fid, int advance, int ascent, int descent) {
    XFontStruct font{};
    font.fid = fid;
    font.min_byte1 = font.max_byte1 = 0;
    // The range covers every byte value and there is no per-character table, so XTextWidth takes
    // the width in min_bounds for each byte.
    font.min_char_or_byte2 = 0;
    font.max_char_or_byte2 = 255;
    font.min_bounds.width = font.max_bounds.width = static_cast<short>(advance);
    font.ascent = ascent;
    font.descent = descent;
    return font;
}

// Puts alpha 255 above the packed colour: {40, 60, 80} becomes 0xFF283C50.
uint32_t opaque(Colour c) { return 0xFF000000u | packColour(c); }

// Top and bottom are the same colour, so the interior is flat unless a test changes one of them. A
// shadow of 0 also shrinks the tile's margin.
BoxTileKey tileKey(int32_t w, int32_t h, int32_t r, double shadow) {
    BoxTileKey key;
    key.width = w;
    key.height = h;
    key.radius = r;
    key.borderWidth = 1;
    key.shadowOffset = 6;
    key.shadowBlur = 16;
    key.shadow = shadow;
    key.top = {40, 60, 80};
    key.bottom = {40, 60, 80};
    key.border = {200, 10, 30};
    key.background = {13, 17, 23};
    return key;
}

// Pixels are stored row by row, and i and j count from the tile's corner, not the box's. Box pixel
// (x, y) is therefore at (margin + x, margin + y). Nothing checks the range.
uint32_t tilePixel(const BoxTile& tile, int i, int j) {
    return tile.pixels[static_cast<size_t>(j) * static_cast<size_t>(tile.width) +
                       static_cast<size_t>(i)];
}

TEST_F(ToolkitRules, BoxRadiusFollowsTheSizeRule) {
    struct Case {
        int32_t w, h, requested, radius;
    } cases[] = {
        {120, 34, 0, 8},    // button: 16 * 0.5
        {920, 220, 13, 18}, // chart panel: 16 * 1.1 = 17.6
        {300, 50, 0, 18},   // wide enough for the large scale
        {20, 20, 30, 10},   // 15, limited to half the side
        {299, 89, 0, 8},
        {300, 89, 0, 18},
        {299, 90, 0, 18},   // tall enough for the large scale
        {100, 50, 17, 9},   // 8.5 rounds away from zero
        {100, 80, 100, 20},   // request capped at 40
        {1000, 1000, 100, 44},
        {10, 4, 0, 2},
        {-10, 20, 0, 0},    // never negative
    };
    // The rows fit this rule: take the larger of 16 and the request, at most 40, times 1.1 from
    // 300 wide or 90 high and 0.5 below that, then round and limit to half the shorter side. For
    // 1000x1000 with a request of 100 that is 40 * 1.1 = 44.
    for (const Case& c : cases)
        EXPECT_EQ(boxRadius(c.w, c.h, c.requested), c.radius) << c.w << "x" << c.h << " r" << c.requested;
}

// With radius 8 the first corner's arc is centred on (18, 28). Point (12, 22) is 8.49 away and
// misses, while (13, 23) is 7.07 away and hits.
TEST_F(ToolkitRules, HitRoundedRectCutsTheCornersOnlyWhenRounded) {
    struct Case {
        int px, py, radius;
        bool rounded, hit;
    } cases[] = {
        {10, 20, 8, true, false},   // exact corner of a 120x34 button
        {70, 20, 8, true, true},    // middle of the top edge
        {130, 54, 8, true, false},  // opposite corner
        {12, 22, 8, true, false},   // just outside the arc
        {13, 23, 8, true, true},    // just inside it
        {70, 37, 8, true, true},
        {9, 30, 8, true, false},    // left of the box
        {10, 20, 8, false, true},   // rounded look off: plain box
        {10, 20, 0, true, true},    // radius 0: plain inclusive box
        {130, 54, 0, true, true},
        {131, 54, 0, true, false},
        {70, 55, 0, true, false},
    };
    for (const Case& c : cases) {
        toolkitStyle().enabled = c.rounded;
        EXPECT_EQ(hitRoundedRect(c.px, c.py, 10, 20, 130, 54, c.radius), c.hit)
            << c.px << "," << c.py << " r" << c.radius << (c.rounded ? " rounded" : " plain");
    }
}

// The variable overrides the enabled style, and it has to be looked up on each call: the second
// check expects the rounded answer again straight after unsetenv, with no reset between.
TEST_F(ToolkitRules, HitRoundedRectObeysTheRoundedSwitch) {
    roundedOn();
    setenv("PANELKIT_ROUNDED", "off", 1);
    EXPECT_TRUE(hitRoundedRect(10, 20, 10, 20, 130, 54, 8));
    unsetenv("PANELKIT_ROUNDED");
    EXPECT_FALSE(hitRoundedRect(10, 20, 10, 20, 130, 54, 8));
}

TEST_F(ToolkitRules, LightenAndDarkenRoundHalvesAwayFromZero) {
    struct Case {
        Colour in;
        double f;
        Colour lightened, darkened;
    } cases[] = {
        {{0, 1, 3}, 0.5, {128, 128, 129}, {0, 1, 2}},  // 127.5 -> 128, 0.5 -> 1, 1.5 -> 2
        {{255, 255, 255}, 0.5, {255, 255, 255}, {128, 128, 128}},
        {{255, 255, 255}, 0.22, {255, 255, 255}, {199, 199, 199}},
        {{100, 200, 255}, 0.07, {111, 204, 255}, {93, 186, 237}},
        {{100, 200, 0}, 0.05, {108, 203, 13}, {95, 190, 0}},
        {{10, 20, 30}, 0.0, {10, 20, 30}, {10, 20, 30}},
        {{10, 20, 30}, 1.0, {255, 255, 255}, {0, 0, 0}},
    };
    for (const Case& c : cases) {
        // Lightening moves a channel towards 255 by the fraction f and darkening scales it by 1 -
        // f. For 100 and 0.07 that is 100 + 10.85, so 111, and 93.
        EXPECT_EQ(lighten(c.in, c.f), c.lightened) << c.f;
        EXPECT_EQ(darken(c.in, c.f), c.darkened) << c.f;
    }
}

TEST_F(ToolkitRules, ColoursPackAndBecomeSixteenBitRequests) {
    EXPECT_EQ(packColour({0x12, 0x34, 0x56}), 0x123456u);
    // Only the low 8 bits of a channel are kept: 257 becomes 0x01 and -1 becomes 0xFF. Without the
    // mask they would spill into the neighbouring channels.
    EXPECT_EQ(packColour({257, -1, 0}), 0x01FF00u);
    // The default puts the 8-bit value in the high byte alone, so 255 gives 255 * 256 = 65280 and
    // not 65535.
    XColor white = colourRequest({255, 255, 255});
    EXPECT_EQ(white.red, 65280);
    EXPECT_EQ(white.green, 65280);
    EXPECT_EQ(white.blue, 65280);
    EXPECT_EQ(white.flags, DoRed | DoGreen | DoBlue);
    XColor mixed = colourRequest({1, 128, 0});
    EXPECT_EQ(mixed.red, 256);
    EXPECT_EQ(mixed.green, 32768);
    EXPECT_EQ(mixed.blue, 0);
}

// The window background's rule: the 8-bit value in both bytes.
TEST_F(ToolkitRules, ColourRequestWithBothBytes) {
    XColor white = colourRequest({255, 255, 255}, ChannelWidth::BothBytes);
    EXPECT_EQ(white.red, 65535);
    EXPECT_EQ(white.green, 65535);
    EXPECT_EQ(white.blue, 65535);
    EXPECT_EQ(white.flags, DoRed | DoGreen | DoBlue);
    XColor mixed = colourRequest({1, 128, 0}, ChannelWidth::BothBytes);
    // Both bytes means the value times 257: 1 gives 257 and 128 gives 32896.
    EXPECT_EQ(mixed.red, 257);
    EXPECT_EQ(mixed.green, 32896);
    EXPECT_EQ(mixed.blue, 0);
    EXPECT_EQ(colourChannel(0x12, ChannelWidth::HighByte), 0x1200);
    EXPECT_EQ(colourChannel(0x12, ChannelWidth::BothBytes), 0x1212);
}

TEST(SelectedTheme, NoneUntilSet) {
    EXPECT_EQ(selectedTheme(), nullptr);
    const Theme* nord = findTheme("nord");
    setSelectedTheme(nord);
    EXPECT_EQ(selectedTheme(), nord);
    // This test does not use the fixture, so it has to clear the selection itself for the tests
    // that follow.
    setSelectedTheme(nullptr);
    EXPECT_EQ(selectedTheme(), nullptr);
}

TEST_F(ToolkitRules, ThemeColourNeedsASelectedThemeAndASlot) {
    const Colour fallback{1, 2, 3};
    setSelectedTheme(nullptr);
    EXPECT_EQ(themeColour(0, fallback), fallback);
    const Theme* theme = findTheme("github-dark");
    ASSERT_NE(theme, nullptr);
    setSelectedTheme(theme);
    EXPECT_EQ(themeColour(0, fallback), (Colour{0x0d, 0x11, 0x17}));
    EXPECT_EQ(themeColour(17, fallback), (Colour{0xf7, 0x78, 0xba}));
    // Slots run from 0 to ThemeSlotCount - 1; an index on either side of that gives the fallback.
    EXPECT_EQ(themeColour(-1, fallback), fallback);
    EXPECT_EQ(themeColour(ThemeSlotCount, fallback), fallback);
}

TEST_F(ToolkitRules, ResolveStylePicksByNameThenTheCurrentStyle) {
    StyleTable table;
    table.currentStyle = 5;
    Style zero = resolveStyle(table, "default");
    EXPECT_EQ(zero.lineWidth, 1);
    EXPECT_FALSE(zero.rgbValid);
    EXPECT_EQ(zero.font, nullptr);
    EXPECT_TRUE(zero.name.empty());
    EXPECT_EQ(zero.pixel[RoleText], 0u);
    EXPECT_EQ(table.currentStyle, 5);  // an empty table resets nothing

    // The name "a" is registered twice with different line widths, so the width tells which entry
    // was picked.
    for (auto [name, width] : {std::pair{"a", 1}, std::pair{"b", 2}, std::pair{"a", 3}}) {
        Style s;
        s.name = name;
        s.lineWidth = width;
        table.styles.push_back(s);
    }
    table.currentStyle = 1;
    EXPECT_EQ(resolveStyle(table, "a").lineWidth, 1);  // first registration wins
    EXPECT_EQ(resolveStyle(table, "").lineWidth, 2);
    EXPECT_EQ(resolveStyle(table, "A").lineWidth, 2);  // exact match only
    // 3 is one past the last of the three styles. An index out of range is set to 0 in the table
    // itself, and the first style is returned.
    for (int bad : {3, -1, 100}) {
        table.currentStyle = bad;
        EXPECT_EQ(resolveStyle(table, "nope").lineWidth, 1) << bad;
        EXPECT_EQ(table.currentStyle, 0) << bad;
    }
    // 4 is out of range too, but the name matches and the index is not looked at, so it is not
    // corrected.
    table.currentStyle = 4;
    EXPECT_EQ(resolveStyle(table, "b").lineWidth, 2);
    EXPECT_EQ(table.currentStyle, 4);  // a matched name leaves it alone
}

TEST_F(ToolkitRules, TextWithoutAFontCountsEightPixelsPerByte) {
    EXPECT_EQ(textWidth(nullptr, "..."), 24);
    EXPECT_EQ(textWidth(nullptr, ""), 0);
    // The length comes from the view, so the zero byte in the middle counts like the others: 3 * 8
    // = 24.
    EXPECT_EQ(textWidth(nullptr, std::string_view("a\0b", 3)), 24);
    EXPECT_EQ(fontHeight(nullptr), 0);
}

TEST_F(ToolkitRules, EllipsizeWithoutAFont) {
    const Style plain;  // no font
    struct Case {
        const char* text;
        int32_t available;
        const char* result;
    } cases[] = {
        {"abcdef", 30, "..."},  // one byte and the dots are 32
        {"abcdef", 10, "a"},    // the dots do not fit: bytes only
        {"abcdef", 0, ""},
        {"abcdef", -5, ""},
        {"abc", 24, "abc"},     // fits exactly
        {"abcdef", 40, "ab..."},
        {"abcdef", 47, "ab..."},
        {"abcdef", 48, "abcdef"},
        {"ab", 7, ""},
        {"", 10, ""},
    };
    // The dots take 24 pixels. In 40 pixels two bytes and the dots fit exactly, and 47 still has
    // no room for a third byte. Below 24 the dots are dropped and whole bytes fill the space, so
    // 10 gives one byte and 7 gives none.
    for (const Case& c : cases)
        EXPECT_EQ(ellipsize(plain, c.text, c.available), c.result) << c.text << " in " << c.available;
}

TEST_F(ToolkitRules, EllipsizeMeasuresWithTheStyleFont) {
    XFontStruct font = fakeFont(0x7001, 6, 11, 2);
    Style style;
    style.font = &font;
    EXPECT_EQ(textWidth(&font, "abcd"), 24);
    EXPECT_EQ(ellipsize(style, "abcdefghij", 60), "abcdefghij");
    // One pixel too few for all ten bytes. The dots take 18 of the 59, and the remaining 41 hold
    // six bytes of 6 pixels.
    EXPECT_EQ(ellipsize(style, "abcdefghij", 59), "abcdef...");
    // The dots need 18 pixels, so they are left out and two bytes fit.
    EXPECT_EQ(ellipsize(style, "abcdefghij", 17), "ab");
}

TEST_F(ToolkitRules, TextInsetGrowsWithTheRoundedLook) {
    XFontStruct small = fakeFont(0x7002, 6, 11, 2), tall = fakeFont(0x7003, 6, 16, 4),
                huge = fakeFont(0x7004, 6, 40, 10);
    Style s;
    s.font = &small;
    EXPECT_EQ(textInset(s), 2);
    roundedOn();
    EXPECT_EQ(textInset(s), 14);  // 16 * 0.9 = 14.4
    s.font = &tall;
    // The font is 16 + 4 = 20 high, which is more than the base radius of 16, so the inset is 20 *
    // 0.9 = 18.
    EXPECT_EQ(textInset(s), 18);
    s.font = &huge;
    EXPECT_EQ(textInset(s), 36);  // capped at 40 * 0.9
    // With a base radius of 1 and no font height the product is only 0.9, so the lower limit
    // decides.
    toolkitStyle().baseRadius = 1;
    s.font = nullptr;
    EXPECT_EQ(textInset(s), 2);  // never below 2
}

// Towards minus infinity, where C++ division goes towards zero.
TEST(Rounding, FloorDivRoundsDown) {
    struct Case {
        int a, b, q;
    } cases[] = {{7, 2, 3}, {-7, 2, -4}, {7, -2, -4}, {-7, -2, 3}, {-6, 2, -3}, {0, 5, 0},
                 {-1, 74, -1}, {73, 74, 0}};
    for (const Case& c : cases) EXPECT_EQ(floorDiv(c.a, c.b), c.q) << c.a << " / " << c.b;
    // The operands do not fit in 32 bits, so this also checks that the template computes in the
    // wider type. Plain division would give -2,500,000,000.
    EXPECT_EQ(floorDiv<int64_t>(-5'000'000'001, 2), -2'500'000'001);
}

TEST_F(ToolkitRules, TextLayoutCentresBetweenTheInsets) {
    XFontStruct font = fakeFont(0x7005, 6, 11, 2);
    Style s;
    s.font = &font;
    struct Case {
        bool rounded;
        int x0, y0, x1, y1;
        const char* text;
        const char* line;
        int x, baseline;
    } cases[] = {
        {false, 0, 0, 100, 30, "abcd", "abcd", 38, 19},
        {false, 0, 0, 101, 30, "abcd", "abcd", 38, 19},  // odd spare pixel goes right
        {false, 10, 5, 110, 35, "abcd", "abcd", 48, 24},
        {false, 0, 0, 100, -20, "abcd", "abcd", 38, -6},  // floor of -5.5
        {false, 0, 0, 60, 20, "abcdefghijklmnopqrstuvwxyz", "abcdef...", 3, 14},
        {true, 0, 0, 120, 34, "Refresh", "Refresh", 39, 21},
        {true, 0, 0, 30, 34, "Refresh", "", 0, 0},  // no room between the insets
        {false, 0, 0, 100, 30, "", "", 0, 0},
    };
    // In the first row the inset is 2 and the text 24 wide: 2 + (96 - 24) / 2 = 38. The font is 13
    // high, so the baseline is (30 - 13) / 2 rounded down, plus the ascent of 11, which is 19. In
    // the rounded row for "Refresh" the inset is 14 and the text 42 wide: 14 + (92 - 42) / 2 = 39.
    for (const Case& c : cases) {
        toolkitStyle().enabled = c.rounded;
        TextLayout layout = layoutText(s, c.x0, c.y0, c.x1, c.y1, c.text);
        EXPECT_EQ(layout.line, c.line) << c.text;
        // An empty line means that there is nothing to draw, so its position is not compared.
        if (layout.line.empty()) continue;
        EXPECT_EQ(layout.x, c.x) << c.text << " in " << c.x1 - c.x0;
        EXPECT_EQ(layout.baseline, c.baseline) << c.text << " in " << c.y1 - c.y0;
    }
    Style noFont;
    // textWidth would count 32 pixels for this text, but without a font the layout gives no line.
    EXPECT_TRUE(layoutText(noFont, 0, 0, 100, 30, "abcd").line.empty());
}

TEST_F(ToolkitRules, TileMarginAndSizeDependOnTheShadow) {
    BoxTile shadowed = renderBoxTile(tileKey(120, 34, 8, 0.45));
    // The margin is the shadow's offset 6 plus its blur 16 plus 2, on every side: 120 + 2 * 24 =
    // 168 and 34 + 2 * 24 = 82. Without a shadow only the 2 remain.
    EXPECT_EQ(shadowed.margin, 24);
    EXPECT_EQ(shadowed.width, 168);
    EXPECT_EQ(shadowed.height, 82);
    EXPECT_EQ(shadowed.pixels.size(), size_t{168} * 82);
    BoxTile flat = renderBoxTile(tileKey(120, 34, 8, 0.0));
    EXPECT_EQ(flat.margin, 2);
    EXPECT_EQ(flat.width, 124);
    EXPECT_EQ(flat.height, 38);
    BoxTileKey shifted = tileKey(10, 10, 2, 0.3);
    // A shadow that goes upwards needs as much room, so the margin uses the offset's absolute
    // value.
    shifted.shadowOffset = -9;
    EXPECT_EQ(boxTileMargin(shifted), 9 + 16 + 2);
}

TEST_F(ToolkitRules, TilePixelsInsideOutsideAndInTheShadow) {
    const BoxTileKey key = tileKey(120, 34, 8, 0.45);
    const BoxTile tile = renderBoxTile(key);
    const int m = tile.margin;
    EXPECT_EQ(tilePixel(tile, 0, 0), 0u);                          // far outside
    EXPECT_EQ(tilePixel(tile, tile.width - 1, 0), 0u);
    EXPECT_EQ(tilePixel(tile, m + 60, m + 17), opaque(key.top));   // interior
    // The shadow is moved down by 6, which leaves nothing to see 4 pixels above the box, while 4
    // pixels below it is clearly there.
    EXPECT_EQ(tilePixel(tile, m + 60, m - 4), 0u);                 // above: no shadow
    const uint32_t below = tilePixel(tile, m + 60, m + 34 + 4);    // below: dark shadow
    EXPECT_EQ(below & 0xFFFFFFu, 0u);
    EXPECT_GT(below >> 24, 40u);
    // The shadow's strength of 0.45 limits its alpha to 255 * 0.45 = 114.75; the 1 leaves room for
    // rounding.
    EXPECT_LT(below >> 24, 255u * 0.45 + 1);
    const uint32_t corner = tilePixel(tile, m + 2, m + 2);         // anti-aliased corner
    EXPECT_GT(corner >> 24, 0u);
    EXPECT_LT(corner >> 24, 255u);
    const BoxTile flat = renderBoxTile(tileKey(120, 34, 8, 0.0));
    EXPECT_EQ(tilePixel(flat, 60, 34 + 3), 0u);                     // no shadow at all
}

TEST_F(ToolkitRules, TileRowsFollowTheGradient) {
    // With 11 rows the gradient moves in tenths from row 0 to row 10. Row 2 is 0.2 of the way,
    // which gives {20, 40, 10}.
    BoxTileKey key = tileKey(40, 11, 2, 0.0);
    key.top = {0, 0, 0};
    key.bottom = {100, 200, 50};
    const BoxTile tile = renderBoxTile(key);
    const int m = tile.margin;
    EXPECT_EQ(tilePixel(tile, m + 20, m + 5), opaque({50, 100, 25}));
    EXPECT_EQ(tilePixel(tile, m + 20, m + 2), opaque({20, 40, 10}));
    EXPECT_EQ(tilePixel(tile, m + 20, m + 8), opaque({80, 160, 40}));
}

// The first argument is the signed distance to the outline, negative inside, and the second the
// shadow's alpha. Coverage is 0.5 minus the distance, kept between 0 and 1, so it drops from full
// to none within one pixel across the outline.
TEST_F(ToolkitRules, EdgePixelsCompose) {
    const Colour row{40, 60, 80}, border{200, 10, 30};
    // Centre on the outline: coverage 0.5, full border colour.
    EXPECT_EQ(composeBoxPixel(0.0, 0.0, row, border, 1), (128u << 24) | packColour(border));
    // Half inside the band: fully covered, half way to the border colour.
    EXPECT_EQ(composeBoxPixel(-0.5, 0.0, row, border, 1), opaque({120, 35, 55}));
    EXPECT_EQ(composeBoxPixel(-3.0, 0.0, row, border, 1), opaque(row));
    EXPECT_EQ(composeBoxPixel(-3.0, 0.0, row, border, 0), opaque(row));
    // More than half a pixel outside the outline the box covers nothing, so only a shadow could
    // show.
    EXPECT_EQ(composeBoxPixel(0.7, 0.0, row, border, 1), 0u);
    EXPECT_EQ(composeBoxPixel(0.7, 0.5, row, border, 1), 128u << 24);  // black shadow, 127.5
    // Coverage over shadow: the straight colour is undone from the coverage weight.
    EXPECT_EQ(composeBoxPixel(0.25, 0.5, row, border, 1) >> 24, 159u);  // 0.625 * 255
}

TEST_F(ToolkitRules, RoundedBoxDistance) {
    EXPECT_DOUBLE_EQ(roundedBoxDistance(20, 10, 40, 20, 10), -10.0);
    EXPECT_DOUBLE_EQ(roundedBoxDistance(0, 10, 40, 20, 10), 0.0);
    EXPECT_DOUBLE_EQ(roundedBoxDistance(-2, 10, 40, 20, 10), 2.0);
    // The corner's arc is centred on (10, 10), so the distance is that from (0, 0) to the centre,
    // sqrt(200), less the radius of 10.
    EXPECT_NEAR(roundedBoxDistance(0, 0, 40, 20, 10), std::sqrt(200.0) - 10, 1e-12);
    EXPECT_DOUBLE_EQ(roundedBoxDistance(0, 0, 40, 20, 0), 0.0);
}

TEST_F(ToolkitRules, OpaqueTileComposesOverTheBackground) {
    const BoxTileKey key = tileKey(120, 34, 8, 0.45);
    const BoxTile tile = renderBoxOpaque(key);
    const int m = tile.margin;
    EXPECT_EQ(tile.width, 168);
    // ASSERT stops at the first wrong pixel; EXPECT could report all 13776 of them.
    for (uint32_t p : tile.pixels) ASSERT_EQ(p >> 24, 255u);
    EXPECT_EQ(tilePixel(tile, 0, 0), opaque(key.background));
    EXPECT_EQ(tilePixel(tile, m + 60, m + 17), opaque(key.top));
    const uint32_t below = tilePixel(tile, m + 60, m + 34 + 4);
    // The background's blue is 23. A black shadow can only lower it, and at partial strength does
    // not bring it to 0.
    EXPECT_LT(below & 0xFF, 23u);  // shadowed background is darker
    EXPECT_GT(below & 0xFF, 0u);
}

TEST_F(ToolkitRules, SoftBoxKeyLimitsTheRadiusAndScalesTheShadow) {
    const BoxTileKey key = softBoxKey(40, 20, 18, {1, 2, 3}, {4, 5, 6}, {7, 8, 9}, 0.5);
    // The request of 18 is cut to half the shorter side, 20 / 2. For 41x21 below, the half is
    // rounded down to 10 as well.
    EXPECT_EQ(key.radius, 10);
    EXPECT_DOUBLE_EQ(key.shadow, 0.5 * 0.45);
    EXPECT_EQ(key.borderWidth, 1);
    EXPECT_EQ(key.shadowOffset, 6);
    EXPECT_EQ(key.shadowBlur, 16);
    EXPECT_EQ(key.background, (Colour{13, 17, 23}));
    EXPECT_EQ(softBoxKey(40, 20, -3, {}, {}, {}, 1.0).radius, 0);
    EXPECT_EQ(softBoxKey(41, 21, 18, {}, {}, {}, 1.0).radius, 10);
}

TEST_F(ToolkitRules, EmptyOrHugeBoxesGiveNoTile) {
    EXPECT_TRUE(renderBoxTile(tileKey(0, 10, 0, 0.45)).pixels.empty());
    // 100000 x 100000 would need 40 GB: refused before allocating.
    BoxTile huge = renderBoxTile(tileKey(100000, 100000, 10, 0.45));
    EXPECT_TRUE(huge.pixels.empty());
    EXPECT_EQ(huge.width, 0);
    // This width plus two margins does not fit in 32 bits, so the size has to be worked out in a
    // wider type before it can be refused.
    EXPECT_TRUE(renderBoxOpaque(tileKey(2147483647, 3, 0, 0.45)).pixels.empty());
}

// Window contents as images in three layouts; every read through XGetPixel is counted.
int pixelReads = 0;
// Holds Xlib's own reader while countingGetPixel takes its place in the image. There is one slot
// for all images, so only the ReadBack built last may be read through XGetPixel.
unsigned long (*imageGetPixel)(XImage*, int, int) = nullptr;
unsigned long countingGetPixel(XImage* image, int x, int y) {
    ++pixelReads;
    return imageGetPixel(image, x, y);
}

// Red depends on the column and green on the row, so a swapped axis or a wrong row length shows up
// as a wrong colour. Pixel (2, 3) is 0x4A215A.
uint32_t windowPixel(int x, int y) {
    return (uint32_t((x * 37) & 255) << 16) | (uint32_t((y * 11) & 255) << 8) | 0x5A;
}

// An image whose data lies in the vector next to it. It must not be copied, as the copy's data
// pointer would still lead to the original, nor given to XDestroyImage, which would free memory
// owned by the vector.
struct ReadBack {
    std::vector<char> bytes;
    XImage image{};
    ReadBack(int w, int h, int bitsPerPixel, int byteOrder) {
        // Rows are padded to a multiple of 4 bytes: 13 pixels of 24 bits take 39 bytes, so a row
        // is 40 long.
        const int bpl = (w * bitsPerPixel / 8 + 3) / 4 * 4;
        bytes.assign(size_t(bpl) * size_t(h), 0);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const uint32_t p = windowPixel(x, y);
                const int n = bitsPerPixel / 8;
                for (int k = 0; k < n; ++k) {
                    // The lowest byte comes first for LSBFirst and last for MSBFirst: 0x00005A in
                    // 32 bits is stored as 5A 00 00 00 or 00 00 00 5A.
                    const int shift = byteOrder == LSBFirst ? 8 * k : 8 * (n - 1 - k);
                    bytes[size_t(y * bpl + x * n + k)] = char((p >> shift) & 255);
                }
            }
        image.width = w;
        image.height = h;
        image.format = ZPixmap;
        image.data = bytes.data();
        image.byte_order = byteOrder;
        image.bitmap_unit = 32;
        image.bitmap_bit_order = byteOrder;
        image.bitmap_pad = 32;
        image.depth = 24;
        image.bytes_per_line = bpl;
        image.bits_per_pixel = bitsPerPixel;
        image.red_mask = 0xFF0000;
        image.green_mask = 0xFF00;
        image.blue_mask = 0xFF;
        // XInitImage chooses the access functions from the layout fields, so they must all be set
        // before it, and the counting reader can only be put in afterwards.
        XInitImage(&image);
        imageGetPixel = image.f.get_pixel;
        image.f.get_pixel = countingGetPixel;
    }
};

TEST_F(ToolkitRules, ReadBackIsDirectForThirtyTwoBitImages) {
    const int w = 13, h = 7;  // odd sizes: 24-bit rows are padded
    struct Layout {
        int bitsPerPixel, byteOrder;
        bool direct;
    } layouts[] = {{32, LSBFirst, true}, {32, MSBFirst, false}, {24, LSBFirst, false}};
    for (const Layout& layout : layouts) {
        ReadBack under(w, h, layout.bitsPerPixel, layout.byteOrder);
        pixelReads = 0;
        const uint32_t* pixels = readBackPixels(&under.image, w, h);
        int wrong = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) wrong += (pixels[y * w + x] & 0xFFFFFF) != windowPixel(x, y);
        EXPECT_EQ(wrong, 0) << layout.bitsPerPixel << " bpp, order " << layout.byteOrder;
        // On a little-endian machine, 32-bit LSBFirst data already is an array of pixels and needs
        // no call. The other layouts take one XGetPixel for each of the 13 * 7 = 91 pixels.
        EXPECT_EQ(pixelReads, layout.direct ? 0 : w * h) << layout.bitsPerPixel << " bpp";
    }
}

// The blending written out independently as a reference: t is a straight, not premultiplied,
// colour with its alpha on top. Each channel is rounded down, so black with alpha 128 over 200
// gives 200 * 127 / 255 = 99. The results are compared exactly, so blendOntoBackdrop has to round
// the same way.
uint32_t blendOver(uint32_t t, uint32_t d) {
    const uint32_t a = t >> 24;
    uint32_t out = 0;
    for (int shift : {16, 8, 0})
        out |= ((((t >> shift) & 255) * a + ((d >> shift) & 255) * (255 - a)) / 255) << shift;
    return out;
}

TEST_F(ToolkitRules, RedrawingInPlaceBlendsOntoTheRememberedBackdrop) {
    const BoxTile tile = renderBoxTile(tileKey(30, 12, 5, 0.45));
    // The tile is 78x60 with its box starting at (24, 24). This window shows tile columns 3 to 42
    // and rows 20 to 49, so it holds clear, shadow, edge and solid pixels.
    const int w = 40, h = 30, tileX = 3, tileY = 20;  // a window of the tile with shadow and edges
    std::vector<uint32_t> shown(size_t(w) * h), expected(size_t(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            shown[size_t(y * w + x)] = windowPixel(x, y);
            expected[size_t(y * w + x)] = blendOver(tilePixel(tile, tileX + x, tileY + y), windowPixel(x, y));
        }
    BlendMemory memory(shown.size());
    std::vector<uint32_t> out(shown.size());
    // The memory is new, so the first draw passes true and takes everything shown as backdrop. The
    // later draws pass false and rely on what was remembered.
    blendOntoBackdrop(tile, tileX, tileY, shown.data(), w, h, memory, true, out.data());
    EXPECT_EQ(out, expected);
    ASSERT_NE(out, shown);  // the shadow and edges changed something

    // The window now shows our output: drawing again gives the same pixels.
    std::vector<uint32_t> again(shown.size());
    // Our own output is now the input. Blending onto it without the memory would darken the shadow
    // with every redraw.
    blendOntoBackdrop(tile, tileX, tileY, out.data(), w, h, memory, false, again.data());
    EXPECT_EQ(again, expected);

    // Something else painted one shadow pixel: it becomes that pixel's backdrop.
    auto alphaAt = [&](size_t i) { return tilePixel(tile, tileX + int(i % w), tileY + int(i / w)) >> 24; };
    // Only a partly transparent pixel can show which backdrop was used: a solid one hides it, and
    // a clear one has nothing to blend. The search needs at least one such pixel in the window.
    size_t painted = 0;
    while (alphaAt(painted) == 0 || alphaAt(painted) == 255) ++painted;
    std::vector<uint32_t> repainted = again;
    repainted[painted] = 0x00FF00;
    blendOntoBackdrop(tile, tileX, tileY, repainted.data(), w, h, memory, false, out.data());
    const uint32_t t = tilePixel(tile, tileX + int(painted % w), tileY + int(painted / w));
    EXPECT_EQ(out[painted], blendOver(t, 0x00FF00));
    // With the one repainted pixel put back, comparing the whole image shows that no other pixel
    // changed. It also makes out the earlier frame for the last step.
    out[painted] = expected[painted];
    EXPECT_EQ(out, expected);

    // A draw while covered reads the cover and its write never shows; when the
    // back buffer puts the last seen frame back, that frame's backdrop returns.
    std::vector<uint32_t> covered(shown.size(), 0x123456), hidden(shown.size());
    blendOntoBackdrop(tile, tileX, tileY, covered.data(), w, h, memory, false, hidden.data());
    // Drawn twice, because the last seen frame has to survive more than one hidden draw. The input
    // is the cover both times, not the output in hidden.
    blendOntoBackdrop(tile, tileX, tileY, covered.data(), w, h, memory, false, hidden.data());
    std::vector<uint32_t> restored = out;
    blendOntoBackdrop(tile, tileX, tileY, out.data(), w, h, memory, false, restored.data());
    EXPECT_EQ(restored, expected);
}

TEST_F(ToolkitRules, TileHashIsFnv1aOverTheFields) {
    BoxTileKey key = tileKey(120, 34, 8, 0.45);
    key.shadowOffset = -6;  // sign-extended
    uint64_t h = 14695981039346656037ull;
    // Mixes in a whole 64-bit value at a time, not single bytes. The result depends on the order,
    // so the steps below must follow the order in which the product hashes the fields.
    auto step = [&h](uint64_t v) { h = (h ^ v) * 1099511628211ull; };
    step(120);
    step(34);
    step(8);
    step(1);
    step(0xFFFFFFFFFFFFFFFAull);
    step(16);
    step(std::hash<double>{}(0.45));
    step(0x283C50);  // top (40, 60, 80)
    step(0x283C50);  // bottom
    step(0xC80A1E);  // border (200, 10, 30)
    step(0x0D1117);  // background
    EXPECT_EQ(hashBoxTileKey(key), h);
    EXPECT_EQ(BoxTileKeyHash{}(key), static_cast<size_t>(h));

    BoxTileKey flat = tileKey(3, 3, 1, 0.0);
    h = 14695981039346656037ull;
    // The integer fields in order, then 0 for the shadow: libstdc++ hashes 0.0 to 0. The second
    // loop adds the four colours.
    for (uint64_t v : {3, 3, 1, 1, 6, 16, 0}) step(v);
    for (uint64_t v : {0x283C50, 0x283C50, 0xC80A1E, 0x0D1117}) step(v);
    EXPECT_EQ(hashBoxTileKey(flat), h);
}

TEST_F(ToolkitRules, TileCacheRendersOnceAndEmptiesAtItsBound) {
    BoxTileCache cache;
    const BoxTileKey first = tileKey(3, 3, 1, 0.0);
    const BoxTile& tile = cache.get(first);
    EXPECT_EQ(tile.width, 7);
    cache.get(first);
    EXPECT_EQ(cache.rendered, 1u);
    // These are 1024 further widths, 4 to 1027. With the first key that makes 1025 tiles, which is
    // exactly the bound.
    for (int32_t w = 4; w < 3 + 1025; ++w) cache.get(tileKey(w, 3, 1, 0.0));
    EXPECT_EQ(cache.tiles.size(), BoxTileCache::MaxTiles);
    EXPECT_EQ(cache.rendered, 1025u);
    cache.get(first);
    EXPECT_EQ(cache.rendered, 1025u);  // still cached at the bound
    const BoxTileKey next = tileKey(5000, 3, 1, 0.0);
    // A new key at the bound empties the whole cache before its tile goes in. The entry behind the
    // earlier reference tile is dropped here, so that reference is not used again.
    const BoxTile& newest = cache.get(next);
    EXPECT_EQ(newest.width, 5004);
    EXPECT_EQ(cache.tiles.size(), 1u);
    EXPECT_EQ(cache.tiles.count(next), 1u);
    cache.get(first);
    // 1025 renderings up to the bound, one for the new key and one more for the first key.
    EXPECT_EQ(cache.rendered, 1027u);  // emptied: rendered again
}

}  // namespace
