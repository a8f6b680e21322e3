/*
 * Draws filled boxes, outlines, panels and button faces for a style, and tells whether a point
 * hits such a box. When the rounded look is on, a fill works out a radius and offers the box to
 * drawSoftBox; if that returns false, core X rectangles, lines and arcs draw it instead.
 * fillRounded records its corners in a shared skip state that the next outlineRounded uses up, so
 * the two belong together, fill first, with equal corners. This state has no lock, so drawing must
 * stay on one thread.
 */
#include "toolkit/shapes.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>

#include "toolkit/render_settings.h"
#include "toolkit/softbox.h"
#include "toolkit/text.h"

namespace {

OutlineSkip skipState;
bool softPanelFlag = false;

// Core arc angles are in 64ths of a degree.
constexpr int Deg0 = 0;
// X measures arcs counter-clockwise from three o'clock, so 90 * 64 = 5760 is the top of the
// circle.
constexpr int Deg90 = 90 * 64;
constexpr int Deg180 = 180 * 64;
constexpr int Deg270 = 270 * 64;

// Caps the radius before scaling: with the default largeScale of 1.1 no box gets more than 44
// pixels.
constexpr int32_t MaxRadiusBasis = 40;

// Core requests take unsigned sizes; a box with far edges before its near
// edges must draw nothing rather than wrap to a huge size.
unsigned extent(int64_t from, int64_t to) {
    return static_cast<unsigned>(std::clamp<int64_t>(to - from, 0, UINT32_MAX));
}
// Coordinates and sizes are worked out in 64 bits and clamped back for Xlib.
int at(int64_t v) { return static_cast<int>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }
// Widened before subtracting, as corners far apart can differ by more than an int holds.
int32_t span(int from, int to) { return at(int64_t{to} - from); }

// Caps the rounded radius at half the shorter side, so that neighbouring corners cannot overlap:
// 17.6 for a 30 x 21 box gives min(18, 10) = 10. An empty or inverted box gives 0.
int32_t limitRadius(double radius, int32_t width, int32_t height) {
    const auto r = static_cast<int32_t>(std::lround(radius));
    return std::max(std::min(r, std::min(width, height) / 2), 0);
}

struct SoftColours {
    Colour top, bottom, border;
};

SoftColours softColours(const Style& style) {
    const ToolkitStyle& look = toolkitStyle();
    return {lighten(style.colour[RoleFace], look.lightenAmount),
            darken(style.colour[RoleFace], look.darkenAmount), style.colour[RoleBorder]};
}

bool drawStyleSoft(Display* display, Drawable drawable, GC gc, const Style& style, int x0, int y0,
                   int x1, int y1, int radius, double shadowFactor) {
    const SoftColours c = softColours(style);
    return drawSoftBox(display, drawable, gc, x0, y0, x1, y1, radius, c.top, c.bottom, c.border,
                       shadowFactor);
}

// Styles without rgbValid go to core drawing, which paints with style.pixel instead of
// style.colour.
bool softAllowed(const Style& style) { return roundedActive() && style.rgbValid; }

// Each arc is named by the bounding square of its whole circle, so the right-hand squares start 2
// * r before x1: with x1 = 100 and r = 8, at 84.
void quarterArcs(Display* display, Drawable drawable, GC gc, int x0, int y0, int x1, int y1,
                 int64_t r, bool fill) {
    auto arc = fill ? XFillArc : XDrawArc;
    const unsigned d = extent(0, 2 * r);
    const int left = at(x1 - 2 * r), top = at(y1 - 2 * r);
    arc(display, drawable, gc, x0, y0, d, d, Deg90, Deg90);
    arc(display, drawable, gc, left, y0, d, d, Deg0, Deg90);
    arc(display, drawable, gc, left, top, d, d, Deg270, Deg90);
    arc(display, drawable, gc, x0, top, d, d, Deg180, Deg90);
}

// The fill comes first: the border must lie on top of it, and outlineRounded reads the record it
// leaves.
void panelFallback(Display* display, Drawable drawable, GC gc, const Style& style, int x0, int y0,
                   int x1, int y1) {
    fillRounded(display, drawable, gc, style, x0, y0, x1, y1);
    outlineRounded(display, drawable, gc, style, x0, y0, x1, y1);
}

}  // namespace

// The request is raised to baseRadius, capped, then scaled. With the defaults, a request of 18
// gives 9 for a 200 x 30 box and 19.8, rounded to 20, for a 300 x 90 one.
int32_t boxRadius(int32_t width, int32_t height, int32_t requested) {
    const ToolkitStyle& look = toolkitStyle();
    const int32_t r = std::min(std::max(look.baseRadius, requested), MaxRadiusBasis);
    const double scale = (height >= 90 || width >= 300) ? look.largeScale : look.smallScale;
    return limitRadius(r * scale, width, height);
}

// Measures from the point to the nearest point of the box shrunk by r on every side. In a box
// 0..100 by 0..40 with radius 10, (1, 1) is 9 away from (10, 10) on both axes: 162 > 100, a miss.
// (3, 3) gives 98, a hit.
bool hitRoundedRect(int px, int py, int x0, int y0, int x1, int y1, int radius) {
    if (px < x0 || px > x1 || py < y0 || py > y1) return false;
    if (!roundedActive() || radius <= 0) return true;
    const int64_t w = int64_t{x1} - x0, h = int64_t{y1} - y0;
    const int64_t r = std::min<int64_t>(std::min(w, h) / 2, radius);
    const int64_t cx = px < x0 + r ? x0 + r : std::min<int64_t>(px, x1 - r);
    const int64_t cy = py < y0 + r ? y0 + r : std::min<int64_t>(py, y1 - r);
    const int64_t dx = px - cx, dy = py - cy;
    return dx * dx + dy * dy <= r * r;
}

OutlineSkip& outlineSkip() { return skipState; }
bool& softPanelDrawn() { return softPanelFlag; }

void fillRounded(Display* display, Drawable drawable, GC gc, const Style& style, int x0, int y0,
                 int x1, int y1) {
    const int32_t w = span(x0, x1), h = span(y0, y1);
    if (softAllowed(style) &&
        drawStyleSoft(display, drawable, gc, style, x0, y0, x1, y1,
                      boxRadius(w, h, fontHeight(style.font)), 0.5)) {
        // Set only once the soft draw has succeeded. The plain path stores an inactive record,
        // which also drops one left by an earlier fill that had no outline.
        skipState = OutlineSkip{true, x0, y0, x1, y1};
        return;
    }
    skipState = OutlineSkip{false, x0, y0, x1, y1};
    const int64_t r = style.cornerRadius;
    XSetForeground(display, gc, style.pixel[RoleFace]);
    // Two crossing rectangles leave the corners to the arcs. For a 100 x 40 box with r = 8 they
    // are 84 x 40 and 100 x 24.
    if (r > 0 && 2 * r < std::min(w, h)) {
        XFillRectangle(display, drawable, gc, at(x0 + r), y0, extent(0, w - 2 * r), extent(0, h));
        XFillRectangle(display, drawable, gc, x0, at(y0 + r), extent(0, w), extent(0, h - 2 * r));
        quarterArcs(display, drawable, gc, x0, y0, x1, y1, r, true);
        return;
    }
    XFillRectangle(display, drawable, gc, x0, y0, extent(x0, x1), extent(y0, y1));
}

void outlineRounded(Display* display, Drawable drawable, GC gc, const Style& style, int x0, int y0,
                    int x1, int y1) {
    if (skipState.active) {
        const bool same = skipState.x0 == x0 && skipState.y0 == y0 && skipState.x1 == x1 &&
                          skipState.y1 == y1;
        // Cleared even when the corners differ, so an old record cannot suppress the border of a
        // later box.
        skipState.active = false;
        // The soft box already drew a one-pixel border; wider lines still need the outline.
        if (same && style.lineWidth < 2) return;
    }
    XSetForeground(display, gc, style.pixel[RoleBorder]);
    XGCValues values{};
    values.line_width = std::max(style.lineWidth, 0);  // the server rejects negative widths
    XChangeGC(display, gc, GCLineWidth, &values);
    const int64_t r = style.cornerRadius;
    if (r <= 0) {
        XDrawRectangle(display, drawable, gc, x0, y0, extent(x0, x1), extent(y0, y1));
        return;
    }
    const int left = at(x0 + r), right = at(x1 - r), top = at(y0 + r), bottom = at(y1 - r);
    XDrawLine(display, drawable, gc, left, y0, right, y0);
    XDrawLine(display, drawable, gc, x1, top, x1, bottom);
    XDrawLine(display, drawable, gc, x0, top, x0, bottom);
    XDrawLine(display, drawable, gc, left, y1, right, y1);
    quarterArcs(display, drawable, gc, x0, y0, x1, y1, r, false);
}

// The soft call draws face and border together and leaves the skip state alone, so no outline has
// to follow.
void drawPanel(Display* display, Drawable drawable, GC gc, const Style& style, int x0, int y0,
               int x1, int y1) {
    const int32_t w = span(x0, x1), h = span(y0, y1);
    if (softAllowed(style) &&
        drawStyleSoft(display, drawable, gc, style, x0, y0, x1, y1,
                      boxRadius(w, h, fontHeight(style.font)), 1.0))
        return;
    panelFallback(display, drawable, gc, style, x0, y0, x1, y1);
}

void drawButtonFace(Display* display, Drawable drawable, GC gc, const Style& style, int x0, int y0,
                    int x1, int y1) {
    if (softAllowed(style)) {
        const ToolkitStyle& look = toolkitStyle();
        // Buttons use smallScale at any size. With the defaults and a font height of 20, a 400 x
        // 60 button gets radius 10, where boxRadius would give 22.
        const int32_t basis =
            std::min(std::max(look.baseRadius, fontHeight(style.font)), MaxRadiusBasis);
        const int32_t radius = limitRadius(basis * look.smallScale, span(x0, x1), span(y0, y1));
        if (drawStyleSoft(display, drawable, gc, style, x0, y0, x1, y1, radius, 1.0)) return;
    }
    panelFallback(display, drawable, gc, style, x0, y0, x1, y1);
}

void fillColourPanel(Display* display, Drawable drawable, GC gc, const Style& style, Colour colour,
                     bool soft, double shadowFactor, bool useStyleFace, int x0, int y0, int x1,
                     int y1) {
    // Cleared first, so a plain fill never leaves the answer of an earlier panel behind.
    softPanelFlag = false;
    const bool rounded = roundedActive();
    // Only exact white gives way to the style's face. The plain fill below is unaffected, since it
    // paints with the GC's foreground.
    if (useStyleFace && rounded && soft && style.rgbValid && colour == Colour{255, 255, 255})
        colour = style.colour[RoleFace];
    if (rounded && soft) {
        const ToolkitStyle& look = toolkitStyle();
        // A border derived from the panel's own colour lets this function draw soft even when the
        // style has no valid RGB values.
        const Colour border = style.rgbValid ? style.colour[RoleBorder] : darken(colour, 0.22);
        const int radius = boxRadius(span(x0, x1), span(y0, y1), fontHeight(style.font));
        if (drawSoftBox(display, drawable, gc, x0, y0, x1, y1, radius,
                        lighten(colour, look.lightenAmount), darken(colour, look.darkenAmount),
                        border, shadowFactor)) {
            softPanelFlag = true;
            return;
        }
    }
    XFillRectangle(display, drawable, gc, x0, y0, extent(x0, x1), extent(y0, y1));
}
