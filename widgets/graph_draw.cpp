// Graph::draw and its steps.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "base/utf8_text.h"
#include "toolkit/shapes.h"
#include "toolkit/text.h"
#include "widgets/graph.h"

namespace {

// X coordinates are 16-bit on the wire; clamp instead of letting them wrap.
int toCoord(double v) {
    // std::clamp hands a NaN straight back, and converting that to int is undefined, so it is
    // caught first. A range with hi equal to lo gives 0/0 for a value on it and ends here as 0.
    if (std::isnan(v)) return 0;
    return static_cast<int>(std::clamp(v, -32000.0, 32000.0));
}

// Everything one frame computes once.
struct ChartFrame {
    Style style;
    // Pixel values from allocPixel. drawHover leaves grid at 0, because the readout uses bg and
    // axis alone.
    unsigned long bg = 0, grid = 0, axis = 0;
    ValueRange range;
    // The plot rectangle. pw and ph are signed and may be negative in a tiny widget, so code that
    // turns them into unsigned sizes raises them to 0 first.
    int px = 0, py = 0, pw = 0, ph = 0;
    double slot = 0;
    double viewStart = 0;
    IndexWindow window;

    // Larger values lie higher. With range 0..10, ph 200 and v 7.5, (10 - 7.5) / 10 * 200 puts the
    // point 50 pixels below py.
    int yOf(double v) const {
        return py + toCoord(((range.hi - v) / (range.hi - range.lo)) * ph);
    }
    // The 0.5 centres a point in its slot: with viewStart 10 and slot 8, point 12 falls at px +
    // 20.
    int xOf(long i) const { return px + toCoord((i - viewStart + 0.5) * slot); }
    // Offset of v below the plot top, without the py shift.
    int depthOf(double v) const { return toCoord(((range.hi - v) / (range.hi - range.lo)) * ph); }
};

// Colour, width, dash style and clip all come from the shared GC as it stands, so callers set
// these before the call and put back what they change.
void line(const Graph& g, int xa, int ya, int xb, int yb) {
    XDrawLine(g.display, g.window, g.gc, xa, ya, xb, yb);
}

// Lines that belong to the plot never leave it: whatever the view, they are
// clipped to the plot rectangle, so nothing is drawn where the next frame
// does not paint.
void clipToPlot(const Graph& g, const ChartFrame& f) {
    // A negative size cast to unsigned short would become a huge rectangle. Raised to 0 it is an
    // empty clip, and nothing is drawn.
    XRectangle r{static_cast<short>(f.px), static_cast<short>(f.py),
                 static_cast<unsigned short>(std::max(0, f.pw)),
                 static_cast<unsigned short>(std::max(0, f.ph))};
    XSetClipRectangles(g.display, g.gc, 0, 0, &r, 1, Unsorted);
}

// A mask of 0 (None) removes the clip. The GC is shared, so a clip left on would cut off the
// labels, legend and border drawn afterwards.
void unclip(const Graph& g) { XSetClipMask(g.display, g.gc, 0L); }

// labels[k] belongs to ticks[k], so both vectors need the same length. This runs before clipToPlot
// because the labels sit left of the plot, ending 6 pixels short of it.
void drawGrid(Graph& g, const ChartFrame& f, const std::vector<double>& ticks,
              const std::vector<std::string>& labels) {
    for (size_t k = 0; k < ticks.size(); ++k) {
        int y = f.yOf(ticks[k]);
        XSetForeground(g.display, g.gc, f.grid);
        line(g, f.px, y, f.px + f.pw, y);
        int w = textWidth(f.style.font, labels[k]);
        drawTextLine(g, f.style, f.px - w - 6, y + 4, labels[k]);
    }
}

// A count holds until the next point, so a rise is a step: one corner per
// change, which also keeps the points at most twice the changes in view.
void stepPoints(const ChartFrame& f, const Series& s, long begin, long end,
                std::vector<XPoint>& pts) {
    // Needs begin < end, which drawLineSeries ensures. Values 3, 3, 5 give the start, two corners
    // at the third point's x and the closing point: two points per change plus two ends.
    auto at = [](int x, int y) { return XPoint{static_cast<short>(x), static_cast<short>(y)}; };
    int y = f.yOf(s.values[begin]);
    pts.push_back(at(f.xOf(begin), y));
    for (long i = begin + 1; i < end; ++i) {
        int next = f.yOf(s.values[i]);
        // Compared in pixels, not values, so a change too small to move the line adds no corner.
        if (next == y) continue;
        int x = f.xOf(i);
        pts.push_back(at(x, y));
        pts.push_back(at(x, next));
        y = next;
    }
    // Carries the last level on to the final point; without it a flat tail after the last change
    // would be missing.
    pts.push_back(at(f.xOf(end - 1), y));
}

// pts is scratch space that draw passes to one series after another, so its memory is reused.
// Clearing it first keeps the previous series' points out of this line.
void drawLineSeries(Graph& g, const ChartFrame& f, const Series& s, std::vector<XPoint>& pts,
                    int width) {
    pts.clear();
    long begin = std::max(0L, f.window.first);
    // Each series is bounded by its own length, so one shorter than the others stops early instead
    // of being read past its end.
    long end = std::min<long>(f.window.last, static_cast<long>(s.values.size()));
    if (end - begin < 2) return;
    if (g.wholeCounts) {
        stepPoints(f, s, begin, end, pts);
    } else {
        for (long i = begin; i < end; ++i)
            pts.push_back(XPoint{static_cast<short>(f.xOf(i)), static_cast<short>(f.yOf(s.values[i]))});
    }
    XSetForeground(g.display, g.gc, allocPixel(g.display, g.screen, s.lineColour));
    setLineWidth(g, width);
    XDrawLines(g.display, g.window, g.gc, pts.data(), static_cast<int>(pts.size()),
               CoordModeOrigin);
    // Grid, axes and frames use this GC too and expect width 1.
    setLineWidth(g, 1);
}

void drawCandleSeries(Graph& g, const ChartFrame& f, const Series& s) {
    unsigned long up = allocPixel(g.display, g.screen, s.upColour);
    unsigned long down = allocPixel(g.display, g.screen, s.downColour);
    long end = std::min<long>(f.window.last, static_cast<long>(s.candles.size()));
    for (long i = std::max(0L, f.window.first); i < end; ++i) {
        const Candle& c = s.candles[i];
        int cx = f.xOf(i);
        // A candle that closes where it opened counts as up.
        XSetForeground(g.display, g.gc, c.close >= c.open ? up : down);
        line(g, cx, f.yOf(c.high), cx, f.yOf(c.low));
        if (s.kind == OhlcBars) {
            // The 1-pixel minimum keeps the open and close ticks visible when many points share
            // the plot and 0.35 of a slot rounds down to 0.
            int tick = std::max(1, toCoord(f.slot * 0.35));
            line(g, cx - tick, f.yOf(c.open), cx, f.yOf(c.open));
            line(g, cx, f.yOf(c.close), cx + tick, f.yOf(c.close));
        } else {
            int bw = std::max(1, toCoord(f.slot * 0.6));
            // With range 90..110, ph 200, open 100 and close 104, top is 60 and bottom 100, a body
            // 40 pixels high. Equal open and close would give height 0, so the fill below uses at
            // least 1.
            int top = f.depthOf(std::max(c.open, c.close));
            int bottom = f.depthOf(std::min(c.open, c.close));
            XFillRectangle(g.display, g.window, g.gc, cx - bw / 2, f.py + top,
                           static_cast<unsigned>(bw),
                           static_cast<unsigned>(std::max(1, bottom - top)));
        }
    }
}

void drawCategories(Graph& g, const ChartFrame& f) {
    int base = f.py + f.ph;
    XSetForeground(g.display, g.gc, f.axis);
    line(g, f.px, base, f.px + f.pw, base);
    // About one label per 90 pixels: pw 450 gives d = 5, and 48 visible points give a stride of
    // ceil(9.6) = 10. Below 180 pixels d is 1, which also avoids dividing by 0.
    int d = f.pw < 180 ? 1 : f.pw / 90;
    long stride = std::max(1L, static_cast<long>(std::ceil(g.visibleCount() / d)));
    long from = f.window.first;
    if (g.wholeCounts) {
        // Time steps chosen for the span, on whole multiples of the step since the start.
        stride = labelStride(g.visibleCount(), std::max(2, f.pw / 70));
        long number = from + g.firstPointNumber;
        // Moves from up to the next multiple of stride, so labels stay on the same points as the
        // view slides. With from 7, firstPointNumber 100 and stride 30, number 107 leaves 17, so
        // from moves 13 to 20, which is number 120. The second % turns a full step into 0; the
        // rest handles the negative remainder of a negative number.
        from += ((stride - number % stride) % stride + stride) % stride;
    }
    long labelCount = static_cast<long>(g.xLabels.size());
    for (long i = from; i < f.window.last; i += stride) {
        // Skips rather than stops, since the window may begin before point 0 and later indexes can
        // still have labels.
        if (i < 0 || i >= labelCount) continue;
        int cx = f.xOf(i);
        XSetForeground(g.display, g.gc, f.axis);
        line(g, cx, base, cx, base + 4);
        const std::string& text = g.xLabels[i];
        drawTextLine(g, f.style, cx - textWidth(f.style.font, text) / 2, base + 16, text);
    }
}

// The title cut with ".." until title and value fit limit pixels.
std::string fitEntry(const Style& style, const std::string& title, const std::string& value,
                     int limit) {
    std::string text = title;
    text.append(" ").append(value);
    if (limit <= 0 || textWidth(style.font, text) <= limit) return text;
    std::string_view cut = title;
    while (!cut.empty()) {
        cut = utf8DropLast(cut);
        text.assign(cut).append("..").append(" ").append(value);
        if (textWidth(style.font, text) <= limit) return text;
    }
    return text;
}

void drawLegend(Graph& g, const ChartFrame& f) {
    const LegendLayout layout = g.legend(f.py + f.ph);
    // In its own column right of the plot, or over the plot's top left corner.
    const bool column = g.legendColumn > 0;
    const int left = column ? f.px + f.pw + 8 : f.px + 8;
    // The pixels from the start of the text to 6 short of the widget's right edge. Over the plot
    // it is 0, which makes fitEntry leave titles uncut.
    const int limit = column ? g.x1 - 6 - (left + 24) : 0;
    for (size_t j = 0; j < layout.entries; ++j) {
        const Series& s = g.series[j];
        int ly = legendBaseline(g.y0, j);
        XSetForeground(g.display, g.gc, allocPixel(g.display, g.screen, s.lineColour));
        setLineWidth(g, s.title == g.highlightTitle && column ? 4 : 2);
        line(g, left, ly - 4, left + 18, ly - 4);
        setLineWidth(g, 1);
        std::string value;
        // This is the newest value of the whole series, even when the view is panned away from it.
        // A series without points shows its bare title.
        if (s.kind == Line && !s.values.empty())
            value = formatNumber(s.values.back());
        else if (s.kind != Line && !s.candles.empty())
            value = formatNumber(s.candles.back().close);
        std::string text = value.empty() ? s.title : fitEntry(f.style, s.title, value, limit);
        drawTextLine(g, f.style, left + 24, ly, text);
    }
    if (layout.hidden > 0) {
        // Appended piecewise: g++ 12 warns wrongly (-Wrestrict) on "+" + string.
        std::string more = "+";
        more.append(std::to_string(layout.hidden)).append(" more");
        // Takes the place right after the last entry, which legendLayout has kept free.
        drawTextLine(g, f.style, left + 24, legendBaseline(g.y0, layout.entries), more);
    }
}

void drawReadout(Graph& g, const ChartFrame& f) {
    if (!g.hoverActive || g.hoverX < f.px || g.hoverX > f.px + f.pw || g.hoverY < f.py ||
        g.hoverY > f.py + f.ph)
        return;
    XGCValues values;
    // XChangeGC reads just the fields named in its mask, so the rest of values can stay unset. The
    // style goes back to solid below, before the box is framed.
    values.line_style = LineOnOffDash;
    XChangeGC(g.display, g.gc, GCLineStyle, &values);
    XSetForeground(g.display, g.gc, f.axis);
    line(g, g.hoverX, f.py, g.hoverX, f.py + f.ph);
    line(g, f.px, g.hoverY, f.px + f.pw, g.hoverY);
    values.line_style = LineSolid;
    XChangeGC(g.display, g.gc, GCLineStyle, &values);

    std::string text = g.readoutText(f.range);
    int w = textWidth(f.style.font, text);
    // Right of the pointer until the box would reach the plot's edge. With px 56, pw 400 and w 100
    // the limit is 346, so the box ends at 454, 2 pixels inside.
    int bx = std::min(g.hoverX + 12, f.px + f.pw - w - 10);
    int by = g.y0 + 12;
    if (g.wholeCounts) {
        // Inside the plot, left edge first when it is too narrow for the text.
        bx = std::max(bx, f.px + 2);
        by = f.py + 4;
    }
    XSetForeground(g.display, g.gc, f.bg);
    XFillRectangle(g.display, g.window, g.gc, bx, by, static_cast<unsigned>(w + 8), 16);
    XSetForeground(g.display, g.gc, f.axis);
    XDrawRectangle(g.display, g.window, g.gc, bx, by, static_cast<unsigned>(w + 8), 16);
    drawTextLine(g, f.style, bx + 4, by + 12, text);
}

// Widens the value-label column for the tick labels, within a third of the width.
int axisWidthFor(const Graph& g, const Style& style, const std::vector<std::string>& labels) {
    int wmax = 0;
    for (const std::string& label : labels) wmax = std::max(wmax, textWidth(style.font, label));
    int axis = std::max(g.minAxisWidth, wmax + 14);
    // minAxisWidth wins over the third: at width 300 a wanted 114 is cut to 100, but at width 120
    // the column stays 56 rather than 40.
    if (g.width() / 3 < axis) axis = std::max(g.minAxisWidth, g.width() / 3);
    return axis;
}

// The plot's place and the points it shows, as the axis column last chosen
// leaves them: the full draw and the hover share one geometry.
void placeFrame(const Graph& g, ChartFrame& f) {
    // plotArea reads axisWidth, so draw must store the new width before calling this.
    const PlotArea plot = g.plotArea();
    f.px = plot.x;
    f.pw = plot.width;
    f.py = plot.y;
    f.ph = plot.height;
    f.slot = g.slotWidth();
    f.viewStart = g.viewStart;
    f.window = g.indexWindow();
}

}  // namespace

void Graph::draw() {
    if (!visible) return;
    ChartFrame f;
    f.style = style();
    f.bg = allocPixel(display, screen, backgroundColour);
    f.grid = allocPixel(display, screen, gridColour);
    f.axis = allocPixel(display, screen, axisColour);

    XSetForeground(display, gc, f.bg);
    fillColourPanel(display, window, gc, f.style, backgroundColour, true, 1.0, true, x0, y0, x1,
                    y1);

    f.range = valueRange();
    // A short chart (a small window) gets fewer, readable value labels.
    const int tickCount = tickCountFor(height() - bottomMargin - 12);
    const double step = wholeCounts ? wholeTickStep(f.range.lo, f.range.hi, tickCount)
                                    : tickStep(f.range.lo, f.range.hi, tickCount);
    std::vector<double> ticks = tickValues(f.range.lo, f.range.hi, step);
    std::vector<std::string> labels;
    labels.reserve(ticks.size());
    for (double t : ticks) labels.push_back(formatNumber(t));
    axisWidth = axisWidthFor(*this, f.style, labels);

    placeFrame(*this, f);

    drawGrid(*this, f, ticks, labels);
    std::vector<XPoint> points;
    clipToPlot(*this, f);
    // The first series (the most restarts) ends on top; the chosen one above all.
    const size_t drawn = drawnSeriesCount();
    const Series* chosen = nullptr;
    for (size_t k = series.size(); k-- > 0;) {
        const Series& s = series[k];
        if (!highlightTitle.empty() && s.title == highlightTitle) {
            chosen = &s;
            continue;
        }
        if (k >= drawn) continue;
        if (s.kind == Line)
            drawLineSeries(*this, f, s, points, 2);
        else
            drawCandleSeries(*this, f, s);
    }
    if (chosen && chosen->kind == Line) drawLineSeries(*this, f, *chosen, points, 4);
    if (chosen && chosen->kind != Line) drawCandleSeries(*this, f, *chosen);
    unclip(*this);
    drawCategories(*this, f);
    XSetForeground(display, gc, f.axis);
    XDrawRectangle(display, window, gc, f.px, f.py, static_cast<unsigned>(std::max(0, f.pw)),
                   static_cast<unsigned>(std::max(0, f.ph)));
    drawLegend(*this, f);
    if (!deferReadout) {
        clipToPlot(*this, f);
        drawReadout(*this, f);
        unclip(*this);
    }

    XSetForeground(display, gc, f.style.pixel[RoleBorder]);
    if (softPanelDrawn())
        softPanelDrawn() = false;
    else
        XDrawRectangle(display, window, gc, x0, y0, static_cast<unsigned>(std::max(0, width())),
                       static_cast<unsigned>(std::max(0, height())));
    XFlush(display);
}

void Graph::drawHover() {
    if (!visible) return;
    ChartFrame f;
    f.style = style();
    f.bg = allocPixel(display, screen, backgroundColour);
    f.axis = allocPixel(display, screen, axisColour);
    // drawReadout turns hoverY into a value with this range, so it is needed although no series is
    // drawn.
    f.range = valueRange();
    // The axis column the last draw chose, so the plot is the one drawn.
    placeFrame(*this, f);
    clipToPlot(*this, f);
    drawReadout(*this, f);
    unclip(*this);
    XFlush(display);
}
