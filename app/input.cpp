#include "app/input.h"

#include <X11/Xutil.h>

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

bool onKey(XKeyEvent& event, WindowWidgets& w) {
    char text[32];
    KeySym keysym = 0;
    XLookupString(&event, text, sizeof text - 1, &keysym, nullptr);
    for (Button* b : buttonsOf(w)) {
        if (b && b->keyPress(keysym)) return true;
    }
    if (w.chart && w.chart->keyPress(keysym)) return true;
    return w.table && w.table->keyPress(keysym);
}

bool onPress(const XButtonEvent& event, WindowWidgets& w) {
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
    return event.button == Button1 && w.chart && w.chart->mouseRelease(Button1);
}

}  // namespace

bool dispatchInput(XEvent& event, WindowWidgets& w) {
    switch (event.type) {
    case KeyPress: return onKey(event.xkey, w);
    case ButtonPress: return onPress(event.xbutton, w);
    case ButtonRelease: return onRelease(event.xbutton, w);
    case MotionNotify:
        if (w.chart) w.chart->mouseMove(event.xmotion.x, event.xmotion.y);
        return true;  // every motion redraws, so the crosshair follows
    default: return false;
    }
}
