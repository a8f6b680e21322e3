// ListView: rows of text cells in one of four view modes, with one selected
// row, a first visible row, pointer and key selection and ".." shortening of
// cells that do not fit; in the report mode a scrollbar, the wheel and the
// page keys, a sort a header click chooses and a filter line a user types.
// The hit tests, the scrollbar's geometry and the shortening are pure.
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
    int key = -1;   // the owner's name for the column, for sorting
    bool descendingFirst = false;  // the first click on its header sorts down
    // Shortens a cell to the pixels given, in place of the ".." cut at the end.
    std::function<std::string(XFontStruct*, std::string_view, int)> shorten;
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

    // Report mode: a scrollbar on the right while rows are hidden. Columns
    // should leave scrollbarWidth free; rows stop before it.
    int scrollbarWidth = 12;
    int wheelRows = 3;           // rows a wheel step scrolls
    bool draggingThumb = false;
    int dragGrab = 0;            // pointer y minus the thumb's top at the press
    // Sort shown on the header (the owner orders the rows): the column key,
    // -1 for none; a header click sets both and calls onSort.
    int sortKey = -1;
    bool sortDescending = true;
    std::function<void()> onSort;
    // The filter the user types ('/', or any letter but q while the table
    // has the keyboard); Escape clears it. The owner filters the rows on
    // onFilter and may say what it found in filterNote.
    std::string filterText;
    bool filterEditing = false;
    std::string filterNote;
    std::function<void()> onFilter;
    std::string emptyText;       // shown when there are no rows
    // Completes a row that has fewer cells than columns when it is about to
    // be drawn, so an owner with many rows formats only those shown.
    std::function<void(int row, ListRow& cells)> fillCells;

    // Puts in the example columns Name/Size/Type and six rows.
    ListView(Display* display, int screen, Window window, GC gc, StyleTable& styleTable, int x,
             int y, int width, int height);

    void addColumn(std::string title, int width);
    // True when the press was taken (visible, on the shape, enabled, button 1),
    // even when the selection did not change.
    bool mousePress(int x, int y, unsigned button);
    // Wheel (buttons 4, 5) scrolls; button 1 on the scrollbar drags its
    // thumb or pages; on the header sorts by that column. Pointer motion
    // while the thumb is dragged scrolls: true when it did.
    bool mouseMove(int x, int y);
    // Ends a thumb drag on button 1: true when one ended.
    bool mouseRelease(unsigned button);
    // The filter keys first (see filterText), then while focused, enabled and
    // not empty: Left/Up and Right/Down move the selection (Up/Down a whole
    // icon line in IconGrid), Page Up/Down a page, Home/End to the ends.
    // True when taken.
    bool keyPress(unsigned long keysym);
    // True when the filter line is shown: being typed or not empty.
    bool filterShown() const { return filterEditing || !filterText.empty(); }
    // Scrolls topRow so selectedRow is on screen (row and report modes
    // only), and no further down than the last page: rows come back from
    // the top when the table grows.
    void ensureSelectedVisible();
    // topRow to top (clamped to the pages there are), the selection moved
    // onto the rows shown when it left them.
    void scrollTo(int top);
    // Repaints the whole widget; one XFlush.
    void draw();
};

/* Pure rules */
// Icons per line in IconGrid mode: at least 1.
int iconsPerLine(const ListView& view);
// Rows per line height in the row modes: 20 or 30.
int rowModeHeight(int mode);
// Rows that fit in the row and report modes (may be 0 or less); in the
// report mode the filter line takes one.
int visibleRowCount(const ListView& view);
// The largest topRow that still fills the rows shown: 0 when all fit.
int lastTopRow(const ListView& view);
// The report mode's scrollbar: shown when rows are hidden; the track on the
// right below the header, the thumb's height in proportion to the rows
// shown (at least MinThumbHeight) and its top to topRow.
struct ScrollbarBox {
    bool shown = false;
    int x = 0, width = 0;          // of track and thumb
    int trackTop = 0, trackHeight = 0;
    int thumbTop = 0, thumbHeight = 0;
};
inline constexpr int MinThumbHeight = 16;
ScrollbarBox scrollbarOf(const ListView& view);
// The topRow that puts the thumb's top at thumbTop (clamped).
int topRowForThumb(const ListView& view, int thumbTop);
// The index into columns of the header cell under (x, y) in the report
// mode, or -1.
int headerColumnAt(const ListView& view, int x, int y);
// The right edge of the rows: the box's inset, or the scrollbar's left.
int rowsRight(const ListView& view);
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
