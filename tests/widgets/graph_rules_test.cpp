// Chart rules without a display: number format, ticks, ranges, the view
// window and its pointer and key input, and the example content.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "toolkit/render_settings.h"
#include "widgets/graph.h"

namespace {

// Values are rounded to two decimals and trailing zeros are dropped, and a result that rounds to
// zero has no minus sign: -0.001 gives "0", while -0.006 gives "-0.01". 0.995 gives "0.99" because
// the nearest double lies slightly below 0.995.
TEST(ChartNumbers, FormatNumber) {
    struct Case {
        double value;
        const char* text;
    } cases[] = {
        {1.5, "1.5"},     {2, "2"},          {0.25, "0.25"},   {0.004, "0"},
        {-0.001, "0"},    {-0.0, "0"},       {-0.25, "-0.25"}, {100, "100"},
        {10, "10"},       {0, "0"},          {-3, "-3"},       {1234.567, "1234.57"},
        {0.995, "0.99"},  {-0.006, "-0.01"}, {20.5, "20.5"},   {1e6, "1000000"},
    };
    for (const Case& c : cases) EXPECT_EQ(formatNumber(c.value), c.text) << c.value;
}

TEST(ChartNumbers, TickStepIsOneTwoOrFiveTimesAPowerOfTen) {
    struct Case {
        double lo, hi, step;
    } cases[] = {
        {0, 1, 0.2},   {0, 6, 1},      {0, 8.9, 1},     {0, 9, 2},
        {0, 21, 5},    {0, 20.9, 2},   {0, 45, 10},     {0, 44.9, 5},
        {0, 60, 10},   {-300, 300, 100}, {0, 0.006, 0.001},
    };
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(tickStep(c.lo, c.hi), c.step) << c.lo << ".." << c.hi;
}

// A short plot (the chart of a 640 x 480 window is 98 pixels high) asks for
// fewer ticks, so its value labels stay at least MinTickGap apart.
TEST(ChartNumbers, AShortPlotGetsFewerTicksWideEnoughApart) {
    // The expected counts fit one tick per 28 pixels, rounded down and held between 2 and 6: 168 /
    // 28 = 6, 167 / 28 = 5.96 gives 5, and 98 / 28 = 3.5 gives 3. Height 0 still asks for two.
    struct Case {
        int height, ticks;
    } cases[] = {{188, 6}, {400, 6}, {168, 6}, {167, 5}, {98, 3}, {56, 2}, {20, 2}, {0, 2}};
    for (const Case& c : cases) EXPECT_EQ(tickCountFor(c.height), c.ticks) << c.height;
    for (int height : {98, 130, 188}) {
        for (double hi : {3.0, 12.0, 47.0, 130.0, 999.0}) {
            // Widens 0..hi by 6 % at both ends, the same padding that valueRange() applies to data
            // starting at zero.
            const double lo = -hi * 0.06, top = hi * 1.06;
            const double step = wholeTickStep(lo, top, tickCountFor(height));
            const size_t n = tickValues(lo, top, step).size();
            const double gap = height * step / (top - lo);
            // Rounding to 1, 2 or 5 can make the step smaller than range / count, as when 44.9 / 6
            // = 7.48 becomes 5, so the gap may drop somewhat below MinTickGap. The factor 0.6
            // leaves room for that.
            EXPECT_GE(gap, MinTickGap * 0.6) << height << " px, 0.." << hi << ": " << n << " ticks";
        }
    }
    // The third argument is the wanted tick count: 60 / 3 = 20. Without it the result matches a
    // count of six, 60 / 6 = 10.
    EXPECT_DOUBLE_EQ(tickStep(0, 60, 3), 20);
    EXPECT_DOUBLE_EQ(tickStep(0, 60), 10);
}

// Ticks are compared as labels, so rounding noise in a multiple of 0.2 or a negative zero does not
// matter to the tests.
std::vector<std::string> labelsOf(const std::vector<double>& ticks) {
    std::vector<std::string> out;
    for (double t : ticks) out.push_back(formatNumber(t));
    return out;
}

TEST(ChartNumbers, TicksOfZeroToOne) {
    std::vector<double> ticks = tickValues(0, 1, tickStep(0, 1));
    EXPECT_EQ(labelsOf(ticks), (std::vector<std::string>{"0", "0.2", "0.4", "0.6", "0.8", "1"}));
}

TEST(ChartNumbers, TickValuesStopForStepsTooSmallToMove) {
    EXPECT_TRUE(tickValues(0, 1, 0).empty());
    EXPECT_TRUE(tickValues(0, 1, NAN).empty());
    // Doubles near 1e17 are 16 apart, so adding 1e-3 leaves the value unchanged and a loop that
    // waits to pass the upper end would not finish. The size limit checks that the list ends
    // anyway.
    std::vector<double> ticks = tickValues(1e17, 1e17 + 100, 1e-3);
    EXPECT_LE(ticks.size(), 1000u);
}

// Runs the chart with a null display, so tests here may set fields and call the view, range and
// input methods but must not draw. The table has to be declared before the graph, since members
// are built in that order and the graph's initialiser uses it.
struct ChartFixture : ::testing::Test {
    StyleTable table;
    // The application's geometry.
    Graph graph{nullptr, 0, 0, nullptr, table, 20, 70, 920, 220};
    std::vector<std::pair<double, double>> changes;
    void SetUp() override {
        resetRenderSettings();
        // Records each notification as (view start, visible count), in that order, so tests can
        // check both the values and how often the callback fires.
        graph.onViewChange = [this](double s, double v) { changes.push_back({s, v}); };
    }
    // Replaces the series only. Labels, viewStart and viewSpan keep their values, so a test that
    // has moved the view must reset it itself.
    void onlyLine(std::vector<double> values) {
        graph.series.clear();
        graph.addSeries("s", Colour{1, 2, 3}, std::move(values));
    }
};

// The application's chart: y0 70, plot bottom 264, room for 11 entries.
TEST(ChartLegend, WhatFitsAndTheMoreEntry) {
    struct Case {
        size_t series;
        size_t entries, hidden;
    } cases[] = {
        {0, 0, 0},
        {1, 1, 0},
        {11, 11, 0},   // exactly full: no "+N more"
        {12, 10, 2},   // the 11th place says "+2 more"
        {22, 10, 12},
    };
    for (const Case& c : cases) {
        LegendLayout layout = legendLayout(c.series, 70, 264);
        EXPECT_EQ(layout.entries, c.entries) << c.series;
        EXPECT_EQ(layout.hidden, c.hidden) << c.series;
    }
    // Every drawn entry, the "+N more" one included, ends inside the plot.
    LegendLayout full = legendLayout(22, 70, 264);
    // Baselines are zero-based, so index full.entries is the "+N more" line: 70 + 22 + 16 * 10 =
    // 252, and 3 pixels below it is 255, inside 264. The next line would reach 271.
    EXPECT_LE(legendBaseline(70, full.entries) + 3, 264);
    EXPECT_GT(legendBaseline(70, full.entries + 1) + 3, 264);
    // A plot too short for one entry shows none.
    EXPECT_EQ(legendLayout(5, 70, 90).entries, 0u);
    // With no room even for the first line, the hidden count is zero too, so no "+5 more" is asked
    // for.
    EXPECT_EQ(legendLayout(5, 70, 90).hidden, 0u);
}

TEST_F(ChartFixture, ExampleContent) {
    EXPECT_EQ(graph.className, "XGraph");
    EXPECT_EQ(graph.caption, "Graph");
    ASSERT_EQ(graph.series.size(), 2u);
    const Series& demo = graph.series[0];
    EXPECT_EQ(demo.title, "DEMO");
    EXPECT_EQ(demo.kind, Candles);
    EXPECT_EQ(demo.lineColour, (Colour{60, 60, 60}));
    EXPECT_EQ(demo.upColour, (Colour{0, 150, 0}));
    EXPECT_EQ(demo.downColour, (Colour{200, 30, 30}));
    ASSERT_EQ(demo.candles.size(), 48u);
    // Compared exactly, not within a tolerance: any change to how the example prices are computed,
    // even in the last digit, shows up here.
    EXPECT_EQ(demo.candles[0].open, 100);
    EXPECT_EQ(demo.candles[0].high, 101.14646809289833);
    EXPECT_EQ(demo.candles[0].low, 99.19002655110324);
    EXPECT_EQ(demo.candles[0].close, 100.78068544572282);
    for (size_t i = 1; i < demo.candles.size(); ++i) {
        const Candle& c = demo.candles[i];
        EXPECT_EQ(c.open, demo.candles[i - 1].close);
        EXPECT_GE(c.high, std::max(c.open, c.close));
        EXPECT_LE(c.low, std::min(c.open, c.close));
    }
    const Series& ma = graph.series[1];
    EXPECT_EQ(ma.title, "MA(5)");
    EXPECT_EQ(ma.kind, Line);
    EXPECT_EQ(ma.lineColour, (Colour{230, 126, 34}));
    ASSERT_EQ(ma.values.size(), 48u);
    EXPECT_EQ(ma.values[0], demo.candles[0].close);
    // Until five closes exist, the average covers those there are: point 1 uses two. From point 4
    // on it covers the point and the four before it, so point 10 uses closes 6 to 10.
    EXPECT_DOUBLE_EQ(ma.values[1], (demo.candles[0].close + demo.candles[1].close) / 2);
    double sum = 0;
    for (int k = 6; k <= 10; ++k) sum += demo.candles[k].close;
    EXPECT_DOUBLE_EQ(ma.values[10], sum / 5);
    ASSERT_EQ(graph.xLabels.size(), 48u);
    EXPECT_EQ(graph.xLabels[0], "9:30");
    EXPECT_EQ(graph.xLabels[1], "10:00");
    // Labels advance by half an hour and the hour does not wrap at midnight: 29 steps after 9:30
    // is 24:00, and 47 steps is 33:00.
    EXPECT_EQ(graph.xLabels[29], "24:00");
    EXPECT_EQ(graph.xLabels[47], "33:00");
    EXPECT_EQ(graph.backgroundColour, (Colour{255, 255, 255}));
    EXPECT_EQ(graph.gridColour, (Colour{225, 225, 225}));
    EXPECT_EQ(graph.axisColour, (Colour{150, 150, 150}));
}

TEST_F(ChartFixture, DerivedValues) {
    EXPECT_EQ(graph.pointCount(), 48);
    EXPECT_EQ(graph.visibleCount(), 48);
    EXPECT_EQ(graph.plotWidth(), 856);
    EXPECT_DOUBLE_EQ(graph.slotWidth(), 856.0 / 48);
    // A span larger than the point count is cut to the count when read, while a smaller one,
    // fractions included, is used as it is.
    graph.viewSpan = 49;
    EXPECT_EQ(graph.visibleCount(), 48);
    graph.viewSpan = 7.5;
    EXPECT_EQ(graph.visibleCount(), 7.5);
    graph.series[1].candles.resize(60);  // the list the kind does not draw counts too
    EXPECT_EQ(graph.pointCount(), 60);
    graph.series.clear();
    EXPECT_EQ(graph.pointCount(), 0);
    EXPECT_EQ(graph.visibleCount(), 0);
    // With no points the slot is the whole plot width, which avoids a division by zero.
    EXPECT_EQ(graph.slotWidth(), 856);
}

// Right of the value labels, above the category labels; follows both.
TEST_F(ChartFixture, PlotArea) {
    PlotArea plot = graph.plotArea();
    EXPECT_EQ(plot.x, 20 + 56);
    EXPECT_EQ(plot.y, 70 + 6);
    EXPECT_EQ(plot.width, 920 - 56 - 8);
    EXPECT_EQ(plot.height, 220 - 20 - 12);
    graph.axisWidth = 100;
    graph.bottomMargin = 40;
    plot = graph.plotArea();
    EXPECT_EQ(plot.x, 120);
    EXPECT_EQ(plot.width, 812);
    EXPECT_EQ(plot.height, 168);
    EXPECT_EQ(graph.plotWidth(), plot.width);
}

// Automatic ranges add 6 % of the data's extent plus 1e-9 at each end. For {2, 4} the extent is 2
// and the padding 0.12.
TEST_F(ChartFixture, ValueRange) {
    onlyLine({2, 4});
    ValueRange r = graph.valueRange();
    EXPECT_DOUBLE_EQ(r.lo, 2 - 0.12 - 1e-9);
    EXPECT_DOUBLE_EQ(r.hi, 4 + 0.12 + 1e-9);

    onlyLine({0, 1});
    r = graph.valueRange();
    EXPECT_DOUBLE_EQ(r.lo, -0.06 - 1e-9);
    EXPECT_DOUBLE_EQ(r.hi, 1.06 + 1e-9);
    double step = tickStep(r.lo, r.hi);
    EXPECT_DOUBLE_EQ(step, 0.2);
    std::vector<double> ticks = tickValues(r.lo, r.hi, step);
    ASSERT_FALSE(ticks.empty());
    EXPECT_TRUE(std::signbit(ticks.front()));  // ceil(-0.3) * 0.2 is a negative zero
    EXPECT_EQ(labelsOf(ticks), (std::vector<std::string>{"0", "0.2", "0.4", "0.6", "0.8", "1"}));

    onlyLine({0, 1, 2, 3, 4, 5, 6, 7, 8, 9});
    graph.viewStart = 2;
    graph.viewSpan = 3;  // points 2, 3, 4
    r = graph.valueRange();
    EXPECT_DOUBLE_EQ(r.lo, 2 - 0.12 - 1e-9);
    EXPECT_DOUBLE_EQ(r.hi, 4 + 0.12 + 1e-9);
    // A fractional start takes in partly visible points: the window 2.5 to 5.5 touches points 2 to
    // 5, so the extent is 3 and the padding 0.18.
    graph.viewStart = 2.5;  // points 2 .. 5
    EXPECT_DOUBLE_EQ(graph.valueRange().hi, 5 + 0.18 + 1e-9);

    graph.series.clear();
    Series candles;
    candles.kind = OhlcBars;
    candles.candles = {{5, 8, 3, 6}, {6, 9, 4, 5}};
    graph.series.push_back(candles);
    // Back to the full view, because the start of 2.5 left from above lies beyond the two candles.
    // A span of 0 shows all points. The range then comes from the lows and highs, 3 to 9, not from
    // open and close.
    graph.viewStart = 0;
    graph.viewSpan = 0;
    r = graph.valueRange();
    EXPECT_DOUBLE_EQ(r.lo, 3 - 0.36 - 1e-9);
    EXPECT_DOUBLE_EQ(r.hi, 9 + 0.36 + 1e-9);

    graph.series.clear();
    r = graph.valueRange();
    EXPECT_EQ(r.lo, 0);
    EXPECT_EQ(r.hi, 1);

    // Fixed limits are returned unpadded, and they apply even with no series.
    graph.autoRange = false;
    graph.fixedMin = -7;
    graph.fixedMax = 3;
    r = graph.valueRange();
    EXPECT_EQ(r.lo, -7);
    EXPECT_EQ(r.hi, 3);
}

TEST_F(ChartFixture, ZoomFromFortyEightPoints) {
    // The new span is 48 * 0.8 = 38.4. The start moves by the anchor's share of what was removed,
    // 9.6 * 0.5 = 4.8, so the point under the anchor stays in place.
    graph.zoom(0.8, 0.5);
    EXPECT_DOUBLE_EQ(graph.viewSpan, 38.4);
    EXPECT_DOUBLE_EQ(graph.viewStart, 4.8);
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_DOUBLE_EQ(changes[0].first, 4.8);
    EXPECT_DOUBLE_EQ(changes[0].second, 38.4);
    // Repeated zooming stops at five points, which leaves 48 - 5 = 43 as the largest start.
    for (int i = 0; i < 30; ++i) graph.zoom(0.8, 0.5);
    EXPECT_EQ(graph.viewSpan, 5);
    EXPECT_GE(graph.viewStart, 0);
    EXPECT_LE(graph.viewStart, 43);
}

TEST_F(ChartFixture, ZoomClamps) {
    graph.zoom(1.25, 0.3);  // all points already shown
    EXPECT_EQ(graph.viewSpan, 48);
    EXPECT_EQ(graph.viewStart, 0);
    graph.zoom(0.5, 1.0);  // anchored at the right edge
    EXPECT_EQ(graph.viewSpan, 24);
    EXPECT_EQ(graph.viewStart, 24);
    onlyLine({1, 2, 3});
    graph.viewStart = 0;
    graph.viewSpan = 0;
    graph.zoom(0.8, 0.5);  // fewer than five points: five wins
    EXPECT_EQ(graph.viewSpan, 5);
    EXPECT_EQ(graph.viewStart, 0);
    // The callback gets the three points actually visible, although the stored viewSpan is 5.
    EXPECT_EQ(changes.back(), (std::pair<double, double>{0, 3}));
    graph.series.clear();
    changes.clear();
    graph.zoom(0.8, 0.5);
    EXPECT_TRUE(changes.empty());
}

// One pan step is a tenth of the visible count: with 24 shown, 24 - 2.4 = 21.6. The start stays
// between 0 and the point count minus the visible count.
TEST_F(ChartFixture, PanAtBothEnds) {
    graph.pan(-1);
    EXPECT_EQ(graph.viewStart, 0);
    graph.pan(+1);  // whole view: no room to the right
    EXPECT_EQ(graph.viewStart, 0);
    graph.viewSpan = 24;
    graph.viewStart = 24;
    graph.pan(+1);
    EXPECT_EQ(graph.viewStart, 24);
    graph.pan(-1);
    EXPECT_DOUBLE_EQ(graph.viewStart, 21.6);
    graph.viewStart = 1;
    graph.pan(-1);
    EXPECT_EQ(graph.viewStart, 0);
    // Five pans give five notifications: the callback fires even when the view was already at its
    // end and did not move.
    EXPECT_EQ(changes.size(), 5u);
    EXPECT_EQ(changes.back(), (std::pair<double, double>{0, 24}));
}

// Resetting stores the current point count as the span instead of 0, so points appended later do
// not widen the view. indexWindow().last is one past the last visible point.
TEST_F(ChartFixture, ResetViewFreezesTheSpan) {
    onlyLine({0, 1, 2, 3, 4, 5, 6, 7, 8, 9});
    graph.viewStart = 3;
    graph.viewSpan = 4;
    graph.resetView();
    EXPECT_EQ(graph.viewStart, 0);
    EXPECT_EQ(graph.viewSpan, 10);
    EXPECT_EQ(changes.back(), (std::pair<double, double>{0, 10}));
    for (int i = 0; i < 5; ++i) graph.series[0].values.push_back(10 + i);
    EXPECT_EQ(graph.visibleCount(), 10);
    EXPECT_EQ(graph.indexWindow().last, 10);
}

TEST_F(ChartFixture, DragPansBySlots) {
    graph.viewSpan = 8;  // 856 / 8 = 107 pixels per point
    graph.viewStart = 10;
    ASSERT_TRUE(graph.mousePress(500, 150, 1));
    EXPECT_TRUE(graph.dragging);
    EXPECT_EQ(graph.dragStartX, 500);
    EXPECT_EQ(graph.dragStartView, 10);
    // The start is the one at the press minus the distance dragged in slots: 10 + 214 / 107 = 12.
    // The next move is 107 pixels right of the press, giving 10 - 1 = 9, and works although y = 10
    // is above the chart.
    graph.mouseMove(286, 150);  // 214 pixels left: two points later
    EXPECT_DOUBLE_EQ(graph.viewStart, 12);
    EXPECT_TRUE(graph.hoverActive);
    EXPECT_EQ(graph.hoverX, 286);
    graph.mouseMove(607, 10);  // one slot right of the start
    EXPECT_DOUBLE_EQ(graph.viewStart, 9);
    graph.mouseMove(5000, 150);
    EXPECT_EQ(graph.viewStart, 0);
    graph.mouseMove(-5000, 150);
    EXPECT_EQ(graph.viewStart, 40);
    EXPECT_EQ(changes.back(), (std::pair<double, double>{40, 8}));
    // Only releasing button 1 ends the drag. A release with no drag under way returns false.
    EXPECT_FALSE(graph.mouseRelease(3));
    EXPECT_TRUE(graph.dragging);
    EXPECT_TRUE(graph.mouseRelease(1));
    EXPECT_FALSE(graph.dragging);
    EXPECT_FALSE(graph.mouseRelease(1));
    size_t before = changes.size();
    graph.mouseMove(300, 150);  // hover only
    EXPECT_EQ(graph.viewStart, 40);
    EXPECT_EQ(changes.size(), before);
    EXPECT_EQ(graph.hoverY, 150);
}

// Button 4 zooms in and button 5 out, anchored at the pointer's fraction of the plot width. At the
// right edge the fraction is 1, so the start becomes 48 - 38.4 = 9.6.
TEST_F(ChartFixture, WheelZoomsAtThePointer) {
    int plotLeft = 20 + 56, plotRight = plotLeft + 856;
    EXPECT_TRUE(graph.mousePress(plotLeft, 150, 4));
    EXPECT_DOUBLE_EQ(graph.viewSpan, 38.4);
    EXPECT_EQ(graph.viewStart, 0);
    graph.resetView();
    EXPECT_TRUE(graph.mousePress(plotRight, 150, 4));
    EXPECT_DOUBLE_EQ(graph.viewStart, 9.6);
    graph.resetView();
    EXPECT_TRUE(graph.mousePress(25, 150, 4));  // left of the plot: anchor 0
    EXPECT_EQ(graph.viewStart, 0);
    EXPECT_TRUE(graph.mousePress(plotRight, 150, 5));
    EXPECT_EQ(graph.viewSpan, 48);
    EXPECT_EQ(graph.viewStart, 0);
    EXPECT_FALSE(graph.dragging);
}

TEST_F(ChartFixture, PressesNotTaken) {
    EXPECT_FALSE(graph.mousePress(500, 150, 2));  // taken by nothing, but focuses
    EXPECT_TRUE(graph.focused);
    graph.focused = false;
    // One pixel outside the left and the bottom edge. These presses, and those on a disabled or
    // hidden chart, must not set the focus either, which is checked at the end.
    EXPECT_FALSE(graph.mousePress(19, 150, 1));
    EXPECT_FALSE(graph.mousePress(500, 291, 1));
    graph.enabled = false;
    EXPECT_FALSE(graph.mousePress(500, 150, 1));
    graph.enabled = true;
    graph.visible = false;
    EXPECT_FALSE(graph.mousePress(500, 150, 1));
    EXPECT_FALSE(graph.focused);
    EXPECT_FALSE(graph.dragging);
    EXPECT_TRUE(changes.empty());
}

TEST_F(ChartFixture, KeysWhileFocused) {
    EXPECT_FALSE(graph.keyPress(KeyPlus));
    graph.focused = true;
    // The cases run in order, each starting from the view the one before left. From start 4.8 and
    // span 30.72 * 1.25 = 38.4, the right arrow (0xFF53) adds a tenth, 3.84, giving 8.64, and the
    // left arrow takes it back.
    struct Case {
        unsigned long key;
        bool taken;
        double span, start;
    } cases[] = {
        {KeyPlus, true, 38.4, 4.8},   {KeyEquals, true, 30.72, 8.64},
        {KeyMinus, true, 38.4, 4.8},  {0xFF53, true, 38.4, 8.64},
        {0xFF51, true, 38.4, 4.8},    {KeyHome, true, 48, 0},
        {KeyEquals, true, 38.4, 4.8}, {KeyLowerR, true, 48, 0},
        {KeyEquals, true, 38.4, 4.8}, {KeyUpperR, true, 48, 0},
        {0xFF52, false, 48, 0},       {0xFFAB, false, 48, 0},  // Up, keypad plus
    };
    for (const Case& c : cases) {
        EXPECT_EQ(graph.keyPress(c.key), c.taken) << std::hex << c.key;
        EXPECT_NEAR(graph.viewSpan, c.span, 1e-9) << std::hex << c.key;
        EXPECT_NEAR(graph.viewStart, c.start, 1e-9) << std::hex << c.key;
    }
    graph.enabled = false;
    EXPECT_FALSE(graph.keyPress(KeyPlus));
}

TEST_F(ChartFixture, ReadoutText) {
    // Plot at px 76 with 856 / 48 pixels per point, py 76, ph 188.
    ValueRange r = graph.valueRange();
    // The top row of the plot reads the range's upper end, and the bottom row, py + ph, its lower
    // end.
    graph.mouseMove(76, 76);
    EXPECT_EQ(graph.hoverIndex(), 0);
    EXPECT_EQ(graph.readoutText(r), "9:30  v=" + formatNumber(r.hi) +
                                        "  O 100 H 101.15 L 99.19 C 100.78  MA(5) 100.78");
    graph.mouseMove(76 + 856 - 1, 76 + 188);
    EXPECT_EQ(graph.hoverIndex(), 47);
    const Candle& last = graph.series[0].candles[47];
    EXPECT_EQ(graph.readoutText(r), "33:00  v=" + formatNumber(r.lo) + "  O " +
                                        formatNumber(last.open) + " H " + formatNumber(last.high) +
                                        " L " + formatNumber(last.low) + " C " +
                                        formatNumber(last.close) + "  MA(5) " +
                                        formatNumber(graph.series[1].values[47]));
    graph.autoRange = false;
    // The range is now 188 units over 188 pixels, so 47 pixels below the top reads 188 - 47 = 141.
    graph.fixedMax = 188;
    graph.xLabels.resize(3);  // no label for the point: the text starts with the value
    graph.mouseMove(76 + 856 + 40, 76 + 47);
    // The index is not limited to existing points: 896 pixels / 17.83 per point gives 50, beyond
    // the last point 47, so the readout lists no series values.
    EXPECT_EQ(graph.hoverIndex(), 50);
    EXPECT_EQ(graph.readoutText(graph.valueRange()), "  v=141");
    graph.viewStart = 10;
    graph.viewSpan = 8;  // 107 pixels per point
    graph.mouseMove(76 + 107 * 2 + 3, 76);
    EXPECT_EQ(graph.hoverIndex(), 12);
    graph.mouseMove(70, 76);  // left of the plot
    // The index is rounded down, not towards the view start: 10 - 6 / 107 = 9.94 gives 9.
    EXPECT_EQ(graph.hoverIndex(), 9);
}

}  // namespace
