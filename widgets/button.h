// Button: a push button with pressed, hovered, focused and disabled looks and
// a click callback. The input rules are small members the dispatcher calls;
// every field stays public.
#pragma once

#include <functional>

#include "widgets/widget.h"

/* Button */
struct Button : Widget {
    bool pressed = false;   // button 1 went down on it and is not yet released
    bool hovered = false;   // draw the hover outline; set only by the owner
    int commandId = 0;      // reported through activated/activatedId when not 0
    Colour disabledTextColour{140, 140, 140};  // whatever the theme
    std::function<void()> onClick;
    bool activated = false; // a record the owner may poll
    int activatedId = 0;

    Button(Display* display, int screen, Window window, GC gc, StyleTable& styleTable, int x,
           int y, int width, int height);

    // On the rounded hit shape of the box.
    bool hit(int px, int py) const;
    // Records the activation and calls onClick; the caller redraws afterwards.
    void activate();
    // Press: taken when visible, on the hit shape, enabled and button 1; then
    // focused and pressed are set.
    bool pressAt(int px, int py, unsigned button);
    // Release of button 1 while pressed: clears pressed and activates when the
    // release is on the hit shape of a visible button. True when it was pressed.
    bool releaseAt(int px, int py, unsigned button);
    // Return or space while focused and enabled activates; true when taken.
    bool keyPress(unsigned long keysym);
    // Face, pressed face, hover outline, caption, focus outline; one XFlush.
    void draw();
};
