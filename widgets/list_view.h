// ListView: rows of text cells in one of four view modes, with one selected
// row, a first visible row, pointer and key selection and ".." shortening of
// cells that do not fit. The row under the pointer and the shortening are pure.
#pragma once

#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "widgets/widget.h"

/* Records */
enum ViewMode : int {
    IconGrid = 0,   // 78 x 66 cells, left to right then down; no scrolling
    SmallRows = 1,  // 20-pixel rows with a 14-pixel icon
    LargeRows = 2,  // 30-pixel rows with a 22-pixel icon
    Report = 3,     // header band, then one line per row with every cell
};

struct ListColumn {
    std::string title;
    int width = 0;  // pixels
};

using ListRow = std::vector<std::string>;

inline constexpr int IconCellWidth = 78;
inline constexpr int IconCellHeight = 66;

/* ListView */
struct ListView : Widget {
    int viewMode = Report;  // a ViewMode
    std::vector<ListColumn> columns;
    std::vector<ListRow> rows;  // a row may have fewer or more cells than columns
    int selectedRow = 0;
    int topRow = 0;             // first row shown in the row and report modes
    int headerHeight = 20;      // report mode
    int rowHeight = 18;         // report mode
    Colour backgroundColour;    // SlotBackground, or (255, 255, 255)
    Colour selectionColour{180, 205, 240};  // whatever the theme
    // When set, a 2-pixel outline around the selected row in report mode, for
    // a selection fill too close to the row background to be seen.
    bool selectionEdge = false;
    Colour selectionEdgeColour{0, 0, 0};
    Colour gridColour;          // SlotBorder, or (215, 215, 215)
    Colour disabledTextColour;  // SlotMuted, or (140, 140, 140)
    std::function<void()> onSelect;  // after a click or key sets the selection
    // Set when a click on a row or a key chose the selection; only owners
    // clear it. An owner that refreshes the rows keeps such a selection.
    bool selectionChosen = false;

    // Puts in the example columns Name/Size/Type and six rows.
    ListView(Display* display, int screen, Window window, GC gc, StyleTable& styleTable, int x,
             int y, int width, int height);

    void addColumn(std::string title, int width);
    // True when the press was taken (visible, on the shape, enabled, button 1),
    // even when the selection did not change.
    bool mousePress(int x, int y, unsigned button);
    // Left/Up and Right/Down move the selection while focused, enabled and not
    // empty; Up/Down step a whole icon line in IconGrid. True when taken.
    bool keyPress(unsigned long keysym);
    // Scrolls topRow so selectedRow is on screen (row and report modes only).
    void ensureSelectedVisible();
    // Repaints the whole widget; one XFlush.
    void draw();
};

/* Pure rules */
// Icons per line in IconGrid mode: at least 1.
int iconsPerLine(const ListView& view);
// Rows that fit in the row and report modes (may be 0 or less).
int visibleRowCount(const ListView& view);
// The index into rows under (x, y), or -1 when the point selects no row.
int rowAtPoint(const ListView& view, int x, int y);
// The contrast of two colours, 1 to 21, from their relative luminance (sRGB).
double contrastRatio(Colour a, Colour b);
// The first of candidates that stands out from background by at least ratio,
// else the one that stands out most. candidates must not be empty.
Colour standOutColour(Colour background, std::initializer_list<Colour> candidates, double ratio);
// How the selected row is shown on rows of colour rows: the fill alone when
// it stands out at least 3:1, else also an edge in the first of accent and
// text that does.
struct SelectionLook {
    bool edge = false;
    Colour edgeColour{0, 0, 0};
};
inline constexpr double SelectionContrast = 3.0;
SelectionLook readableSelection(Colour fill, Colour rows, Colour accent, Colour text);
// Pixels between the right edge of the last column and the right inset;
// 0 when the columns fill the width or more.
int spaceRightOfColumns(const ListView& view);
// text unchanged when it fits limit; else bytes removed from its end until
// prefix + ".." fits (".." alone when nothing is left).
std::string shortenCell(XFontStruct* font, std::string_view text, int limit);
