// Graph: the chart widget. Line, OHLC-bar and candle series over a common
// point index, an automatic value range with round ticks, category labels, a
// legend, a crosshair readout, and a view window that zooms and pans.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "widgets/widget.h"

/* Series */
struct Candle {
    double open = 0;
    double high = 0;
    double low = 0;
    double close = 0;
};

// Any value other than Line and OhlcBars draws as Candles.
enum SeriesKind : int { Line = 0, OhlcBars = 1, Candles = 2 };

struct Series {
    std::string title;                  // legend and readout name
    Colour lineColour{0, 100, 200};     // polyline and legend swatch
    int kind = Line;                    // a SeriesKind
    std::vector<double> values;         // points of a Line series
    std::vector<Candle> candles;        // points of the other kinds
    Colour upColour{0, 150, 0};         // close >= open
    Colour downColour{200, 30, 30};     // close < open
};

struct ValueRange {
    double lo = 0;
    double hi = 1;
};

// Where the points go, in window pixels: right of the value-label column,
// above the category labels. Width and height may be 0 or negative.
struct PlotArea {
    int x = 0, y = 0;
    int width = 0, height = 0;
};

// Indexes first <= i < last of the view window; first may be negative.
struct IndexWindow {
    long first = 0;  // floor(viewStart)
    long last = 0;   // ceil(viewStart + visibleCount)
};

struct LegendLayout;

/* Graph */
struct Graph : Widget {
    std::vector<Series> series;        // drawn and listed in this order
    std::vector<std::string> xLabels;  // category label of point i; may be short
    double viewStart = 0;              // first visible point; may be fractional
    double viewSpan = 0;               // visible points; <= 0 or > pointCount: all
    bool autoRange = true;             // else fixedMin..fixedMax
    double fixedMin = 0.0;
    double fixedMax = 1.0;
    int minAxisWidth = 56;             // smallest value-label column, pixels
    int axisWidth = 56;                // as computed by the last draw
    int bottomMargin = 20;             // room for the category labels
    bool dragging = false;             // a button-1 drag pans the view
    int dragStartX = 0;
    double dragStartView = 0;
    bool hoverActive = false;          // a pointer position is known; never cleared
    int hoverX = 0, hoverY = 0;        // window pixels
    Colour backgroundColour;           // SlotBackground, or (255, 255, 255)
    Colour gridColour;                 // SlotBorder, or (225, 225, 225)
    Colour axisColour;                 // SlotMuted, or (150, 150, 150)
    std::function<void(double start, double visible)> onViewChange;

    /* Restart counts (the example's prices leave these off) */
    // Whole ticks at least 1 apart, a rise drawn as a step, the readout in
    // whole counts naming the series under the pointer, time-step x labels.
    bool wholeCounts = false;
    // > 0: the legend gets a column this wide right of the plot, so no line
    // crosses its text.
    int legendColumn = 0;
    long firstPointNumber = 0;          // number of point 0 since the start, for label steps
    std::string highlightTitle;         // this series is drawn last and thicker
    // Commands the owner left out of series (below what the legend lists),
    // counted in the legend's "+N more".
    size_t unlistedSeries = 0;
    // Series at the end that are drawn but are not in the legend's order
    // (the chosen command from below the listed ones); counted in "+N more".
    size_t extraSeries = 0;

    // Puts in the example: a 48-candle walk "DEMO", its "MA(5)" and 48 clock labels.
    Graph(Display* display, int screen, Window window, GC gc, StyleTable& styleTable, int x,
          int y, int width, int height);

    // A Line series with default up and down colours.
    void addSeries(std::string title, Colour colour, std::vector<double> values);

    /* Derived values, recomputed at every use */
    int pointCount() const;
    double visibleCount() const;
    // From the last draw's axisWidth and the margins around the plot.
    PlotArea plotArea() const;
    int plotWidth() const;
    double slotWidth() const;
    // From the visible points (padded by 6 %), (0, 1) when none, or the fixed range.
    ValueRange valueRange() const;
    IndexWindow indexWindow() const;

    /* View changes; each calls onViewChange */
    // New span factor * visible (at least 5, at most all points) keeping the
    // point under the anchor fraction of the plot width in place.
    void zoom(double factor, double anchor);
    // A tenth of the visible span: -1 left, +1 right.
    void pan(int direction);
    // All current points; the span is frozen at today's point count.
    void resetView();

    /* Input */
    // Wheel (4, 5) zooms at the pointer, button 1 starts a drag. True when taken;
    // any accepted point sets focused, whatever the button.
    bool mousePress(int x, int y, unsigned button);
    // Remembers the pointer for the crosshair; pans while dragging.
    void mouseMove(int x, int y);
    // Ends a drag on button 1; true when a drag ended.
    bool mouseRelease(unsigned button);
    // + = - r R Home Left Right while focused and enabled; true when taken.
    bool keyPress(unsigned long keysym);

    /* Crosshair readout, for the last pointer position */
    // floor((hoverX - plot left) / slotWidth + viewStart); -1 without plot width.
    long hoverIndex() const;
    // Category label, "  v=" value at hoverY in range, then each series' values.
    // With wholeCounts: the label, then the series nearest the pointer with
    // its whole count, and how many others share that count.
    std::string readoutText(ValueRange range) const;
    // The series drawn with wholeCounts: the legend's entries, from the
    // first (the chosen one is drawn as well). All series otherwise.
    size_t drawnSeriesCount() const;
    // The legend for a plot ending at plotBottom: the series listed from the
    // first, never more than the series in order (a plot grown since the
    // owner filled the series lists those, then "+N more").
    LegendLayout legend(int plotBottom) const;

    // Background, grid, series, axes, legend, readout and border; one XFlush.
    // With deferReadout the crosshair and readout are left to drawHover.
    void draw();
    bool deferReadout = false;
    // The crosshair and readout alone, over the chart the last draw left
    // (what the owner put back in the plot); clipped to the plot.
    void drawHover();
};

/* Number rules */
// "%.2f" with a '.', trailing zeros and a bare '.' removed; "-0" reads "0".
std::string formatNumber(double value);
// 1, 2 or 5 times a power of ten, about a sixth of the range (or a
// ticks-th: a short plot asks for fewer).
double tickStep(double lo, double hi, int ticks = 6);
// Ticks a plot of height pixels has room for: 6, fewer when that would put
// them closer than MinTickGap, never fewer than 2.
inline constexpr int MinTickGap = 28;
int tickCountFor(int height);
// ceil(lo / step) * step, then step by step while <= hi (bounded in count).
std::vector<double> tickValues(double lo, double hi, double step);

// With wholeCounts: a whole step of at least 1 giving about six (ticks) ticks.
double wholeTickStep(double lo, double hi, int ticks = 6);
// Points between x labels: the smallest of 1, 2, 5, 10, 15, 30, 60, 120, 300,
// 600, 900, 1800, 3600 (then doubling) giving at most maxLabels labels over
// visible points, but never so large that fewer than two labels fit.
long labelStride(double visible, int maxLabels);

/* Legend layout */
// Legend entries are 16 pixels apart, the first baseline at y0 + 22; an entry
// fits when its text (3 pixels below the baseline at most) ends inside the
// plot. With more series than fit, the last place says "+N more".
struct LegendLayout {
    size_t entries = 0;  // series given an entry, from the first
    size_t hidden = 0;   // series summed up in the "+N more" entry; 0: none
};
LegendLayout legendLayout(size_t seriesCount, int y0, int plotBottom);
int legendBaseline(int y0, size_t entry);

/* Example content */
struct ChartContent {
    std::vector<Series> series;
    std::vector<std::string> xLabels;
};
// What the constructor puts in: the candle series "DEMO" of exampleCandles,
// the line "MA(5)" over it and one clock label per candle.
ChartContent exampleChart();
// The 48-candle linear-congruential walk starting at 100.
std::vector<Candle> exampleCandles();
// Value i is the mean of the closes of candles max(0, i - window + 1) .. i.
std::vector<double> movingAverage(const std::vector<Candle>& candles, int window);
// "9:30", "10:00", ... every 30 minutes; the hour is not wrapped at 24.
std::vector<std::string> clockLabels(int count);
