// Input dispatch: hands each key and pointer event of the window to the
// three buttons, then the chart, then the table, in that fixed order.
#pragma once

#include <X11/Xlib.h>

struct WindowWidgets;

// True when the event was handled and the window must be redrawn.
bool dispatchInput(XEvent& event, WindowWidgets& widgets);
