#include "app/input.h"

#include <X11/Xutil.h>
#include <X11/keysym.h>

#include "app/layout.h"
#include "widgets/button.h"
#include "widgets/graph.h"
#include "widgets/list_view.h"

namespace {

// Creation order, which is also the order every event tries them in.
struct ButtonOrder {
    Button* buttons[3];
    Button** begin() { return buttons; }
    Button** end() { return buttons + 3; }
};

ButtonOrder buttonsOf(WindowWidgets& w) {
    return {{w.refreshButton, w.stopButton, w.exampleButton}};
}

// Every widget that takes the keyboard, in Tab order.
struct FocusOrder {
    Widget* widgets[5];
    Widget** begin() { return widgets; }
    Widget** end() { return widgets + 5; }
};

FocusOrder focusOrderOf(WindowWidgets& w) {
    return {{w.refreshButton, w.stopButton, w.exampleButton, w.chart, w.table}};
}

// One widget has the keyboard at a time: a press takes it from all of them,
// and the widget that accepts the press takes it.
void clearFocus(WindowWidgets& w) {
    for (Widget* widget : focusOrderOf(w))
        if (widget) widget->focused = false;
    // The filter stays; its typing ends with the table's keyboard.
    if (w.table) w.table->filterEditing = false;
}

bool anyFocused(WindowWidgets& w) {
    for (Widget* widget : focusOrderOf(w))
        if (widget && widget->focused) return true;
    return false;
}

// The table has the keyboard when it is focused, when nothing is (the
// window's first keys move through it) and for '/', which opens its filter.
bool tableKey(WindowWidgets& w, unsigned long keysym) {
    ListView* table = w.table;
    if (!table || !table->visible || !table->enabled) return false;
    if (table->focused) return table->keyPress(keysym);
    if (anyFocused(w) && keysym != KeySlash) return false;
    table->focused = true;
    if (!table->keyPress(keysym)) {
        table->focused = false;
        return false;
    }
    clearFocus(w);
    table->focused = true;
    return true;
}

// Tab moves the focus to the next widget that can take it, Shift+Tab back.
bool moveFocus(WindowWidgets& w, int step) {
    FocusOrder order = focusOrderOf(w);
    int current = -1;
    for (int i = 0; i < 5; ++i)
        if (order.widgets[i] && order.widgets[i]->focused) current = i;
    for (int k = 1; k <= 5; ++k) {
        int i = ((current + step * k) % 5 + 5) % 5;
        if (current < 0) i = step > 0 ? k - 1 : 5 - k;
        Widget* next = order.widgets[i];
        if (next && next->visible && next->enabled) {
            clearFocus(w);
            next->focused = true;
            return true;
        }
    }
    return false;
}

bool onKey(XKeyEvent& event, WindowWidgets& w) {
    char text[32];
    KeySym keysym = 0;
    XLookupString(&event, text, sizeof text - 1, &keysym, nullptr);
    if (keysym == XK_Tab) return moveFocus(w, (event.state & ShiftMask) ? -1 : +1);
    if (keysym == XK_ISO_Left_Tab) return moveFocus(w, -1);
    // As a terminal's Ctrl+S holds its output; never text for the filter.
    const bool freeze = keysym == XK_Pause || ((keysym == XK_s || keysym == XK_S) && (event.state & ControlMask));
    if (freeze && w.toggleFreeze) {
        w.toggleFreeze();
        return true;
    }
    // A letter with Ctrl or Alt is a shortcut, never text for the filter.
    if ((event.state & (ControlMask | Mod1Mask)) && keysym >= 0x20 && keysym <= 0x7e) return false;
    // While the filter is typed, every key it takes is text.
    if (w.table && w.table->filterEditing && w.table->keyPress(keysym)) return true;
    for (Button* b : buttonsOf(w)) {
        if (b && b->keyPress(keysym)) return true;
    }
    if (w.chart && w.chart->keyPress(keysym)) return true;
    return tableKey(w, keysym);
}

bool onPress(const XButtonEvent& event, WindowWidgets& w) {
    if (event.button == Button1) clearFocus(w);
    for (Button* b : buttonsOf(w)) {
        if (b && b->pressAt(event.x, event.y, event.button)) return true;
    }
    if (w.chart && w.chart->mousePress(event.x, event.y, event.button)) return true;
    return w.table && w.table->mousePress(event.x, event.y, event.button);
}

bool onRelease(const XButtonEvent& event, WindowWidgets& w) {
    for (Button* b : buttonsOf(w)) {
        // Only the first pressed button sees the release, inside it or not.
        if (b && b->releaseAt(event.x, event.y, event.button)) return true;
    }
    if (event.button == Button1 && w.table && w.table->mouseRelease(Button1)) return true;
    return event.button == Button1 && w.chart && w.chart->mouseRelease(Button1);
}

}  // namespace

bool dispatchInput(XEvent& event, WindowWidgets& w) {
    switch (event.type) {
    case KeyPress: return onKey(event.xkey, w);
    case ButtonPress: return onPress(event.xbutton, w);
    case ButtonRelease: return onRelease(event.xbutton, w);
    case MotionNotify:
        if (w.table) w.table->mouseMove(event.xmotion.x, event.xmotion.y);
        if (w.chart) w.chart->mouseMove(event.xmotion.x, event.xmotion.y);
        return true;  // every motion redraws, so the crosshair follows
    default: return false;
    }
}
