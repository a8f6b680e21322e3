// The header of public fields every widget kind starts with, and the few
// helpers the kinds share: the rounded hit shape, a disabled text colour, and
// a line of core-font text. Widgets are plain records without virtual calls.
#pragma once

#include <X11/Xlib.h>

#include <string>
#include <string_view>

#include "toolkit/colour.h"

/* Widget header */
struct Widget {
    Display* display = nullptr;     // may be null for widgets that never draw (tests)
    int screen = 0;
    Window window = 0;              // the application window
    GC gc = nullptr;                // shared by all widgets; attributes change freely
    StyleTable* styleTable = nullptr;  // never null: set from the constructor's reference
    int x0 = 0, y0 = 0;             // left and top edge
    int x1 = 0, y1 = 0;             // x0 + width, y0 + height; hit tests include them
    std::string className;          // never drawn
    std::string caption;
    std::string styleName;          // empty or unknown: the table's current style
    bool visible = true;            // invisible: draws nothing, ignores the pointer
    bool enabled = true;            // disabled: no clicks or keys, disabled text colour
    bool focused = false;           // set by an accepted press, never cleared

    Widget(Display* display, int screen, Window window, GC gc, StyleTable& styleTable, int x,
           int y, int width, int height, std::string className, std::string caption);

    int width() const { return x1 - x0; }
    int height() const { return y1 - y0; }
    // The widget's style, copied out of the table.
    Style style() const;
};

/* Keysyms the widgets answer */
inline constexpr unsigned long KeyReturn = 0xFF0D;  // buttons
inline constexpr unsigned long KeySpace = 0x20;
inline constexpr unsigned long KeyPlus = 0x2B;      // chart
inline constexpr unsigned long KeyEquals = 0x3D;
inline constexpr unsigned long KeyMinus = 0x2D;
inline constexpr unsigned long KeyLowerR = 0x72;
inline constexpr unsigned long KeyUpperR = 0x52;
inline constexpr unsigned long KeyHome = 0xFF50;
inline constexpr unsigned long KeyLeft = 0xFF51;    // chart and table
inline constexpr unsigned long KeyUp = 0xFF52;      // table
inline constexpr unsigned long KeyRight = 0xFF53;
inline constexpr unsigned long KeyDown = 0xFF54;
inline constexpr unsigned long KeyPageUp = 0xFF55;  // table
inline constexpr unsigned long KeyPageDown = 0xFF56;
inline constexpr unsigned long KeyEnd = 0xFF57;
inline constexpr unsigned long KeyEscape = 0xFF1B;  // the table's filter
inline constexpr unsigned long KeyBackSpace = 0xFF08;
inline constexpr unsigned long KeyKpEnter = 0xFF8D;
inline constexpr unsigned long KeySlash = 0x2F;

/* Helpers shared by the kinds */
// Inside the box (edges included) and inside its rounded outline.
bool hitWidgetShape(const Widget& widget, int px, int py);
// Replaces the style's text colour (pixel, colour, rgbValid) with colour.
void setTextColour(Style& style, Display* display, int screen, Colour colour);
// Draws text with its baseline at (x, y) in the style's font and text pixel;
// nothing without a font or for an empty text.
void drawTextLine(const Widget& widget, const Style& style, int x, int y, std::string_view text);
// Changes only the GC's line width.
void setLineWidth(const Widget& widget, int width);
