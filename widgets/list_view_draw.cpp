// ListView's painting: the report mode's header with its sort mark, rows,
// scrollbar and filter line, and the icon and row modes.
#include "widgets/list_view.h"

#include <algorithm>

#include "toolkit/rounding.h"
#include "toolkit/shapes.h"
#include "toolkit/text.h"

namespace {

// Side in pixels of the square icon box in the row modes; drawRowMode also derives the text's left
// edge from it.
int rowModeIcon(int mode) { return mode == LargeRows ? 22 : 14; }

// Pixels and styles one draw needs.
struct TableFrame {
    Style style;      // icon boxes and header cells
    Style textStyle;  // text, disabled colour applied
    unsigned long background = 0;
    unsigned long selection = 0;
    // Allocated only when selectionEdge is on, the same flag that guards its one use in
    // drawReportRow.
    unsigned long edge = 0;
    unsigned long grid = 0;
    // Ascent and descent stay 0 without a font; drawTextLine then draws nothing, so the baselines
    // worked out from them have no effect.
    int ascent = 0;
    int descent = 0;
};

void drawCell(const ListView& v, const TableFrame& f, int x, int y, std::string_view text) {
    drawTextLine(v, f.textStyle, x, y, text);
}

// Left edge of each column as a running sum of widths: with x0 = 10 and widths 100 and 60 the
// result is 12 and 112. The header and the rows share this one vector, which keeps them aligned.
std::vector<int> columnLefts(const ListView& v) {
    std::vector<int> cx(v.columns.size());
    int left = v.x0 + 2;
    for (size_t i = 0; i < v.columns.size(); ++i) {
        cx[i] = left;
        left += v.columns[i].width;
    }
    return cx;
}

// A small triangle at the right of a sorted column's header: down for
// largest first.
void drawSortMark(const ListView& v, const TableFrame& f, int right, bool descending) {
    const int cx = right - 9, cy = v.y0 + 1 + v.headerHeight / 2;
    XPoint points[3];
    // Y grows downwards in X, so the descending mark has its flat side at the smaller y and its
    // tip below.
    if (descending)
        points[0] = {short(cx - 4), short(cy - 2)}, points[1] = {short(cx + 4), short(cy - 2)},
        points[2] = {short(cx), short(cy + 3)};
    else
        points[0] = {short(cx - 4), short(cy + 3)}, points[1] = {short(cx + 4), short(cy + 3)},
        points[2] = {short(cx), short(cy - 2)};
    XSetForeground(v.display, v.gc, f.style.pixel[RoleText]);
    XFillPolygon(v.display, v.window, v.gc, points, 3, Convex, CoordModeOrigin);
}

void drawHeader(const ListView& v, const TableFrame& f, const std::vector<int>& cx) {
    for (size_t i = 0; i < v.columns.size(); ++i) {
        const ListColumn& column = v.columns[i];
        drawPanel(v.display, v.window, v.gc, f.style, cx[i], v.y0 + 1, cx[i] + column.width,
                  v.y0 + v.headerHeight);
        // Centres the text's ascent and descent in the header: height 20, ascent 10 and descent 3
        // give 26 / 2 = 13, a baseline at y0 + 14.
        drawCell(v, f, cx[i] + 5, v.y0 + 1 + (v.headerHeight + f.ascent - f.descent - 1) / 2,
                 column.title);
        // A negative key never gets a mark, even if sortKey holds the same negative value. The
        // width test keeps the mark, which reaches 13 pixels in from the right, out of very narrow
        // columns.
        if (column.key >= 0 && column.key == v.sortKey && column.width > 24)
            drawSortMark(v, f, cx[i] + column.width, v.sortDescending);
    }
}

// The caller must pass a valid row index r. The view isn't const because drawing may fill in the
// row's cells.
void drawReportRow(ListView& v, const TableFrame& f, const std::vector<int>& cx, int r, int ry) {
    // Cells are fetched when a row is first painted, not up front. A row still shorter than the
    // column list afterwards is asked for again at the next draw.
    if (v.fillCells && v.rows[r].size() < v.columns.size()) v.fillCells(r, v.rows[r]);
    const int right = rowsRight(v);
    if (r == v.selectedRow) {
        XSetForeground(v.display, v.gc, f.selection);
        // Xlib takes unsigned sizes, so a negative width has to be clamped before the cast or it
        // would turn into a huge one.
        XFillRectangle(v.display, v.window, v.gc, v.x0 + 2, ry,
                       static_cast<unsigned>(std::max(0, right - v.x0 - 2)),
                       static_cast<unsigned>(v.rowHeight));
    }
    if (r == v.selectedRow && v.selectionEdge) {
        XSetForeground(v.display, v.gc, f.edge);
        setLineWidth(v, 2);
        // The path is inset by one pixel because a two-pixel stroke straddles it, which keeps the
        // edge on the row's own area.
        XDrawRectangle(v.display, v.window, v.gc, v.x0 + 3, ry + 1,
                       static_cast<unsigned>(std::max(0, right - v.x0 - 4)),
                       static_cast<unsigned>(std::max(0, v.rowHeight - 2)));
        // The GC keeps its width between calls; without this the grid lines below would be two
        // pixels thick.
        setLineWidth(v, 1);
    }
    XSetForeground(v.display, v.gc, f.grid);
    XDrawLine(v.display, v.window, v.gc, v.x0 + 2, ry + v.rowHeight, right, ry + v.rowHeight);
    const ListRow& row = v.rows[r];
    // A short row leaves its last columns blank, and cells beyond the last column are ignored.
    int cells = std::min(row.size(), v.columns.size());
    int baseline = ry + (v.rowHeight + f.ascent - f.descent) / 2;
    for (int i = 0; i < cells; ++i) {
        const ListColumn& column = v.columns[i];
        // Five pixels of margin on the left and three on the right. A column 15 wide leaves 7 and
        // is skipped; one 16 wide leaves 8 and is drawn.
        int limit = column.width - 8;
        if (limit <= 7) continue;
        drawCell(v, f, cx[i] + 5, baseline,
                 column.shorten ? column.shorten(f.textStyle.font, row[i], limit)
                                : shortenCell(f.textStyle.font, row[i], limit));
    }
}

void drawScrollbar(const ListView& v, const TableFrame& f) {
    const ScrollbarBox bar = scrollbarOf(v);
    if (!bar.shown) return;
    XSetForeground(v.display, v.gc, f.grid);
    XFillRectangle(v.display, v.window, v.gc, bar.x, bar.trackTop, static_cast<unsigned>(bar.width),
                   static_cast<unsigned>(std::max(0, bar.trackHeight)));
    // The thumb is painted after the track so that it lies on top, inset two pixels at each side.
    XSetForeground(v.display, v.gc, f.style.pixel[RoleBorder]);
    XFillRectangle(v.display, v.window, v.gc, bar.x + 2, bar.thumbTop,
                   static_cast<unsigned>(std::max(0, bar.width - 4)),
                   static_cast<unsigned>(std::max(0, bar.thumbHeight)));
}

// The filter's line at the foot of the table, over a grid line.
void drawFilterLine(const ListView& v, const TableFrame& f) {
    const int top = v.y1 - 2 - v.rowHeight;
    XSetForeground(v.display, v.gc, f.grid);
    XDrawLine(v.display, v.window, v.gc, v.x0 + 2, top, v.x1 - 3, top);
    // The underscore stands in for a caret. Filter text "ab" being edited, with the note "3 rows",
    // reads "filter: ab_   3 rows".
    std::string text = "filter: " + v.filterText + (v.filterEditing ? "_" : "");
    if (!v.filterNote.empty()) text += "   " + v.filterNote;
    drawCell(v, f, v.x0 + 7, top + 1 + (v.rowHeight + f.ascent - f.descent) / 2,
             shortenCell(f.textStyle.font, text, std::max(0, v.width() - 14)));
}

void drawReport(ListView& v, const TableFrame& f) {
    const std::vector<int> cx = columnLefts(v);
    drawHeader(v, f, cx);
    // Drawn before the early return below, so the filter line shows even when no row fits.
    if (v.filterShown() && v.rowHeight > 0) drawFilterLine(v, f);
    int visibleRows = visibleRowCount(v);
    if (visibleRows <= 0 || v.topRow < 0 || v.rowHeight <= 0) return;
    int rowCount = static_cast<int>(v.rows.size());
    if (rowCount == 0 && !v.emptyText.empty())
        drawCell(v, f, v.x0 + 7, v.y0 + v.headerHeight + 2 + (v.rowHeight + f.ascent - f.descent) / 2,
                 shortenCell(f.textStyle.font, v.emptyText, std::max(0, v.width() - 14)));
    // Stops at whichever ends first, the space or the rows: topRow 5 with 7 rows and space for 4
    // draws rows 5 and 6.
    for (int k = 0; k < visibleRows && v.topRow + k < rowCount; ++k)
        drawReportRow(v, f, cx, v.topRow + k, v.y0 + v.headerHeight + 2 + k * v.rowHeight);
    drawScrollbar(v, f);
}

void drawIconGrid(ListView& v, const TableFrame& f) {
    int perLine = iconsPerLine(v);
    int rowCount = static_cast<int>(v.rows.size());
    for (int i = 0; i < rowCount; ++i) {
        int cx = v.x0 + (i % perLine) * IconCellWidth + 4;
        int cy = v.y0 + (i / perLine) * IconCellHeight + 4;
        // Later icons are never higher up, so the first one that doesn't fit ends the loop.
        if (cy + IconCellHeight > v.y1) break;
        if (i == v.selectedRow) {
            XSetForeground(v.display, v.gc, f.selection);
            XFillRectangle(v.display, v.window, v.gc, cx, cy, 74, 62);
        }
        drawPanel(v.display, v.window, v.gc, f.style, cx + 20, cy + 3, cx + 54, cy + 37);
        if (v.rows[i].empty()) continue;
        std::string text = shortenCell(f.textStyle.font, v.rows[i][0], 68);
        int w = textWidth(f.textStyle.font, text);
        int top = cy + 40;
        // Centres the label under the box in an area 74 wide and 22 high: a text 50 wide starts 12
        // pixels in, and ascent 10 with descent 3 puts the baseline at cy + 54.
        drawCell(v, f, cx + floorDiv(74 - w, 2),
                 top + floorDiv(cy + 62 - top + f.ascent - f.descent, 2), text);
    }
}

void drawRowMode(ListView& v, const TableFrame& f) {
    int rowH = rowModeHeight(v.viewMode);
    int icon = rowModeIcon(v.viewMode);
    int visibleRows = visibleRowCount(v);
    if (visibleRows <= 0 || v.topRow < 0) return;
    int rowCount = static_cast<int>(v.rows.size());
    for (int k = 0; k < visibleRows && v.topRow + k < rowCount; ++k) {
        int r = v.topRow + k;
        int ry = v.y0 + 2 + k * rowH;
        if (r == v.selectedRow) {
            XSetForeground(v.display, v.gc, f.selection);
            XFillRectangle(v.display, v.window, v.gc, v.x0 + 2, ry,
                           static_cast<unsigned>(std::max(0, v.width() - 4)),
                           static_cast<unsigned>(rowH));
        }
        int o = (rowH - icon) / 2;
        drawPanel(v.display, v.window, v.gc, f.style, v.x0 + 6, ry + o, v.x0 + 6 + icon,
                  ry + o + icon);
        // Only the first cell is shown, six pixels right of the icon box. Unlike drawReportRow,
        // this mode doesn't call fillCells, so a row without cells shows just its box.
        if (!v.rows[r].empty())
            drawCell(v, f, v.x0 + icon + 12, ry + (rowH + f.ascent - f.descent) / 2, v.rows[r][0]);
    }
}

}  // namespace

void ListView::draw() {
    if (!visible) return;
    TableFrame f;
    f.style = style();
    f.background = allocPixel(display, screen, backgroundColour);
    f.selection = allocPixel(display, screen, selectionColour);
    if (selectionEdge) f.edge = allocPixel(display, screen, selectionEdgeColour);
    f.grid = allocPixel(display, screen, gridColour);
    // The whole box is wiped first, since the modes paint only their own parts and would leave old
    // rows showing.
    XSetForeground(display, gc, f.background);
    XFillRectangle(display, window, gc, x0, y0, static_cast<unsigned>(std::max(0, width())),
                   static_cast<unsigned>(std::max(0, height())));
    XSetForeground(display, gc, f.style.pixel[RoleBorder]);
    setLineWidth(*this, f.style.lineWidth);
    // XDrawRectangle covers one pixel more than the size it is given, hence the minus one.
    XDrawRectangle(display, window, gc, x0, y0, static_cast<unsigned>(std::max(0, width() - 1)),
                   static_cast<unsigned>(std::max(0, height() - 1)));
    // Copied before the disabled colour goes in, so only text drawn through textStyle changes;
    // panels and the sort mark keep the normal style.
    f.textStyle = f.style;
    if (!enabled) setTextColour(f.textStyle, display, screen, disabledTextColour);
    if (f.style.font) {
        f.ascent = f.style.font->ascent;
        f.descent = f.style.font->descent;
    }
    if (viewMode == Report)
        drawReport(*this, f);
    else if (viewMode == IconGrid)
        drawIconGrid(*this, f);
    else
        drawRowMode(*this, f);
    // Xlib buffers requests; this sends them to the server now.
    XFlush(display);
}
