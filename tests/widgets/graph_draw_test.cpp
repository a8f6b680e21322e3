// Chart drawing against the test server: background, series colours, candle
// bodies and bars, the plot frame, the legend swatches, the crosshair with its
// readout and the border, with the rounded look on and off.
#include <cmath>
#include <string>
#include <vector>

#include "tests/widgets/draw_fixture.h"
#include "widgets/graph.h"

namespace {

// The application's chart: plot at px 76, width 856, py 76, height 188.
constexpr int Px = 76, Pw = 856, Py = 76, Ph = 188;

class ChartDraw : public DrawTest {
protected:
    Graph graph{nullptr, 0, 0, nullptr, table, 20, 70, 920, 220};
    void SetUp() override {
        DrawTest::SetUp();
        if (IsSkipped()) return;
        graph = Graph(w.display, w.screen, w.window, w.gc, table, 20, 70, 920, 220);
    }
    void redraw() {
        XClearWindow(w.display, w.window);
        graph.draw();
    }
    int yOf(double v) const {
        ValueRange r = graph.valueRange();
        return Py + static_cast<int>((r.hi - v) / (r.hi - r.lo) * Ph);
    }
    int xOf(int i) const { return Px + static_cast<int>((i + 0.5) * graph.slotWidth()); }
};

TEST_P(ChartDraw, BackgroundFrameLegendAndBorder) {
    redraw();
    EXPECT_FALSE(softPanelDrawn());  // read and cleared by the chart
    ASSERT_EQ(graph.axisWidth, 56);
    WindowPixels px(w);
    ASSERT_TRUE(px.ok());
    Colour bg = graph.backgroundColour;
    EXPECT_EQ(px.at(50, 285), themed() ? softRow(bg, 215, 220) : bg);
    // Plot frame and category axis.
    EXPECT_EQ(px.at(Px, 170), graph.axisColour);
    EXPECT_EQ(px.at(Px + Pw, 170), graph.axisColour);
    EXPECT_EQ(px.at(Px + Pw - 5, Py), graph.axisColour);
    EXPECT_EQ(px.at(Px + Pw - 5, Py + Ph), graph.axisColour);
    // Legend swatches from (px + 8, ly - 4) to (px + 26, ly - 4), ly = y0 + 22 + 16 j.
    EXPECT_EQ(px.at(Px + 17, 88), graph.series[0].lineColour);
    EXPECT_EQ(px.at(Px + 17, 104), graph.series[1].lineColour);
    EXPECT_GT(px.count(defaultStyle().colour[RoleText], Px + 32, 78, Px + 200, 108), 40);
    // Category labels under the plot.
    EXPECT_GT(px.count(defaultStyle().colour[RoleText], Px, Py + Ph + 5, Px + Pw, 290), 40);
    Colour border = defaultStyle().colour[RoleBorder];
    if (themed()) {
        EXPECT_NE(px.at(940, 170), border);  // the soft box has its own border band
    } else {
        EXPECT_EQ(px.at(20, 170), border);
        EXPECT_EQ(px.at(940, 170), border);
        EXPECT_EQ(px.at(500, 290), border);
    }
}

TEST_P(ChartDraw, EachLineSeriesInItsColour) {
    graph.series.clear();
    const Colour colours[] = {{200, 30, 30}, {30, 80, 200}, {30, 160, 60}};
    for (int s = 0; s < 3; ++s)
        graph.addSeries(std::string("s").append(std::to_string(s)), colours[s], std::vector<double>(10, s + 1.0));
    redraw();
    WindowPixels px(w);
    for (int s = 0; s < 3; ++s) {
        int y = yOf(s + 1.0);
        // A 2-pixel line covers its row and the one above.
        EXPECT_EQ(px.at(Px + 400, y), colours[s]) << "series " << s;
        EXPECT_EQ(px.at(Px + 400, y - 1), colours[s]) << "series " << s;
        EXPECT_EQ(px.count(colours[s], Px + 300, Py + 1, Px + 500, Py + Ph), 2 * 200);
    }
}

// 22 commands: the legend stops inside the plot, with "+12 more" last,
// instead of running over the category labels and the table below.
TEST_P(ChartDraw, LegendThatDoesNotFitEndsWithTheMoreEntry) {
    graph.series.clear();
    graph.xLabels.clear();
    for (int s = 0; s < 22; ++s)
        graph.addSeries("cmd" + std::to_string(s), {40 + 9 * s, 200 - 8 * s, 90}, std::vector<double>(10, s));
    redraw();
    WindowPixels px(w);
    ASSERT_TRUE(px.ok());
    const Colour text = defaultStyle().colour[RoleText];
    EXPECT_EQ(px.count(text, Px + 32, Py + Ph + 1, Px + 200, 300), 0) << "legend text below the plot";
    // Ten swatches, then the "+12 more" text without one at ly = 70 + 22 + 160.
    EXPECT_EQ(px.at(Px + 17, 70 + 22 + 16 * 9 - 4), graph.series[9].lineColour);
    EXPECT_NE(px.at(Px + 17, 70 + 22 + 16 * 10 - 4), graph.series[10].lineColour);
    EXPECT_GT(px.count(text, Px + 32, 70 + 22 + 160 - 11, Px + 120, 70 + 22 + 160 + 3), 20);
}

TEST_P(ChartDraw, CandleBodiesAndBars) {
    graph.series.clear();
    Series s;
    s.kind = Candles;
    s.candles = {{1, 4, 0, 3}, {3, 4, 0, 1}, {2, 3, 1, 2}};
    graph.series.push_back(s);
    redraw();
    {
        WindowPixels px(w);
        // slot 856 / 3: bodies 171 wide around each point.
        EXPECT_EQ(px.at(xOf(0) - 40, yOf(2)), s.upColour);
        EXPECT_EQ(px.at(xOf(1) + 40, yOf(2)), s.downColour);
        EXPECT_EQ(px.at(xOf(0), yOf(3.8)), s.upColour);  // wick above the body
        // close == open: a 1-pixel body in the up colour.
        EXPECT_EQ(px.count(s.upColour, xOf(2) - 80, Py, xOf(2) - 10, Py + Ph), 70);
    }
    graph.series[0].kind = OhlcBars;
    redraw();
    WindowPixels px(w);
    EXPECT_NE(px.at(xOf(0) - 40, yOf(2)), s.upColour);  // no body
    EXPECT_EQ(px.at(xOf(0) - 50, yOf(1)), s.upColour);  // open tick, left
    EXPECT_EQ(px.at(xOf(0) + 50, yOf(3)), s.upColour);  // close tick, right
    EXPECT_EQ(px.at(xOf(1) - 50, yOf(3)), s.downColour);
    EXPECT_EQ(px.at(xOf(1) + 50, yOf(1)), s.downColour);
}

TEST_P(ChartDraw, CrosshairAndReadoutFollowThePointer) {
    redraw();
    int before = 0;
    {
        WindowPixels px(w);
        before = px.count(graph.axisColour, 300, Py + 1, 301, Py + Ph);
    }
    graph.mouseMove(300, 150);
    redraw();
    WindowPixels px(w);
    int column = px.count(graph.axisColour, 300, Py + 1, 301, Py + Ph);
    int row = px.count(graph.axisColour, Px + 1, 150, Px + Pw, 151);
    EXPECT_EQ(before, 0);
    EXPECT_GT(column, Ph / 4);
    EXPECT_LT(column, Ph - 1);  // dashed, not solid
    EXPECT_GT(row, Pw / 4);
    EXPECT_LT(row, Pw - 1);
    // Readout box at (hoverX + 12, y0 + 12), 16 high, framed in the axis colour.
    EXPECT_EQ(px.at(312, 82), graph.axisColour);
    EXPECT_EQ(px.at(312, 98), graph.axisColour);
    EXPECT_EQ(px.at(313, 90), graph.backgroundColour);
    EXPECT_GT(px.count(defaultStyle().colour[RoleText], 316, 83, 600, 97), 40);
}

TEST_P(ChartDraw, ReadoutNearTheRightEdgeMovesLeftOfTheCrosshair) {
    graph.mouseMove(Px + Pw - 3, 150);
    redraw();
    WindowPixels px(w);
    // The box ends at least 2 pixels left of the plot's right edge.
    EXPECT_EQ(px.count(graph.axisColour, Px + Pw - 1, 83, Px + Pw, 97), 0);
    EXPECT_GT(px.count(graph.axisColour, Px, 82, Px + Pw - 10, 83), 100);
}

FS_THEMES_AND_PLAIN(ChartDraw);

}  // namespace
