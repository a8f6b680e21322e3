/*
 * Builds the window's fixed set of widgets, computes their boxes from the window size and paints
 * them. Setup creates the widgets at the 960 x 680 positions, then lays them out for the window's
 * real size. Each resize goes through the same two steps: computeLayout derives the boxes by
 * arithmetic alone, and applyLayout stores them in the widgets and refills the table. Painting is
 * separate: a full redraw also renews the back buffer, and the hover redraw depends on that copy.
 * All of it shares one widget record and the last laid-out window size.
 */
#include "app/layout.h"

#include "app/window.h"

#include "app/details_strip.h"
#include "app/view_table.h"

#include <algorithm>
#include <string>
#include <vector>

#include "toolkit/frame.h"
#include "toolkit/render_settings.h"
#include "toolkit/softbox.h"
#include "toolkit/text.h"
#include "widgets/button.h"
#include "widgets/graph.h"
#include "widgets/label.h"
#include "widgets/list_view.h"

WindowWidgets& windowWidgets() {
    static WindowWidgets* widgets = new WindowWidgets;
    return *widgets;
}

namespace {

// Both styles use this font, and DetailsHeight counts on its 13 pixels, so the two have to change
// together.
constexpr const char* StyleFont = "-misc-fixed-medium-r-normal--13-*";
// Two lines of the 13-pixel font, 15 pixels apart.
constexpr int DetailsHeight = 30;

void registerStyles(StyleTable& table) {
    addStyle(table, "default", themeColour(SlotSurface, {225, 225, 225}),
             themeColour(SlotBorder, {120, 120, 120}), themeColour(SlotForeground, {60, 60, 60}),
             themeColour(SlotForeground, {20, 20, 20}), 6, 1, StyleFont);
    addStyle(table, "dark", {45, 45, 48}, {20, 20, 22}, {200, 200, 200}, {240, 240, 240}, 6, 1,
             StyleFont);
    // The current style is an index, so it is looked up by name and does not depend on the order
    // of registration. With no match, the 0 set by setupLayout stays.
    for (size_t i = 0; i < table.styles.size(); ++i) {
        if (table.styles[i].name == "default") {
            table.currentStyle = static_cast<int32_t>(i);
            break;
        }
    }
}

Label* makeLabel(const AppHandles& h, StyleTable& table, int x, int y, int w, int height,
                 const char* caption) {
    auto* label = new Label(h.display, h.screen, h.window, h.gc, table, x, y, w, height);
    label->caption = caption;
    label->selectionStart = label->selectionEnd = -1;
    // The widget's own colour is passed as the second argument, so the theme lookup has to follow
    // construction. The chart and the table do the same.
    label->selectionColour = themeColour(SlotSurface, label->selectionColour);
    return label;
}

Button* makeButton(const AppHandles& h, StyleTable& table, int x, int y, int w, int height,
                   const char* caption, std::function<void()> onClick) {
    auto* button = new Button(h.display, h.screen, h.window, h.gc, table, x, y, w, height);
    button->caption = caption;
    // The callback is held by value, so the ButtonActions passed to setupLayout may be a
    // temporary.
    button->onClick = std::move(onClick);
    return button;
}

Graph* makeChart(const AppHandles& h, StyleTable& table) {
    auto* chart = new Graph(h.display, h.screen, h.window, h.gc, table, 20, 70, 920, 220);
    chart->backgroundColour = themeColour(SlotBackground, chart->backgroundColour);
    chart->gridColour = themeColour(SlotBorder, chart->gridColour);
    chart->axisColour = themeColour(SlotMuted, chart->axisColour);
    chart->series.clear();
    chart->viewStart = 0;
    chart->viewSpan = 0;
    chart->autoRange = true;
    chart->wholeCounts = true;
    return chart;
}

ListView* makeTable(const AppHandles& h, StyleTable& table) {
    auto* view = new ListView(h.display, h.screen, h.window, h.gc, table, 20, 300, 920, 230);
    view->backgroundColour = themeColour(SlotSurface, view->backgroundColour);
    view->selectionColour = themeColour(SlotSelection, view->selectionColour);
    // A selection fill that barely differs from the rows gets an outline that
    // stands out: the accent, else the text colour.
    const SelectionLook look = readableSelection(
        view->selectionColour, view->backgroundColour, themeColour(SlotAccent, Colour{30, 80, 200}),
        themeColour(SlotForeground, Colour{20, 20, 20}));
    view->selectionEdge = look.edge;
    view->selectionEdgeColour = look.edgeColour;
    view->gridColour = themeColour(SlotBorder, view->gridColour);
    view->disabledTextColour = themeColour(SlotForeground, view->disabledTextColour);
    view->columns.clear();
    view->rows.clear();
    // Runs after both clears; in the other order they would wipe whatever columns or rows it sets
    // up.
    prepareRestartTable(*view);
    return view;
}

}  // namespace

// Call once the window and its graphics context exist. The coordinates below are those
// computeLayout gives for 960 x 680, and they remain in force if the window's size cannot be read
// at the end.
void setupLayout(const AppHandles& h, const ButtonActions& actions) {
    WindowWidgets& w = windowWidgets();
    w.styleTable.display = h.display;
    w.styleTable.window = h.window;
    w.styleTable.screen = h.screen;
    w.styleTable.gc = h.gc;
    w.styleTable.currentStyle = 0;
    registerStyles(w.styleTable);

    StyleTable& t = w.styleTable;
    w.titleLabel = makeLabel(h, t, 20, 12, 920, 26,
                             "flapscan -- detect processes that restart frequently");
    w.statusLabel = makeLabel(h, t, 20, 40, 920, 26, "starting live watch...");
    w.chart = makeChart(h, t);
    // The chart's own draw leaves out the crosshair and readout; redrawAll adds them with
    // drawHover after the back buffer has been taken.
    w.chart->deferReadout = true;
    w.table = makeTable(h, t);
    w.refreshButton = makeButton(h, t, 20, 545, 120, 34, "Refresh", actions.refresh);
    w.stopButton = makeButton(h, t, 160, 545, 120, 34, "Stop", actions.stop);
    w.exampleButton = makeButton(h, t, 300, 545, 180, 34, "Show example data", actions.example);
    w.summaryLabel = makeLabel(h, t, 20, 600, 920, 28, "");
    w.detailsLabel = makeLabel(h, t, 20, 630, 920, DetailsHeight, "");
    w.detailsLabel->mnemonics = false;  // process names may hold '&'
    w.detailsLabel->valign = 0.0;
    XWindowAttributes attrs;
    if (h.display && XGetWindowAttributes(h.display, h.window, &attrs))
        applyLayout(attrs.width, attrs.height);
}

// Depends on nothing but its arguments. A window below the minimum gets the minimum's boxes, which
// then reach past its edges.
WindowLayout computeLayout(int width, int height) {
    width = std::max(width, MinLayoutWidth);
    height = std::max(height, MinLayoutHeight);
    // Above the chart and below the table everything keeps its height; the
    // bottom margin (20 at the default size) shrinks first, down to 4.
    constexpr int Fixed = 70 + 10 + 15 + 34 + 21 + 28 + 2 + DetailsHeight;
    // At height 670 the margin is 10 and shared stays 450. From 664 down the margin is held at 4,
    // so at 480 shared is 480 - 210 - 4 = 266.
    const int margin = std::clamp(20 - (680 - height), 4, 20);
    const int shared = height - Fixed - margin;           // 450 at 680
    // Adding 225, half the divisor, rounds to the nearest pixel: 266 gives 58745 / 450 = 130. The
    // table takes the remaining 136, so no pixel is lost between the two.
    const int chartHeight = (shared * 220 + 225) / 450;   // 220 : 230 as at the default
    const int tableHeight = shared - chartHeight;
    const int inner = width - 40;
    WindowLayout l;
    l.title = {20, 12, inner, 26};
    l.status = {20, 40, inner, 26};
    l.chart = {20, 70, inner, chartHeight};
    l.table = {20, 70 + chartHeight + 10, inner, tableHeight};
    // The offsets from here on must add up to Fixed: 55 is the button height 34 plus 21, and 30 is
    // the summary's 28 plus 2. At height 480 the buttons start at 361 and the details end at 476,
    // leaving the margin of 4.
    const int buttons = l.table.y + tableHeight + 15;
    l.refresh = {20, buttons, 120, 34};
    l.stop = {160, buttons, 120, 34};
    l.example = {300, buttons, 180, 34};
    l.summary = {20, buttons + 55, inner, 28};
    l.details = {20, l.summary.y + 30, inner, DetailsHeight};
    // The legend reaches its full 180 once the window is 760 wide; at the minimum of 640 it gets
    // 600 / 4 = 150.
    l.legendColumn = std::min(180, inner / 4);
    return l;
}

namespace {

struct WindowSize {
    int width = 0, height = 0;
};
// The size the widgets were last laid out for.
WindowSize& windowSize() {
    static WindowSize size;
    return size;
}

// A null widget is skipped, so a layout may be applied before setup has created them all.
void place(Widget* widget, const LayoutBox& box) {
    if (!widget) return;
    widget->x0 = box.x;
    widget->y0 = box.y;
    widget->x1 = box.x + box.width;
    widget->y1 = box.y + box.height;
}

}  // namespace

void applyLayout(int width, int height) {
    // Keeps the real size, not the one raised to the minimum, because it is compared with the back
    // buffer's size and used to clear up to the window's edge.
    windowSize() = {width, height};
    WindowWidgets& w = windowWidgets();
    const WindowLayout l = computeLayout(width, height);
    place(w.titleLabel, l.title);
    place(w.statusLabel, l.status);
    place(w.chart, l.chart);
    place(w.table, l.table);
    place(w.refreshButton, l.refresh);
    place(w.stopButton, l.stop);
    place(w.exampleButton, l.example);
    place(w.summaryLabel, l.summary);
    place(w.detailsLabel, l.details);
    if (w.chart) w.chart->legendColumn = l.legendColumn;
    // The table must have its new box before it is refilled, and its new rows before the selection
    // is scrolled into view. Nothing is painted here; the caller redraws.
    if (w.table) {
        // The columns that fit the new width, the rows that fit its height.
        refillTable(*w.table);
        w.table->ensureSelectedVisible();
    }
}

namespace {

// The details fitted to their strip; the last fit is kept, as the text
// changes once a second and the frames come with every pointer motion.
std::string fittedDetails(const Label& strip, const std::string& text) {
    // One cache for the whole process, which suits a single strip; a second strip with another
    // text would force a new fit on each call.
    static std::string lastText, lastFit;
    static int lastWidth = -1;
    static XFontStruct* lastFont = nullptr;
    const Style style = strip.style();
    const int width = strip.width() - 2 * textInset(style);
    // The font counts as well as the text and width, since another style's glyphs would break the
    // lines elsewhere. The 2 passed below is the number of lines DetailsHeight has room for.
    if (text != lastText || width != lastWidth || style.font != lastFont) {
        lastFit = text.empty() ? std::string() : fitDetails(style.font, text, width, 2);
        lastText = text;
        lastWidth = width;
        lastFont = style.font;
    }
    return lastFit;
}

}  // namespace

// The widgets outlive their styles, so nothing may be drawn after this call.
void releaseStyles() { windowWidgets().styleTable.styles.clear(); }

void redrawAll() {
    const AppHandles& h = appHandles();
    WindowWidgets& w = windowWidgets();
    // The two labels whose text changes; the rest of the window is painted over.
    beginSoftBoxFrame();
    // The chosen row's line stands out in the chart, and its facts below.
    std::string chosen;
    // The selection may be -1, lie past the end of the current rows or name a row without cells;
    // in those cases chosen stays empty, which removes the highlight and empties the details.
    // Otherwise the row's first cell is the command used as the key.
    if (w.table && w.table->selectedRow >= 0 &&
        w.table->selectedRow < static_cast<int>(w.table->rows.size()) &&
        !w.table->rows[w.table->selectedRow].empty())
        chosen = w.table->rows[w.table->selectedRow][0];
    if (w.chart) w.chart->highlightTitle = chosen;
    // Comes before the chart is drawn, so a line added for the chosen command appears in this same
    // frame.
    if (w.chart && w.showSeries) w.showSeries(chosen);
    if (w.detailsLabel) {
        w.detailsLabel->caption = fittedDetails(*w.detailsLabel, chosen.empty() || !w.detailsOf ? "" : w.detailsOf(chosen));
        // The caption was just replaced, so a range kept from the old text could point past the
        // new one.
        w.detailsLabel->selectionStart = w.detailsLabel->selectionEnd = -1;
    }
    // To the window's right edge: a text longer than its strip leaves no
    // glyph beside it for the next frame.
    const Label* strips[] = {w.statusLabel, w.summaryLabel, w.detailsLabel};
    for (const Label* strip : strips) {
        if (strip) {
            // In a 960 wide window this clears 940 pixels, not the strip's 920. In one narrower
            // than the layout, the strip's own width wins. False asks for no Expose events, which
            // would start another redraw.
            XClearArea(h.display, h.window, strip->x0, strip->y0,
                       static_cast<unsigned>(std::max(strip->width(), windowSize().width - strip->x0)),
                       static_cast<unsigned>(strip->height()), False);
        }
    }
    if (w.titleLabel) w.titleLabel->draw();
    if (w.statusLabel) w.statusLabel->draw();
    if (w.chart) w.chart->draw();
    if (w.table) w.table->draw();
    if (w.refreshButton) w.refreshButton->draw();
    if (w.stopButton) w.stopButton->draw();
    if (w.exampleButton) w.exampleButton->draw();
    if (w.summaryLabel) w.summaryLabel->draw();
    if (w.detailsLabel) w.detailsLabel->draw();
    endSoftBoxFrame();
    XFlush(h.display);
    // Has to follow all the widget drawing, since later hover redraws restore the plot from this
    // copy.
    refreshBackBuffer(h.display, h.window);
    // Requests run in order: the copy above takes the window without them.
    if (w.chart) w.chart->drawHover();
}

void redrawHover() {
    const AppHandles& h = appHandles();
    WindowWidgets& w = windowWidgets();
    const BackBuffer& buffer = backBuffer();
    // Only a copy that is complete, reported and of this size stands in for the plot.
    bool usable = w.chart && renderMode() != RenderMode::Immediate && buffer.valid &&
                  buffer.pixmap && buffer.window == h.window && buffer.copiesInFlight == 0 &&
                  buffer.width == windowSize().width && buffer.height == windowSize().height;
    // The full redraw also renews the copy, so a later motion can take the short path. After a
    // resize the sizes differ until that has happened.
    if (!usable) {
        redrawAll();
        return;
    }
    const PlotArea plot = w.chart->plotArea();
    // An empty plot has nothing to restore, and a negative size would become a huge unsigned one
    // in the copy below.
    if (plot.width <= 0 || plot.height <= 0) return;
    // The extra 1 takes in the plot's far edges: a plot at x 80 with width 100 is copied from
    // column 80 through 180.
    XCopyArea(h.display, buffer.pixmap, h.window, h.gc, plot.x, plot.y,
              static_cast<unsigned>(plot.width + 1), static_cast<unsigned>(plot.height + 1), plot.x,
              plot.y);
    w.chart->drawHover();
}
