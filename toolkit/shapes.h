// Box-drawing primitives used by the widgets: the corner-radius rule and the
// matching hit test, filled and outlined boxes, panels, button faces and colour
// panels. Each tries the soft renderer first when the rounded look is on and
// falls back to plain core X drawing. Boxes are corners: x1 = x0 + width.
#pragma once

#include <X11/Xlib.h>

#include <cstdint>

#include "toolkit/colour.h"

/* Geometry shared by drawing and input */
int32_t boxRadius(int32_t width, int32_t height, int32_t requested);
// Inclusive box test, rounded at the corners while the rounded look is on.
bool hitRoundedRect(int px, int py, int x0, int y0, int x1, int y1, int radius);

/* State a soft fill leaves for the outline or the chart that follows */
struct OutlineSkip {
    bool active = false;  // the last fillRounded of this box was drawn soft
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};
OutlineSkip& outlineSkip();
// Set when the last fillColourPanel drew a soft box; the chart clears it.
bool& softPanelDrawn();

/* Drawing; each may change the GC's foreground and line width */
void fillRounded(Display* display, Drawable drawable, GC gc, const Style& style, int x0, int y0,
                 int x1, int y1);
void outlineRounded(Display* display, Drawable drawable, GC gc, const Style& style, int x0, int y0,
                    int x1, int y1);
void drawPanel(Display* display, Drawable drawable, GC gc, const Style& style, int x0, int y0,
               int x1, int y1);
void drawButtonFace(Display* display, Drawable drawable, GC gc, const Style& style, int x0, int y0,
                    int x1, int y1);
// The plain path fills with the GC's current foreground: set it to colour's
// pixel before calling.
void fillColourPanel(Display* display, Drawable drawable, GC gc, const Style& style, Colour colour,
                     bool soft, double shadowFactor, bool useStyleFace, int x0, int y0, int x1,
                     int y1);
