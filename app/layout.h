// The window's fixed layout: the styles "default" and "dark", the eight
// widgets at their positions with their captions, colours and callbacks, and
// the full redraw that paints them in order.
#pragma once

#include <functional>

#include "toolkit/colour.h"

struct AppHandles;
struct Label;
struct Graph;
struct ListView;
struct Button;

/* The eight widgets, by role; null until setupLayout */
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
// Releases the styles of the table (at shutdown).
void releaseStyles();

/* Frame */
// Clears the two changing label strips, draws every widget in order, flushes,
// and refreshes the back buffer when the render mode keeps one.
void redrawAll();
