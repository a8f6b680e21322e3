// The window's layout: the styles "default" and "dark", the nine widgets at
// positions computed from the window's size with their captions, colours and
// callbacks, and the full redraw that paints them in order.
#pragma once

#include <functional>
#include <string>

#include "toolkit/colour.h"

struct AppHandles;
struct Label;
struct Graph;
struct ListView;
struct Button;

/* Geometry, from the window's size */
struct LayoutBox {
    int x = 0, y = 0, width = 0, height = 0;
};
struct WindowLayout {
    LayoutBox title, status, chart, table, refresh, stop, example, summary, details;
    int legendColumn = 0;    // the chart's legend, right of its plot
};
// The smallest window every widget fits in, buttons included.
inline constexpr int MinLayoutWidth = 640;
inline constexpr int MinLayoutHeight = 480;
// At 960 x 680 the boxes of the original fixed layout (the details strip, two
// lines high, in the room below the summary); wider and taller, the chart and the table
// share the extra space; smaller (down to the minimum, below it as at the
// minimum), the bottom margin goes first, then chart and table shrink.
WindowLayout computeLayout(int width, int height);

/* The widgets, by role; null until setupLayout */
struct WindowWidgets {
    StyleTable styleTable;
    Label* titleLabel = nullptr;
    Label* statusLabel = nullptr;
    Graph* chart = nullptr;
    ListView* table = nullptr;
    Button* refreshButton = nullptr;
    Button* stopButton = nullptr;
    Button* exampleButton = nullptr;
    Label* summaryLabel = nullptr;
    Label* detailsLabel = nullptr;  // what is known of the selected row's command
    // The text of the details strip for a command; none: empty.
    std::function<std::string(const std::string&)> detailsOf;
    // Gives the chart a line for the chosen command when it has none.
    std::function<void(const std::string&)> showSeries;
    // Ctrl+S or Pause: the chart and the table stop following the watch,
    // which goes on counting, until the next press.
    std::function<void()> toggleFreeze;
};
// Process-wide and never destroyed: widgets live until the process ends.
WindowWidgets& windowWidgets();

struct ButtonActions {
    std::function<void()> refresh;
    std::function<void()> stop;
    std::function<void()> example;
};

/* Setup and shutdown */
// Registers the two styles, makes "default" current and creates the widgets.
void setupLayout(const AppHandles& handles, const ButtonActions& actions);
// Moves and sizes every widget for a window of this size.
void applyLayout(int width, int height);
// Releases the styles of the table (at shutdown).
void releaseStyles();

/* Frame */
// Clears the changing label strips, draws every widget in order, flushes,
// refreshes the back buffer when the render mode keeps one, then draws the
// chart's crosshair and readout, which the back buffer never holds.
void redrawAll();
// After the pointer moved: the plot put back from the back buffer and the
// crosshair and readout drawn over it, so a hover costs no full frame; a
// full redraw when the buffer is not a complete copy of the window.
void redrawHover();
