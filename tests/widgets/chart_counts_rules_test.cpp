// The chart's rules for restart counts: whole ticks, x-label steps for the
// visible span, the readout naming what the pointer is on, and the contrast
// rule the table's selection is checked by.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/themes.h"
#include "toolkit/colour.h"
#include "widgets/graph.h"
#include "widgets/list_view.h"

namespace {

TEST(CountTicks, WholeStepsOfAtLeastOne) {
    struct Case {
        double lo, hi;
    } cases[] = {{-0.06, 1.06}, {-0.2, 3.2}, {0, 2.5}, {-1, 14}, {0, 37}, {0, 1234}};
    for (const Case& c : cases) {
        double step = wholeTickStep(c.lo, c.hi);
        EXPECT_GE(step, 1.0) << c.lo << ".." << c.hi;
        std::vector<double> ticks = tickValues(c.lo, c.hi, step);
        ASSERT_FALSE(ticks.empty()) << c.lo << ".." << c.hi;
        for (double t : ticks) {
            EXPECT_EQ(formatNumber(t).find('.'), std::string::npos) << t;
        }
    }
}

TEST(XLabels, StepsForTheSpanWithAtLeastTwoLabels) {
    struct Case {
        double visible;
        int maxLabels;
        long stride;
    } cases[] = {
        // Two labels win over maxLabels: 512 points with room for 2 get 4.
        {2, 10, 1},     {10, 10, 1},   {11, 10, 2},   {60, 10, 10},  {61, 10, 10},
        {512, 10, 60},  {512, 2, 120}, {512, 1, 120}, {3, 1, 1},     {20, 1, 10},
        {7200, 8, 900}, {1e6, 8, 230400},
    };
    for (const Case& c : cases) {
        long stride = labelStride(c.visible, c.maxLabels);
        EXPECT_EQ(stride, c.stride) << c.visible << " points, " << c.maxLabels << " labels";
        // Any run of visible whole points holds two multiples of the stride.
        EXPECT_LE(2 * stride, static_cast<long>(c.visible)) << c.visible;
    }
}

struct CountChart : testing::Test {
    StyleTable styles;
    Graph graph{nullptr, 0, 0, nullptr, styles, 20, 70, 920, 220};
    void SetUp() override {
        graph.series.clear();
        graph.wholeCounts = true;
        graph.legendColumn = 180;
        graph.xLabels = {"0s", "1s", "2s", "3s"};
        graph.addSeries("alpha", {200, 30, 30}, {0, 1, 2, 3});
        graph.addSeries("beta", {30, 80, 200}, {0, 1, 1, 1});
        graph.addSeries("gamma", {30, 160, 60}, {0, 0, 1, 1});
    }
    // The pointer over point index at the height of value.
    void hoverAt(long index, double value) {
        const PlotArea plot = graph.plotArea();
        const ValueRange r = graph.valueRange();
        graph.mouseMove(plot.x + static_cast<int>((index + 0.5) * graph.slotWidth()),
                        plot.y + static_cast<int>((r.hi - value) / (r.hi - r.lo) * plot.height));
    }
};

TEST_F(CountChart, ReadoutNamesTheNearestSeriesInWholeCounts) {
    hoverAt(3, 2.9);
    EXPECT_EQ(graph.readoutText(graph.valueRange()), "3s  alpha 3");
    hoverAt(3, 1.2);
    EXPECT_EQ(graph.readoutText(graph.valueRange()), "3s  beta 1 (+1 more at 1)");
    hoverAt(0, 0.4);
    EXPECT_EQ(graph.readoutText(graph.valueRange()), "0s  alpha 0 (+2 more at 0)");
}

TEST_F(CountChart, ReadoutStaysShortWithFortyCommands) {
    for (int s = 0; s < 40; ++s)
        graph.addSeries("command-number-" + std::to_string(s), {90, 90, 90}, {1, 2, 3, 4});
    hoverAt(2, 3);
    std::string text = graph.readoutText(graph.valueRange());
    EXPECT_LT(text.size(), 60u) << text;
    EXPECT_EQ(text.find("v="), std::string::npos) << text;
}

TEST_F(CountChart, CountsStartAtZeroAndAFlatLineGetsAWholeStep) {
    graph.series.clear();
    graph.addSeries("flat", {1, 2, 3}, {0, 0, 0, 0});
    ValueRange r = graph.valueRange();
    EXPECT_LT(r.lo, 0.0);
    EXPECT_GT(r.hi, 1.0);
}

TEST_F(CountChart, TheLegendColumnIsNotPartOfThePlot) {
    const PlotArea plot = graph.plotArea();
    EXPECT_EQ(plot.x + plot.width + 8 + 180, graph.x1);
}

TEST(SelectionContrast, KnownRatios) {
    EXPECT_NEAR(contrastRatio({0, 0, 0}, {255, 255, 255}), 21.0, 1e-9);
    EXPECT_NEAR(contrastRatio({120, 120, 120}, {120, 120, 120}), 1.0, 1e-9);
    EXPECT_NEAR(contrastRatio({255, 255, 255}, {118, 118, 118}), 4.54, 0.01);
    Colour pick = standOutColour({255, 255, 255}, {{250, 250, 250}, {0, 0, 0}}, 3.0);
    EXPECT_EQ(pick, (Colour{0, 0, 0}));
}

}  // namespace

namespace {

// In every theme (and without one) the selected row stands out from the
// rows at least 3:1: by its fill, or else by its edge.
TEST(SelectionContrast, EveryThemeShowsTheSelection) {
    auto check = [](const char* name, Colour fill, Colour rows, Colour accent, Colour text) {
        SelectionLook look = readableSelection(fill, rows, accent, text);
        double shown = look.edge ? contrastRatio(look.edgeColour, rows) : contrastRatio(fill, rows);
        EXPECT_GE(shown, SelectionContrast) << name;
    };
    check("none", {180, 205, 240}, {225, 225, 225}, {30, 80, 200}, {20, 20, 20});
    ASSERT_EQ(themeCatalogue().size(), 12u);
    for (const Theme& theme : themeCatalogue()) {
        check(theme.id, colourOf(theme.colours[SlotSelection]), colourOf(theme.colours[SlotSurface]),
              colourOf(theme.colours[SlotAccent]), colourOf(theme.colours[SlotForeground]));
    }
}

}  // namespace

namespace {

// The owner filled the series for a shorter plot, then the window grew: the
// legend lists only the series it has, in order, and counts the rest; the
// chosen command appended from below is never listed out of order.
TEST(CountLegend, AGrownPlotListsOnlyTheSeriesInOrder) {
    StyleTable styles;
    Graph graph{nullptr, 0, 0, nullptr, styles, 20, 70, 920, 220};
    graph.series.clear();
    graph.wholeCounts = true;
    for (int s = 0; s < 5; ++s) graph.addSeries("top" + std::to_string(s), {1, 2, 3}, {1, 2});
    graph.addSeries("chosen", {1, 2, 3}, {0, 1});
    graph.extraSeries = 1;
    graph.unlistedSeries = 30;
    const int shortBottom = legendBaseline(graph.y0, 5) + 3;
    LegendLayout fits = graph.legend(shortBottom);
    EXPECT_EQ(fits.entries, 5u);
    EXPECT_EQ(fits.hidden, 31u);
    graph.y1 = graph.y0 + 1000;  // grown: room for 50 entries
    const PlotArea plot = graph.plotArea();
    LegendLayout grown = graph.legend(plot.y + plot.height);
    EXPECT_EQ(grown.entries, 5u);
    EXPECT_EQ(grown.hidden, 31u);
    EXPECT_EQ(graph.drawnSeriesCount(), 5u);
    // Everything in order and room for all: every series listed, none more.
    graph.extraSeries = 0;
    graph.unlistedSeries = 0;
    EXPECT_EQ(graph.legend(plot.y + plot.height).entries, 6u);
    EXPECT_EQ(graph.legend(plot.y + plot.height).hidden, 0u);
}

}  // namespace
