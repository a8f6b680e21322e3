/*
 * Turns pointer and key events into clicks and paints the button from its state flags. A mouse
 * click takes two steps, an accepted press and then a release on the shape, while a key click
 * needs the focus that a press also grants. Both end in the same activation. Input changes only
 * fields, so nothing shows until the next draw.
 */
#include "widgets/button.h"

#include <algorithm>

#include "toolkit/shapes.h"
#include "toolkit/text.h"

Button::Button(Display* display, int screen, Window window, GC gc, StyleTable& styleTable, int x,
               int y, int width, int height)
    : Widget(display, screen, window, gc, styleTable, x, y, width, height, "GtkButton", "Button") {
}

bool Button::hit(int px, int py) const { return hitWidgetShape(*this, px, py); }

void Button::activate() {
    // Recorded before the callback runs, so onClick can already read activatedId. With commandId 0
    // an earlier record stays as it was.
    if (commandId != 0) {
        activated = true;
        activatedId = commandId;
    }
    if (onClick) onClick();
}

bool Button::pressAt(int px, int py, unsigned button) {
    if (!visible || !hit(px, py) || !enabled || button != 1) return false;
    focused = true;
    pressed = true;
    return true;
}

bool Button::releaseAt(int px, int py, unsigned button) {
    if (button != 1 || !pressed) return false;
    pressed = false;
    if (visible && hit(px, py)) activate();
    return true;
}

bool Button::keyPress(unsigned long keysym) {
    if (!focused || !enabled || (keysym != KeyReturn && keysym != KeySpace)) return false;
    activate();
    return true;
}

void Button::draw() {
    if (!visible) return;
    // The disabled and pressed colours go into this local Style and last for one draw.
    Style st = style();
    if (!enabled) setTextColour(st, display, screen, disabledTextColour);
    if (pressed) {
        st.pixel[RoleFace] = st.pixel[RoleAltFace];
        st.colour[RoleFace] = st.colour[RoleAltFace];
    }
    drawButtonFace(display, window, gc, st, x0, y0, x1, y1);
    if (hovered) {
        XSetForeground(display, gc, st.pixel[RoleBorder]);
        // The clamp comes before the cast: a width of 1 would give -1, which wraps to a huge
        // unsigned value.
        XDrawRectangle(display, window, gc, x0 + 1, y0 + 1,
                       static_cast<unsigned>(std::max(0, width() - 2)),
                       static_cast<unsigned>(std::max(0, height() - 2)));
    }
    drawText(display, window, gc, st, x0, y0, x1, y1, caption);
    if (focused) {
        XSetForeground(display, gc, st.pixel[RoleBorder]);
        XDrawRectangle(display, window, gc, x0 + 3, y0 + 3,
                       static_cast<unsigned>(std::max(0, width() - 6)),
                       static_cast<unsigned>(std::max(0, height() - 6)));
    }
    XFlush(display);
}
