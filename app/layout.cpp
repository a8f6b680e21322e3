#include "app/layout.h"

#include "app/window.h"
#include "toolkit/frame.h"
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

constexpr const char* StyleFont = "-misc-fixed-medium-r-normal--13-*";

void registerStyles(StyleTable& table) {
    addStyle(table, "default", themeColour(SlotSurface, {225, 225, 225}),
             themeColour(SlotBorder, {120, 120, 120}), themeColour(SlotForeground, {60, 60, 60}),
             themeColour(SlotForeground, {20, 20, 20}), 6, 1, StyleFont);
    addStyle(table, "dark", {45, 45, 48}, {20, 20, 22}, {200, 200, 200}, {240, 240, 240}, 6, 1,
             StyleFont);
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
    label->selectionColour = themeColour(SlotSurface, label->selectionColour);
    return label;
}

Button* makeButton(const AppHandles& h, StyleTable& table, int x, int y, int w, int height,
                   const char* caption, std::function<void()> onClick) {
    auto* button = new Button(h.display, h.screen, h.window, h.gc, table, x, y, w, height);
    button->caption = caption;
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
    return chart;
}

ListView* makeTable(const AppHandles& h, StyleTable& table) {
    auto* view = new ListView(h.display, h.screen, h.window, h.gc, table, 20, 300, 920, 230);
    view->backgroundColour = themeColour(SlotSurface, view->backgroundColour);
    view->selectionColour = themeColour(SlotSelection, view->selectionColour);
    view->gridColour = themeColour(SlotBorder, view->gridColour);
    view->disabledTextColour = themeColour(SlotForeground, view->disabledTextColour);
    view->columns.clear();
    view->addColumn("COMMAND", 400);
    view->addColumn("RESTARTS", 200);
    return view;
}

}  // namespace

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
    w.table = makeTable(h, t);
    w.refreshButton = makeButton(h, t, 20, 545, 120, 34, "Refresh", actions.refresh);
    w.stopButton = makeButton(h, t, 160, 545, 120, 34, "Stop", actions.stop);
    w.exampleButton = makeButton(h, t, 300, 545, 180, 34, "Show example data", actions.example);
    w.summaryLabel = makeLabel(h, t, 20, 600, 920, 28, "");
}

void releaseStyles() { windowWidgets().styleTable.styles.clear(); }

void redrawAll() {
    const AppHandles& h = appHandles();
    WindowWidgets& w = windowWidgets();
    // The two labels whose text changes; the rest of the window is painted over.
    beginSoftBoxFrame();
    const Label* strips[] = {w.statusLabel, w.summaryLabel};
    for (const Label* strip : strips) {
        if (strip) {
            XClearArea(h.display, h.window, strip->x0, strip->y0,
                       static_cast<unsigned>(strip->width()),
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
    endSoftBoxFrame();
    XFlush(h.display);
    refreshBackBuffer(h.display, h.window);
}
