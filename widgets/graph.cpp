/*
 * Turns the chart's public fields into geometry, value ranges, tick steps and readout text, and
 * turns mouse and key input into view changes. The view is stored as viewStart and viewSpan
 * exactly as given, and pointCount, visibleCount, plotArea and slotWidth are worked out from the
 * current fields on each call, so no cache can go stale. Presses and keys go through zoom, pan and
 * resetView, while a drag sets viewStart itself; each stores the new view before reporting it.
 * Pixel mapping uses axisWidth, which draw updates, so hover and drag results match the last drawn
 * chart.
 */
#include "widgets/graph.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <utility>


namespace {

// Callers assign the view fields first, so a callback that reads the graph sees the new view. An
// unset callback is skipped.
void notify(const Graph& g, double start, double visible) {
    if (g.onViewChange) g.onViewChange(start, visible);
}

}  // namespace

/* Graph */
Graph::Graph(Display* display, int screen, Window window, GC gc, StyleTable& styleTable, int x,
             int y, int width, int height)
    : Widget(display, screen, window, gc, styleTable, x, y, width, height, "XGraph", "Graph"),
      backgroundColour(themeColour(SlotBackground, Colour{255, 255, 255})),
      gridColour(themeColour(SlotBorder, Colour{225, 225, 225})),
      axisColour(themeColour(SlotMuted, Colour{150, 150, 150})) {
    // The example goes into the same vectors the owner fills, and addSeries only appends. An owner
    // wanting just its own data has to clear series and xLabels first.
    ChartContent example = exampleChart();
    series = std::move(example.series);
    xLabels = std::move(example.xLabels);
}

void Graph::addSeries(std::string title, Colour colour, std::vector<double> values) {
    Series s;
    s.title = std::move(title);
    s.lineColour = colour;
    s.values = std::move(values);
    series.push_back(std::move(s));
}

/* Derived values */
int Graph::pointCount() const {
    size_t n = 0;
    // The longest vector decides, so a shorter series simply ends early in the view.
    for (const Series& s : series) n = std::max({n, s.values.size(), s.candles.size()});
    return static_cast<int>(n);
}

double Graph::visibleCount() const {
    double n = pointCount();
    // viewSpan itself stays untouched: a span of 80 over 48 points shows 48, and shows 60 once
    // there are 60.
    return (viewSpan <= 0 || viewSpan > n) ? n : viewSpan;
}

// With axisWidth 56, bottomMargin 20 and no legend column, a 400 by 300 widget leaves a plot of
// 336 by 268.
PlotArea Graph::plotArea() const {
    return {x0 + axisWidth, y0 + 6, width() - axisWidth - 8 - std::max(0, legendColumn),
            height() - bottomMargin - 12};
}

int Graph::plotWidth() const { return plotArea().width; }

double Graph::slotWidth() const {
    double v = visibleCount();
    // Without points the whole width counts as one slot, which avoids dividing by zero. A narrow
    // widget still gives 0 or less, so callers test the result before dividing by it.
    return v > 0 ? plotWidth() / v : plotWidth();
}

IndexWindow Graph::indexWindow() const {
    // Owner-set views may be anything; keep the index arithmetic defined.
    auto toIndex = [](double v) {
        // Converting NaN or an out-of-range double to an integer is undefined, hence this test and
        // the clamp.
        if (std::isnan(v)) return 0L;
        return static_cast<long>(std::clamp(v, -1e9, 1e9));
    };
    // Rounding outwards keeps partly visible points: start 2.5 with 10 visible gives indexes 2 to
    // 12, last being 13.
    return {toIndex(std::floor(viewStart)), toIndex(std::ceil(viewStart + visibleCount()))};
}

ValueRange Graph::valueRange() const {
    if (!autoRange) return {fixedMin, fixedMax};
    // The inverted start values double as a marker: hi < lo afterwards means no point was in view.
    double lo = 1e300, hi = -1e300;
    IndexWindow w = indexWindow();
    for (const Series& s : series) {
        if (s.kind == Line) {
            long end = std::min<long>(w.last, static_cast<long>(s.values.size()));
            for (long i = std::max(0L, w.first); i < end; ++i) {
                lo = std::min(lo, s.values[i]);
                hi = std::max(hi, s.values[i]);
            }
        } else {
            long end = std::min<long>(w.last, static_cast<long>(s.candles.size()));
            for (long i = std::max(0L, w.first); i < end; ++i) {
                lo = std::min(lo, s.candles[i].low);
                hi = std::max(hi, s.candles[i].high);
            }
        }
    }
    if (wholeCounts) {
        // Counts start at zero, and a flat line still gets a whole step above it.
        lo = hi < lo ? 0 : std::min(lo, 0.0);
        hi = std::max(hi, lo + 1);
    }
    if (hi < lo) return {0, 1};
    // The tiny constant matters for a flat series: at a steady 100 the 6 % is 0, and lo == hi
    // would make the drawing code divide by zero.
    double pad = (hi - lo) * 0.06 + 1e-9;
    return {lo - pad, hi + pad};
}

/* View changes */
void Graph::zoom(double factor, double anchor) {
    double n = pointCount();
    if (n < 1) return;
    double cur = visibleCount();
    // The minimum of 5 is applied last and wins over n, so 3 points store a span of 5.
    // visibleCount then still answers 3, which is why the callback gets that and not span.
    double span = std::max(std::min(factor * cur, n), 5.0);
    // The anchored point is viewStart + anchor * cur, and the new start puts it at the same
    // fraction. From start 10 with 20 visible, factor 0.8 and anchor 0.5 give span 16 and start
    // 12.
    double start = viewStart + anchor * cur - anchor * span;
    start = std::max(std::min(start, n - span), 0.0);
    viewSpan = span;
    viewStart = start;
    notify(*this, start, visibleCount());
}

void Graph::pan(int direction) {
    double v = visibleCount();
    double n = pointCount();
    if (direction < 0)
        viewStart = std::max(viewStart - 0.1 * v, 0.0);
    else
        viewStart = std::min(viewStart + 0.1 * v, std::max(n - v, 0.0));
    notify(*this, viewStart, v);
}

void Graph::resetView() {
    double n = pointCount();
    viewStart = 0;
    // With no points this stores 0, which visibleCount reads as all, so points added later are all
    // shown.
    viewSpan = n;
    notify(*this, 0, n);
}

/* Input */
bool Graph::mousePress(int x, int y, unsigned button) {
    if (!visible || !hitWidgetShape(*this, x, y)) return false;
    if (!enabled) return false;
    focused = true;
    const PlotArea plot = plotArea();
    double anchor = 0;
    if (plot.width > 0)
        anchor = std::clamp(static_cast<double>(x - plot.x) / plot.width, 0.0, 1.0);
    switch (button) {
    case 4: zoom(0.8, anchor); return true;
    case 5: zoom(1.25, anchor); return true;
    case 1:
        dragging = true;
        dragStartX = x;
        dragStartView = viewStart;
        return true;
    default: return false;
    }
}

void Graph::mouseMove(int x, int y) {
    hoverActive = true;
    hoverX = x;
    hoverY = y;
    if (!dragging) return;
    double slot = slotWidth();
    // A plot with no width cannot map pixels to points.
    if (!(slot > 0)) return;
    // Measured from the press, not from the previous move, so rounding cannot build up. With
    // 10-pixel slots, dragging 30 pixels left from view 5 gives 8.
    double start = dragStartView + (dragStartX - x) / slot;
    start = std::min(start, std::max(pointCount() - visibleCount(), 0.0));
    start = std::max(start, 0.0);
    viewStart = start;
    notify(*this, start, visibleCount());
}

bool Graph::mouseRelease(unsigned button) {
    if (button != 1 || !dragging) return false;
    dragging = false;
    return true;
}

bool Graph::keyPress(unsigned long keysym) {
    if (!focused || !enabled) return false;
    switch (keysym) {
    case KeyPlus:
    // 0.8 and 1.25 are reciprocals, so zooming in and out again restores the span unless a limit
    // was reached. Keys have no pointer position, so the middle is the anchor.
    case KeyEquals: zoom(0.8, 0.5); return true;
    case KeyMinus: zoom(1.25, 0.5); return true;
    case KeyLowerR:
    case KeyUpperR:
    case KeyHome: resetView(); return true;
    case KeyLeft: pan(-1); return true;
    case KeyRight: pan(+1); return true;
    default: return false;
    }
}

/* Crosshair readout */
long Graph::hoverIndex() const {
    double slot = slotWidth();
    if (!(slot > 0)) return -1;
    double at = std::floor((hoverX - plotArea().x) / slot + viewStart);
    if (std::isnan(at)) return -1;
    // Everything left of point 0 becomes -1, but the upper end is not tied to the data, so users
    // of the index must compare it with each vector's size.
    return static_cast<long>(std::clamp(at, -1.0, 1e9));
}

size_t Graph::drawnSeriesCount() const {
    if (!wholeCounts) return series.size();
    const PlotArea plot = plotArea();
    return legend(plot.y + plot.height).entries;
}

LegendLayout Graph::legend(int plotBottom) const {
    // The inner min keeps the unsigned subtraction from wrapping when extraSeries exceeds the
    // series. With 10 series, 1 extra and 4 unlisted, ranked is 9 and total 14; if 11 entries
    // would fit, 9 are listed and 5 hidden.
    const size_t ranked = series.size() - std::min(extraSeries, series.size());
    const size_t total = series.size() + unlistedSeries;
    LegendLayout layout = legendLayout(total, y0, plotBottom);
    if (layout.entries > ranked) {
        layout.entries = ranked;
        layout.hidden = total - ranked;
    }
    return layout;
}

namespace {

// The label, then the drawn series whose value at idx is nearest the pointer's
// height (the higher ranked on a tie) with its whole count.
std::string countReadout(const Graph& g, long idx, double atValue) {
    std::string text;
    if (idx >= 0 && idx < static_cast<long>(g.xLabels.size())) text = g.xLabels[idx];
    const Series* nearest = nullptr;
    double best = 0;
    size_t drawn = g.drawnSeriesCount();
    for (size_t k = 0; k < drawn; ++k) {
        const Series& s = g.series[k];
        if (s.kind != Line || idx < 0 || idx >= static_cast<long>(s.values.size())) continue;
        double d = std::fabs(s.values[idx] - atValue);
        if (!nearest || d < best) {
            nearest = &s;
            best = d;
        }
    }
    if (!nearest) return text;
    double count = nearest->values[idx];
    size_t same = 0;
    for (size_t k = 0; k < drawn; ++k) {
        const Series& s = g.series[k];
        // A nearest series exists only if idx was not negative, so just the upper bound needs
        // testing here.
        if (&s != nearest && s.kind == Line && idx < static_cast<long>(s.values.size()) &&
            s.values[idx] == count)
            ++same;
    }
    if (!text.empty()) text += "  ";
    text += nearest->title + " " + formatNumber(std::round(count));
    if (same > 0) text += " (+" + std::to_string(same) + " more at " + formatNumber(std::round(count)) + ")";
    return text;
}

}  // namespace

std::string Graph::readoutText(ValueRange range) const {
    long idx = hoverIndex();
    const PlotArea plot = plotArea();
    // The inverse of the drawing code's value-to-row mapping: a quarter of the way down a range of
    // 0 to 10 reads 7.5.
    double frac = plot.height > 0 ? static_cast<double>(hoverY - plot.y) / plot.height : 0.0;
    if (wholeCounts) return countReadout(*this, idx, range.hi - frac * (range.hi - range.lo));
    std::string text;
    if (idx >= 0 && idx < static_cast<long>(xLabels.size())) text = xLabels[idx];
    text += "  v=" + formatNumber(range.hi - frac * (range.hi - range.lo));
    for (const Series& s : series) {
        if (s.kind == Line) {
            if (idx >= 0 && idx < static_cast<long>(s.values.size()))
                text += "  " + s.title + " " + formatNumber(s.values[idx]);
        } else if (idx >= 0 && idx < static_cast<long>(s.candles.size())) {
            const Candle& c = s.candles[idx];
            text += "  O " + formatNumber(c.open) + " H " + formatNumber(c.high) + " L " +
                    formatNumber(c.low) + " C " + formatNumber(c.close);
        }
    }
    return text;
}

/* Number rules */
std::string formatNumber(double value) {
    // Fixed notation of the largest double takes 309 digits, plus sign, point and two decimals, so
    // every finite value fits.
    char buf[400];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, 2);
    std::string text = ec == std::errc() ? std::string(buf, end) : std::string("0");
    // Requiring a point protects the fallback "0" from being emptied. "100.00" shrinks to "100."
    // here and loses the point below.
    while (!text.empty() && text.back() == '0' && text.find('.') != std::string::npos)
        text.pop_back();
    if (!text.empty() && text.back() == '.') text.pop_back();
    if (text == "-0") text = "0";
    return text;
}

double tickStep(double lo, double hi, int ticks) {
    // A range of 48 with 6 ticks gives raw 8, p 1 and m 8, so the step is 10; a range of 20 gives
    // raw 3.33 and step 2. An empty range ends as step 0, which tickValues answers with no ticks.
    double raw = (hi - lo) / std::max(1, ticks);
    double p = std::pow(10.0, std::floor(std::log10(raw)));
    double m = raw / p;
    if (m < 1.5) return p;
    if (m < 3.5) return 2 * p;
    if (m < 7.5) return 5 * p;
    return 10 * p;
}

int tickCountFor(int height) { return std::clamp(height / MinTickGap, 2, 6); }

double wholeTickStep(double lo, double hi, int ticks) {
    double step = tickStep(lo, hi, ticks);
    // Only steps below 1 change here, since larger ones are already whole.
    return std::isfinite(step) ? std::max(1.0, std::round(step)) : 1.0;
}

// For 48 visible points and 4 labels, 10 would give 4.8 labels, so 15 is chosen. For 25 points and
// 2 labels, 10 is still too dense but 15 leaves fewer than two labels, so the previous step, 10,
// is returned.
long labelStride(double visible, int maxLabels) {
    static constexpr long Steps[] = {1, 2, 5, 10, 15, 30, 60, 120, 300, 600, 900, 1800, 3600};
    long previous = 1;
    auto fits = [&](long step) {
        if (2.0 * static_cast<double>(step) > visible) return 1;  // fewer than two labels
        return visible / static_cast<double>(step) <= maxLabels ? 2 : 0;
    };
    for (long step : Steps) {
        int f = fits(step);
        if (f == 1) return previous;
        if (f == 2) return step;
        previous = step;
    }
    for (long step = 7200; step < (1L << 40); step *= 2) {
        int f = fits(step);
        if (f == 1) return previous;
        if (f == 2) return step;
        previous = step;
    }
    return previous;
}

std::vector<double> tickValues(double lo, double hi, double step) {
    // Bounded so that a step too small to move a large value cannot loop forever.
    constexpr int MaxTicks = 1000;
    std::vector<double> ticks;
    if (!(step > 0) || !std::isfinite(step)) return ticks;
    for (double t = std::ceil(lo / step) * step; t <= hi && ticks.size() < MaxTicks; t += step) {
        ticks.push_back(t);
        // When adding step no longer changes t, one tick is kept instead of a thousand equal ones.
        if (t + step == t) break;
    }
    return ticks;
}

/* Legend layout */
int legendBaseline(int y0, size_t entry) { return y0 + 22 + 16 * static_cast<int>(entry); }

LegendLayout legendLayout(size_t seriesCount, int y0, int plotBottom) {
    size_t places = 0;
    while (places < seriesCount && legendBaseline(y0, places) + 3 <= plotBottom) ++places;
    if (places == seriesCount) return {seriesCount, 0};
    if (places == 0) return {0, 0};
    // The last place is given up for the "+N more" line. With y0 0 and plotBottom 74 four places
    // fit, so 10 series give 3 entries and 7 hidden. Zero places must return earlier, or the
    // subtraction would wrap.
    return {places - 1, seriesCount - (places - 1)};
}

/* Example content */
ChartContent exampleChart() {
    ChartContent content;
    std::vector<Candle> walk = exampleCandles();
    Series demo;
    demo.title = "DEMO";
    demo.kind = Candles;
    demo.lineColour = Colour{60, 60, 60};
    // Copied, not moved, because the average and the labels below still need walk.
    demo.candles = walk;
    content.series.push_back(std::move(demo));
    Series average;
    average.title = "MA(5)";
    average.lineColour = Colour{230, 126, 34};
    average.values = movingAverage(walk, 5);
    content.series.push_back(std::move(average));
    content.xLabels = clockLabels(static_cast<int>(walk.size()));
    return content;
}

std::vector<Candle> exampleCandles() {
    // The fixed seed and wrapping unsigned arithmetic give the same candles on every run. The
    // order of the next() calls is part of that: close, high, then low.
    uint32_t state = 12345;
    auto next = [&state] {
        state = state * 1103515245u + 12345u;
        return static_cast<double>((state >> 16) & 0x7FFF) / 32767.0;
    };
    std::vector<Candle> candles;
    double open = 100;
    for (int i = 0; i < 48; ++i) {
        Candle c;
        c.open = open;
        c.close = open + (next() - 0.46) * 4;
        c.high = std::max(c.open, c.close) + next() * 1.2;
        c.low = std::min(c.open, c.close) - next() * 1.2;
        candles.push_back(c);
        open = c.close;
    }
    return candles;
}

std::vector<double> movingAverage(const std::vector<Candle>& candles, int window) {
    std::vector<double> out;
    int n = static_cast<int>(candles.size());
    for (int i = 0; i < n; ++i) {
        int from = std::max(0, i - window + 1);
        double sum = 0;
        for (int k = from; k <= i; ++k) sum += candles[k].close;
        // Early points average the candles there are: with window 5, point 2 divides by 3. The
        // window must be at least 1, or the divisor becomes 0.
        out.push_back(sum / (i - from + 1));
    }
    return out;
}

std::vector<std::string> clockLabels(int count) {
    std::vector<std::string> labels;
    for (int i = 0; i < count; ++i) {
        // Counted in minutes from 9:30, so label 29 is minute 1440 and reads "24:00".
        int minutes = 9 * 60 + 30 + 30 * i;
        char buf[32];
        std::snprintf(buf, sizeof buf, "%d:%02d", minutes / 60, minutes % 60);
        labels.push_back(buf);
    }
    return labels;
}
