// Label: one or more lines of static text with '&' mnemonic markers, optional
// word wrap and a one-line selection highlight. The layout rules are pure
// functions of the caption, the font and the width.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "widgets/widget.h"

/* Layout rules */
// "&&" gives one '&'; any other '&' (a final one too) is dropped.
std::string stripMnemonics(std::string_view caption);
// Greedy wrap at single spaces to available pixels; a word wider than that
// stands alone on its line. Always at least one line.
std::vector<std::string> wrapWords(std::string_view text, XFontStruct* font, int available);

/* Label */
struct Label : Widget {
    double halign = 0.0;       // 0 left, 0.5 centred, 1 right, in the free width
    double valign = 0.5;       // placement of the block of lines in the height
    bool wordWrap = false;
    bool selectable = false;   // draw the selection highlight
    bool mnemonics = true;     // treat '&' as a marker
    int selectionStart = -1;   // bytes of caption, '&' markers included
    int selectionEnd = -1;     // one past the last highlighted byte
    Colour disabledTextColour; // SlotMuted, or (140, 140, 140)
    Colour selectionColour{160, 190, 230};

    Label(Display* display, int screen, Window window, GC gc, StyleTable& styleTable, int x,
          int y, int width, int height);

    // The lines draw paints: the caption's '\n'-parted lines, or wrapped to
    // the width with the style's font.
    std::vector<std::string> layoutLines(const Style& style) const;
    // Paints no background; ends with one XFlush.
    void draw();
};
