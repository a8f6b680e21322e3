/*
 * Turns pointer and key input on a table into scrolling, selection, sort and filter state, and
 * works out the geometry behind it. The handlers change the view's fields and then call the
 * owner's callbacks; reordering or filtering the rows is left to the owner. The scrollbar, the hit
 * test and the scrolling limits all build on visibleRowCount and read the current fields, so no
 * stored layout can go stale. A drag spans three calls: a press on the thumb sets draggingThumb,
 * moves scroll by it, and a release ends it.
 */
#include "widgets/list_view.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "base/utf8_text.h"
#include "toolkit/shapes.h"
#include "toolkit/text.h"

/* ListView */
ListView::ListView(Display* display, int screen, Window window, GC gc, StyleTable& styleTable,
                   int x, int y, int width, int height)
    : Widget(display, screen, window, gc, styleTable, x, y, width, height, "TListView",
             "TListView"),
      backgroundColour(themeColour(SlotBackground, Colour{255, 255, 255})),
      gridColour(themeColour(SlotBorder, Colour{215, 215, 215})),
      disabledTextColour(themeColour(SlotMuted, Colour{140, 140, 140})) {
    addColumn("Name", 130);
    addColumn("Size", 70);
    addColumn("Type", 110);
    rows = {
        {"alpha.txt", "12 KB", "Text file"},   {"beta.png", "340 KB", "PNG image"},
        {"gamma.cpp", "8 KB", "C++ source"},   {"delta.zip", "1.2 MB", "Archive"},
        {"epsilon", "-", "Folder"},            {"zeta.dat", "96 KB", "Data file"},
    };
}

// Leaves key at -1, so a press on the new header changes no sort until the column is given a key.
void ListView::addColumn(std::string title, int width) {
    ListColumn column;
    column.title = std::move(title);
    column.width = width;
    columns.push_back(std::move(column));
}

namespace {

// A press on the scrollbar: the thumb is grabbed, the track pages.
void pressScrollbar(ListView& v, const ScrollbarBox& bar, int y) {
    const int page = std::max(1, visibleRowCount(v));
    if (y < bar.thumbTop) {
        v.scrollTo(v.topRow - page);
    } else if (y >= bar.thumbTop + bar.thumbHeight) {
        v.scrollTo(v.topRow + page);
    } else {
        v.draggingThumb = true;
        // Keeps the pointer at the same spot of the thumb: with the thumb's top at 50, a press at
        // 57 stores 7, and a move to 60 asks for a top of 53.
        v.dragGrab = y - bar.thumbTop;
    }
}

// A second press on the sorted column flips the direction; another column starts in its own
// preferred one. Both fields are set before onSort, so the owner can order the rows by them.
void pressHeader(ListView& v, int column) {
    const ListColumn& c = v.columns[column];
    if (c.key < 0) return;
    if (v.sortKey == c.key) {
        v.sortDescending = !v.sortDescending;
    } else {
        v.sortKey = c.key;
        v.sortDescending = c.descendingFirst;
    }
    if (v.onSort) v.onSort();
}

bool startsFilter(unsigned long keysym) {
    if (keysym == 'q') return false;  // q quits, as it always did
    return (keysym >= 'a' && keysym <= 'z') || (keysym >= 'A' && keysym <= 'Z') ||
           (keysym >= '0' && keysym <= '9') || keysym == '_' || keysym == '.' || keysym == '@';
}

constexpr std::size_t MaxFilterBytes = 64;

}  // namespace

bool ListView::mousePress(int x, int y, unsigned button) {
    if (!visible || !hitWidgetShape(*this, x, y)) return false;
    const bool wheel = (button == 4 || button == 5) && viewMode != IconGrid;
    // Returns before focus is taken, so a disabled table or another button leaves focused as it
    // was.
    if (!enabled || (button != 1 && !wheel)) return false;
    focused = true;
    if (wheel) {
        scrollTo(topRow + (button == 4 ? -wheelRows : wheelRows));
        return true;
    }
    const ScrollbarBox bar = viewMode == Report ? scrollbarOf(*this) : ScrollbarBox{};
    // Tested before the rows because rowAtPoint ignores x in report mode and would select the row
    // beside the scrollbar.
    if (bar.shown && x >= bar.x && y >= bar.trackTop && y < bar.trackTop + bar.trackHeight) {
        pressScrollbar(*this, bar, y);
        return true;
    }
    if (int column = headerColumnAt(*this, x, y); column >= 0) {
        pressHeader(*this, column);
        return true;
    }
    int r = rowAtPoint(*this, x, y);
    if (r >= 0) {
        selectedRow = r;
        selectionChosen = true;
        if (onSelect) onSelect();
    }
    return true;
}

// Returns false for a motion too small to reach another topRow, though the drag goes on.
bool ListView::mouseMove(int, int y) {
    if (!draggingThumb) return false;
    const int before = topRow;
    scrollTo(topRowForThumb(*this, y - dragGrab));
    return topRow != before;
}

bool ListView::mouseRelease(unsigned button) {
    if (button != 1 || !draggingThumb) return false;
    draggingThumb = false;
    return true;
}

namespace {

// The filter's keys; true when taken.
bool filterKey(ListView& v, unsigned long keysym) {
    auto changed = [&v] {
        if (v.onFilter) v.onFilter();
        return true;
    };
    if (v.filterEditing) {
        if (keysym == KeyEscape) {
            v.filterEditing = false;
            v.filterText.clear();
            return changed();
        }
        // Enter ends the typing but keeps the text, so the filter line stays up while there is
        // any. The text is unchanged, so onFilter is not called.
        if (keysym == KeyReturn || keysym == KeyKpEnter) {
            v.filterEditing = false;
            return true;
        }
        if (keysym == KeyBackSpace) {
            // The keys taken here add one byte per character, so one byte is one character.
            // Emptying the text does not end the editing.
            if (!v.filterText.empty()) v.filterText.pop_back();
            return changed();
        }
        if (keysym >= 0x20 && keysym <= 0x7e) {
            // At the limit the key adds nothing, but it is still taken and onFilter still runs.
            if (v.filterText.size() < MaxFilterBytes) v.filterText.push_back(static_cast<char>(keysym));
            return changed();
        }
        return false;  // the moving keys still move
    }
    // Reached once Enter has ended the typing: Escape then still clears the text that was kept.
    if (keysym == KeyEscape && !v.filterText.empty()) {
        v.filterText.clear();
        return changed();
    }
    if (!v.focused || !v.enabled || v.viewMode != Report) return false;
    // The slash opens the line with the text it had, whereas a letter or digit below replaces that
    // text and becomes its first character.
    if (keysym == KeySlash) {
        v.filterEditing = true;
        return true;
    }
    if (startsFilter(keysym)) {
        v.filterEditing = true;
        v.filterText.assign(1, static_cast<char>(keysym));
        return changed();
    }
    return false;
}

}  // namespace

bool ListView::keyPress(unsigned long keysym) {
    if (filterKey(*this, keysym)) return true;
    if (!focused || !enabled || rows.empty()) return false;
    int step = 1;
    if ((keysym == KeyUp || keysym == KeyDown) && viewMode == IconGrid) step = iconsPerLine(*this);
    // One row less than fits, so a row of the old page stays in sight; at least 1, so the keys
    // still move in a very low table.
    const int page = std::max(1, visibleRowCount(*this) - 1);
    int last = static_cast<int>(rows.size()) - 1;
    if (keysym == KeyLeft || keysym == KeyUp) {
        selectedRow = std::max(0, selectedRow - step);
    } else if (keysym == KeyRight || keysym == KeyDown) {
        // Stops at the last row instead of wrapping: in a grid of 6 rows with 4 per line, Down
        // from row 3 gives min(7, 5) = 5.
        selectedRow = std::min(selectedRow + step, last);
    } else if (keysym == KeyPageUp && viewMode != IconGrid) {
        selectedRow = std::max(0, selectedRow - page);
    } else if (keysym == KeyPageDown && viewMode != IconGrid) {
        selectedRow = std::min(selectedRow + page, last);
    } else if (keysym == KeyHome && viewMode != IconGrid) {
        selectedRow = 0;
    } else if (keysym == KeyEnd && viewMode != IconGrid) {
        selectedRow = last;
    } else {
        return false;
    }
    // Set, and reported through onSelect, even when the limits left selectedRow where it was.
    selectionChosen = true;
    ensureSelectedVisible();
    if (onSelect) onSelect();
    return true;
}

void ListView::ensureSelectedVisible() {
    if (viewMode != SmallRows && viewMode != LargeRows && viewMode != Report) return;
    int visibleRows = visibleRowCount(*this);
    if (selectedRow < topRow) topRow = selectedRow;
    // Moves just far enough to make the selection the bottom row: with 10 rows visible and row 25
    // selected, topRow becomes 16.
    if (selectedRow >= topRow + visibleRows) topRow = selectedRow - visibleRows + 1;
    // A window that grew shows the rows above instead of blank space below.
    if (visibleRows > 0) topRow = std::clamp(topRow, 0, lastTopRow(*this));
}

void ListView::scrollTo(int top) {
    if (viewMode == IconGrid) return;
    const int topBefore = topRow;
    topRow = std::clamp(top, 0, lastTopRow(*this));
    const int shown = visibleRowCount(*this);
    // With no row on screen the range below would have its upper end under its lower one, which
    // std::clamp does not allow. topRow has already been set by then.
    if (shown <= 0 || rows.empty()) return;
    const int before = selectedRow;
    // With topRow 8 and 5 rows shown out of 20, the selection is held to 8 to 12, so row 3 becomes
    // 8. The row count limits the range when the list is shorter than the page.
    selectedRow = std::clamp(selectedRow, topRow, std::min(topRow + shown, static_cast<int>(rows.size())) - 1);
    // A scrolled table is the user's view: the owner's refreshes keep it.
    if (topRow != topBefore || selectedRow != before) selectionChosen = true;
    if (selectedRow != before && onSelect) onSelect();
}

/* Pure rules */
int rowModeHeight(int mode) { return mode == LargeRows ? 30 : 20; }

// A width of 320 gives 4 icons. The minimum of 1 keeps Up and Down moving in a box narrower than
// one cell.
int iconsPerLine(const ListView& view) { return std::max(1, view.width() / IconCellWidth); }

int visibleRowCount(const ListView& view) {
    if (view.viewMode == Report) {
        if (view.rowHeight <= 0) return 0;
        const int filterLine = view.filterShown() ? view.rowHeight : 0;
        // Counts whole rows only: height 200, header 20 and rows of 18 give 176 / 18 = 9, or 8
        // with the filter line. Two of the 4 pixels are the gap below the header that rowAtPoint
        // also subtracts.
        return (view.height() - view.headerHeight - 4 - filterLine) / view.rowHeight;
    }
    return (view.height() - 4) / rowModeHeight(view.viewMode);
}

int lastTopRow(const ListView& view) {
    // The inner max counts a negative number of visible rows as none, so the result cannot exceed
    // the row count.
    return std::max(0, static_cast<int>(view.rows.size()) - std::max(0, visibleRowCount(view)));
}

ScrollbarBox scrollbarOf(const ListView& view) {
    ScrollbarBox bar;
    const int shown = visibleRowCount(view);
    const int rowCount = static_cast<int>(view.rows.size());
    // Past this test rowCount is above shown and shown is above 0, so neither division below has a
    // zero divisor.
    if (view.viewMode != Report || shown <= 0 || rowCount <= shown || view.scrollbarWidth <= 0)
        return bar;
    bar.shown = true;
    bar.width = view.scrollbarWidth;
    bar.x = view.x1 - 2 - bar.width;
    bar.trackTop = view.y0 + view.headerHeight + 2;
    bar.trackHeight = shown * view.rowHeight;
    // A track of 162 with 9 of 50 rows shown gives a thumb of 29; with 200 rows the 7 is raised to
    // 16. The inner min keeps the lower bound from passing the upper one on a very short track.
    bar.thumbHeight = std::clamp(bar.trackHeight * shown / rowCount, std::min(MinThumbHeight, bar.trackHeight),
                                 bar.trackHeight);
    const int travel = bar.trackHeight - bar.thumbHeight;
    const int last = rowCount - shown;
    const int top = std::clamp(view.topRow, 0, last);
    // The thumb's travel is mapped onto the possible topRow values, so the last one puts the thumb
    // flush with the track's end: with travel 133 and last 41, topRow 20 lands at 65.
    bar.thumbTop = bar.trackTop + static_cast<int>(std::lround(static_cast<double>(travel) * top / last));
    return bar;
}

// The reverse of the mapping in scrollbarOf: offset 65 of travel 133 with last 41 gives row 20
// again. When there are more rows to scroll than pixels of travel, one pixel skips several rows.
int topRowForThumb(const ListView& view, int thumbTop) {
    const ScrollbarBox bar = scrollbarOf(view);
    if (!bar.shown) return 0;
    const int travel = bar.trackHeight - bar.thumbHeight;
    const int last = lastTopRow(view);
    if (travel <= 0) return 0;
    const int offset = std::clamp(thumbTop - bar.trackTop, 0, travel);
    return static_cast<int>(std::lround(static_cast<double>(offset) * last / travel));
}

int headerColumnAt(const ListView& view, int x, int y) {
    if (view.viewMode != Report || y < view.y0 || y >= view.y0 + view.headerHeight) return -1;
    int left = view.x0 + 2;
    for (size_t i = 0; i < view.columns.size(); ++i) {
        const int right = left + view.columns[i].width;
        // The right edge is excluded, so a pixel on a border belongs to the column on its right
        // alone.
        if (x >= left && x < right) return static_cast<int>(i);
        left = right;
    }
    return -1;
}

int rowsRight(const ListView& view) {
    const ScrollbarBox bar = scrollbarOf(view);
    return bar.shown ? bar.x - 1 : view.x1 - 2;
}

int rowAtPoint(const ListView& view, int x, int y) {
    int r = -1;
    if (view.viewMode == Report) {
        if (y < view.y0 + view.headerHeight || view.rowHeight <= 0) return -1;
        // With y0 at 0, a header of 20 and rows of 18, y = 60 gives 38 / 18 = 2, to which topRow
        // is added. Division truncates toward zero, so the 2 pixels just below the header count as
        // the first row.
        const int k = (y - view.y0 - view.headerHeight - 2) / view.rowHeight;
        // The filter line is no row.
        if (k >= visibleRowCount(view)) return -1;
        r = k + view.topRow;
    } else if (view.viewMode == IconGrid) {
        int perLine = iconsPerLine(view);
        int c = (x - view.x0 - 4) / IconCellWidth;
        // Without this, a point right of the last cell would be taken for the first icon of the
        // next line.
        if (c >= perLine) return -1;
        r = ((y - view.y0 - 4) / IconCellHeight) * perLine + c;
    } else {
        r = (y - view.y0 - 2) / rowModeHeight(view.viewMode) + view.topRow;
    }
    return r >= 0 && r < static_cast<int>(view.rows.size()) ? r : -1;
}

namespace {

// Undoes the sRGB curve per channel and then weights the channels, green most; black gives 0 and
// white 1.
double luminance(Colour c) {
    auto channel = [](int32_t v) {
        double s = std::clamp(v, 0, 255) / 255.0;
        return s <= 0.04045 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(c.red) + 0.7152 * channel(c.green) + 0.0722 * channel(c.blue);
}

}  // namespace

double contrastRatio(Colour a, Colour b) {
    double la = luminance(a), lb = luminance(b);
    // The 0.05 keeps the divisor above zero and sets the range: white on black is 1.05 / 0.05 =
    // 21, equal colours give 1. The order of the arguments does not matter.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

Colour standOutColour(Colour background, std::initializer_list<Colour> candidates, double ratio) {
    Colour best = *candidates.begin();
    for (Colour c : candidates) {
        // The order of the candidates is a preference: the first to reach ratio wins even if a
        // later one contrasts more.
        if (contrastRatio(c, background) >= ratio) return c;
        if (contrastRatio(c, background) > contrastRatio(best, background)) best = c;
    }
    return best;
}

SelectionLook readableSelection(Colour fill, Colour rows, Colour accent, Colour text) {
    // The default selectionColour on white rows reaches only about 1.6, so it gets an edge.
    if (contrastRatio(fill, rows) >= SelectionContrast) return {};
    return {true, standOutColour(rows, {accent, text}, SelectionContrast)};
}

int spaceRightOfColumns(const ListView& view) {
    int used = 0;
    for (const ListColumn& column : view.columns) used += column.width;
    // Columns start 2 pixels in; keep the same inset on the right.
    return std::max(0, view.width() - 4 - used);
}

std::string shortenCell(XFontStruct* font, std::string_view text, int limit) {
    if (textWidth(font, text) <= limit) return std::string(text);
    std::string_view prefix = text;
    while (!prefix.empty()) {
        prefix = utf8DropLast(prefix);
        std::string candidate = std::string(prefix) + "..";
        // The last pass tries ".." alone, so the return after the loop can hand back a text wider
        // than limit.
        if (textWidth(font, candidate) <= limit) return candidate;
    }
    return "..";
}
