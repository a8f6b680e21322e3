// The restart-count chart against the test server, read back: lines never
// leave the plot whatever the zoom and pan, nothing of them stays after a
// reset, and the readout stays inside the plot with many commands.
#include <string>
#include <vector>

#include "tests/widgets/draw_fixture.h"
#include "widgets/graph.h"

namespace {

// Colours used by nothing but the series under test.
const Colour SeriesColours[] = {{201, 31, 33}, {33, 81, 203}, {31, 163, 61}};

class CountChartDraw : public DrawTest {
protected:
    Graph graph{nullptr, 0, 0, nullptr, table, 20, 70, 920, 220};
    void SetUp() override {
        DrawTest::SetUp();
        if (IsSkipped()) return;
        graph = Graph(w.display, w.screen, w.window, w.gc, table, 20, 70, 920, 220);
        graph.series.clear();
        graph.xLabels.clear();
        graph.wholeCounts = true;
        graph.legendColumn = 180;
        // Steps of a few restarts each over 60 snapshots.
        for (int s = 0; s < 3; ++s) {
            std::vector<double> values;
            for (int i = 0; i < 60; ++i) values.push_back((i * (s + 1)) / 7);
            graph.addSeries("cmd" + std::to_string(s), SeriesColours[s], values);
            graph.xLabels.push_back(std::to_string(s) + "s");
        }
    }
    // Pixels of the series' colours outside the plot, the legend swatches
    // (which carry the same colours) excepted.
    int strayPixels(const WindowPixels& px) const {
        const PlotArea plot = graph.plotArea();
        int n = 0;
        for (int y = 0; y < 680; ++y) {
            for (int x = 0; x < 960; ++x) {
                bool inPlot = x >= plot.x && x <= plot.x + plot.width && y >= plot.y &&
                              y <= plot.y + plot.height;
                if (inPlot || inSwatch(x, y, plot)) continue;
                Colour c = px.at(x, y);
                for (const Colour& s : SeriesColours) n += c == s;
            }
        }
        return n;
    }
    bool inSwatch(int x, int y, const PlotArea& plot) const {
        int left = plot.x + plot.width + 8;
        if (x < left - 2 || x > left + 20) return false;
        for (size_t j = 0; j < graph.series.size(); ++j) {
            int ly = legendBaseline(graph.y0, j);
            if (y >= ly - 7 && y <= ly - 1) return true;
        }
        return false;
    }
};

TEST_P(CountChartDraw, ZoomedAndPannedLinesStayInsideThePlotAndLeaveNothingAfterReset) {
    graph.draw();
    {
        WindowPixels px(w);
        ASSERT_TRUE(px.ok());
        EXPECT_GT(px.count(SeriesColours[0], 0, 0, 960, 680), 100) << "the first series is drawn";
        EXPECT_EQ(strayPixels(px), 0) << "whole view";
    }
    // Zoomed far in at either end and in the middle, then panned: the first
    // and last points in view lie partly outside the plot.
    struct View {
        double factor, anchor;
        int pans;
    } views[] = {{0.1, 0.0, 0}, {0.1, 1.0, 0}, {0.15, 0.5, 3}, {0.15, 0.5, -2}, {0.3, 0.37, 1}};
    for (const View& v : views) {
        graph.resetView();
        graph.zoom(v.factor, v.anchor);
        for (int k = 0; k < std::abs(v.pans); ++k) graph.pan(v.pans > 0 ? 1 : -1);
        graph.draw();  // over the last frame, as the window does
        WindowPixels px(w);
        EXPECT_EQ(strayPixels(px), 0) << "zoom " << v.factor << " at " << v.anchor << ", pans "
                                      << v.pans << ": view " << graph.viewStart << " + "
                                      << graph.visibleCount();
    }
    graph.resetView();
    graph.draw();
    WindowPixels px(w);
    EXPECT_EQ(strayPixels(px), 0) << "after the reset";
}

// Forty commands and the pointer anywhere in the plot: the readout's box
// changes nothing outside the plot.
TEST_P(CountChartDraw, ReadoutStaysInsideThePlotWithFortyCommands) {
    for (int s = 3; s < 40; ++s)
        graph.addSeries("a-rather-long-command-name-" + std::to_string(s), {90, 90, 90},
                        std::vector<double>(60, s % 5));
    graph.hoverActive = false;
    graph.draw();
    const PlotArea plot = graph.plotArea();
    XImage* before = XGetImage(w.display, w.window, 0, 0, 960, 680, AllPlanes, ZPixmap);
    ASSERT_NE(before, nullptr);
    const int xs[] = {plot.x, plot.x + 1, plot.x + plot.width / 2, plot.x + plot.width - 1,
                      plot.x + plot.width};
    const int ys[] = {plot.y, plot.y + plot.height / 2, plot.y + plot.height};
    for (int hx : xs) {
        for (int hy : ys) {
            graph.mouseMove(hx, hy);
            graph.draw();
            WindowPixels px(w);
            int changed = 0;
            for (int y = 0; y < 680; ++y) {
                for (int x = 0; x < 960; ++x) {
                    if (x >= plot.x && x <= plot.x + plot.width && y >= plot.y &&
                        y <= plot.y + plot.height)
                        continue;
                    changed += XGetPixel(before, x, y) != packColour(px.at(x, y));
                }
            }
            EXPECT_EQ(changed, 0) << "pointer at " << hx << ", " << hy << ": "
                                  << graph.readoutText(graph.valueRange());
        }
    }
    XDestroyImage(before);
}

FS_THEMES_AND_PLAIN(CountChartDraw);

}  // namespace
