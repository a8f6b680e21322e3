// Input dispatch: hands each key and pointer event of the window to the
// three buttons, then the chart, then the table, in that fixed order. One of
// them has the keyboard focus at a time: a click of button 1 moves it (to
// nothing outside them), Tab and Shift+Tab step through them. With none
// focused, the table takes the keys it uses; '/' always opens its filter,
// and while the filter is typed it takes every key first.
#pragma once

#include <X11/Xlib.h>

struct WindowWidgets;

// True when the event was handled and the window must be redrawn.
bool dispatchInput(XEvent& event, WindowWidgets& widgets);
