// Text on X11 core fonts: fonts loaded through a cache, styles registered with
// their font (and a fixed fallback sequence), widths measured through a bounded
// cache, text shortened with "...", and one line drawn centred in a box.
// All text is single-byte.
#pragma once

#include <X11/Xlib.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "toolkit/colour.h"

/* Fonts */
// Loaded font or nullptr; successful loads are cached per (display, name).
XFontStruct* loadFont(Display* display, const std::string& name);
// Ascent plus descent; 0 without a font.
int32_t fontHeight(const XFontStruct* font);

/* Styles */
// Appends a style with its pixels and font to table.styles. Falls back to
// "fixed", then "helvetica"; with no font at all prints one line and adds nothing.
void addStyle(StyleTable& table, const std::string& name, Colour face, Colour altFace,
              Colour border, Colour text, int32_t cornerRadius, int32_t lineWidth,
              const std::string& fontName);

/* Measuring and shortening */
// Text is drawn and measured as safeText (base/safe_text.h) shows it: a
// control character or malformed byte from a process is one '?', never a
// glyph chosen by its bytes. Cuts fall between characters.
// Pixels; 8 per byte without a font.
int32_t textWidth(XFontStruct* font, std::string_view text);
// Entries in the width cache (at most 8193); for tests.
size_t textWidthCacheSize();
// text shortened to fit available pixels, with "..." where there is room for it.
std::string ellipsize(const Style& style, std::string_view text, int32_t available);
// Horizontal inset of text in a box: 2, or the rounded-look inset.
int32_t textInset(const Style& style);

/* Drawing */
// Where drawText puts its line: the shortened text, its left edge and its
// baseline. An empty line means nothing is drawn.
struct TextLayout {
    std::string line;
    int x = 0;
    int baseline = 0;
};
TextLayout layoutText(const Style& style, int x0, int y0, int x1, int y1, std::string_view text);
// text at (x, baseline) with the GC's font and colour, as safeText shows it.
void drawString(Display* display, Drawable drawable, GC gc, int x, int baseline, std::string_view text);
// One line, shortened to fit between the insets, centred in the box.
void drawText(Display* display, Drawable drawable, GC gc, const Style& style, int x0, int y0,
              int x1, int y1, std::string_view text);
