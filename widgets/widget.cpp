/*
 * Sets up the fields every widget shares and provides the style lookup, hit test and text and line
 * helpers used when drawing. The drawing helpers leave their font, foreground and line width
 * behind in the widget's GC, so callers set what they need before each shape. setTextColour
 * touches only the Style it is given, which is the caller's copy when it came from style().
 */
#include "widgets/widget.h"

#include <utility>

#include "toolkit/shapes.h"
#include "toolkit/text.h"

/* Widget header */
Widget::Widget(Display* display, int screen, Window window, GC gc, StyleTable& styleTable, int x,
               int y, int width, int height, std::string className, std::string caption)
    : display(display),
      screen(screen),
      window(window),
      gc(gc),
      styleTable(&styleTable),
      x0(x),
      y0(y),
      x1(x + width),
      y1(y + height),
      className(std::move(className)),
      caption(std::move(caption)) {}

Style Widget::style() const { return resolveStyle(*styleTable, styleName); }

/* Helpers shared by the kinds */
bool hitWidgetShape(const Widget& widget, int px, int py) {
    // Cheap box test first; only points inside it reach the rounded corners' test.
    if (px < widget.x0 || px > widget.x1 || py < widget.y0 || py > widget.y1) return false;
    int radius = boxRadius(widget.width(), widget.height(), 0);
    return hitRoundedRect(px, py, widget.x0, widget.y0, widget.x1, widget.y1, radius);
}

void setTextColour(Style& style, Display* display, int screen, Colour colour) {
    style.pixel[RoleText] = allocPixel(display, screen, colour);
    style.colour[RoleText] = colour;
    style.rgbValid = true;
}

void drawTextLine(const Widget& widget, const Style& style, int x, int y, std::string_view text) {
    if (!style.font || text.empty()) return;
    XSetFont(widget.display, widget.gc, style.font->fid);
    XSetForeground(widget.display, widget.gc, style.pixel[RoleText]);
    drawString(widget.display, widget.window, widget.gc, x, y, text);
}

void setLineWidth(const Widget& widget, int width) {
    XGCValues values;
    values.line_width = width;
    // The mask makes Xlib read line_width alone, so the other, unset fields of values don't
    // matter.
    XChangeGC(widget.display, widget.gc, GCLineWidth, &values);
}
