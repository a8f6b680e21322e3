/*
 * Turns a caption into lines of text and paints them inside the widget's box. draw asks
 * layoutLines for the lines, which drops the '&' markers and then either cuts at '\n' or wraps at
 * spaces. The two text functions touch no widget state, and the lines are worked out again on each
 * draw, so a changed caption or width shows at the next one.
 */
#include "widgets/label.h"

#include <algorithm>

#include "toolkit/text.h"

/* Layout rules */
std::string stripMnemonics(std::string_view caption) {
    std::string out;
    out.reserve(caption.size());
    for (size_t i = 0; i < caption.size(); ++i) {
        if (caption[i] != '&') {
            out += caption[i];
        } else if (i + 1 < caption.size() && caption[i + 1] == '&') {
            out += '&';
            // Steps over the second '&' of the pair, or it would be read again as a marker: "&&&x"
            // gives "&x", not "&&x".
            ++i;
        }
    }
    return out;
}

std::vector<std::string> wrapWords(std::string_view text, XFontStruct* font, int available) {
    std::vector<std::string> lines;
    std::string current;
    size_t start = 0;
    while (true) {
        size_t space = text.find(' ', start);
        std::string_view word = text.substr(start, space == std::string_view::npos
                                                       ? std::string_view::npos
                                                       : space - start);
        // An empty current takes the word without a space, so spaces at the start of the text
        // vanish, while a double space inside a line survives as an empty word: "a  b" stays "a
        // b" if it fits.
        if (current.empty()) {
            current = word;
        } else {
            std::string candidate = current + " " + std::string(word);
            if (textWidth(font, candidate) > available) {
                lines.push_back(current);
                current = word;
            } else {
                current = std::move(candidate);
            }
        }
        if (space == std::string_view::npos) break;
        start = space + 1;
    }
    // The line still being filled is not in lines yet; for an empty text this adds the single
    // empty line.
    lines.push_back(current);
    return lines;
}

/* Label */
Label::Label(Display* display, int screen, Window window, GC gc, StyleTable& styleTable, int x,
             int y, int width, int height)
    : Widget(display, screen, window, gc, styleTable, x, y, width, height, "GtkLabel", "Label"),
      disabledTextColour(themeColour(SlotMuted, Colour{140, 140, 140})) {}

std::vector<std::string> Label::layoutLines(const Style& style) const {
    std::string text = mnemonics ? stripMnemonics(caption) : caption;
    if (!wordWrap) {
        // Lines the caption parts with '\n'.
        std::vector<std::string> lines;
        std::size_t start = 0, end;
        while ((end = text.find('\n', start)) != std::string::npos) {
            lines.push_back(text.substr(start, end - start));
            start = end + 1;
        }
        // The rest after the last '\n', which may be empty: "a\n" gives "a" and "".
        lines.push_back(text.substr(start));
        return lines;
    }
    int available = width() - 2 * textInset(style);
    return wrapWords(text, style.font, available);
}

void Label::draw() {
    if (!visible) return;
    Style st = style();
    if (!enabled) setTextColour(st, display, screen, disabledTextColour);
    std::vector<std::string> lines = layoutLines(st);
    int n = static_cast<int>(lines.size());
    int lineHeight = st.font ? fontHeight(st.font) + 2 : 14;
    int inset = textInset(st);
    // With height 60, two lines of 16 and valign 0.5, the free 28 pixels put the block 14 below
    // y0.
    int top = y0 + static_cast<int>((height() - n * lineHeight) * valign);
    int len = static_cast<int>(caption.size());
    // The offsets count from the start of the caption, hence the single line. A start below len
    // keeps substr in range, and an end past the caption is cut to len further down.
    bool highlight = selectable && selectionStart >= 0 && selectionStart < selectionEnd &&
                     selectionStart < len && n == 1;

    for (int i = 0; i < n; ++i) {
        int yi = top + i * lineHeight;
        if (yi + lineHeight > y1) break;
        // Left-aligned lines do not need their width: the status and summary
        // texts change every tick and would only fill the width cache.
        int spare = 0;
        if (halign != 0.0) {
            int w = textWidth(st.font, lines[i]);
            spare = static_cast<int>((width() - 2 * inset - w) * halign);
        }
        // A line wider than the box starts at the left inset instead of to the left of it.
        int x = x0 + inset + std::max(0, spare);
        if (highlight) {
            std::string_view all = caption;
            std::string_view prefix = all.substr(0, selectionStart);
            std::string_view selected =
                all.substr(selectionStart, std::min(selectionEnd, len) - selectionStart);
            // The fill goes down before the text, which would otherwise be covered.
            XSetForeground(display, gc, allocPixel(display, screen, selectionColour));
            XFillRectangle(display, window, gc, x + textWidth(st.font, prefix), yi + 1,
                           textWidth(st.font, selected), lineHeight - 2);
        }
        if (st.font) drawTextLine(*this, st, x, yi + st.font->ascent, lines[i]);
    }
    XFlush(display);
}
