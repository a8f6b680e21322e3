#include "widgets/list_view.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "base/utf8_text.h"
#include "toolkit/shapes.h"
#include "toolkit/rounding.h"
#include "toolkit/text.h"

namespace {

int rowModeHeight(int mode) { return mode == LargeRows ? 30 : 20; }
int rowModeIcon(int mode) { return mode == LargeRows ? 22 : 14; }

// Pixels and styles one draw needs.
struct TableFrame {
    Style style;      // icon boxes and header cells
    Style textStyle;  // text, disabled colour applied
    unsigned long selection = 0;
    unsigned long edge = 0;
    unsigned long grid = 0;
    int ascent = 0;
    int descent = 0;
};

void drawCell(const ListView& v, const TableFrame& f, int x, int y, std::string_view text) {
    drawTextLine(v, f.textStyle, x, y, text);
}

void drawReport(ListView& v, const TableFrame& f) {
    int n = static_cast<int>(v.columns.size());
    std::vector<int> cx(n);
    int left = v.x0 + 2;
    for (int i = 0; i < n; ++i) {
        cx[i] = left;
        left += v.columns[i].width;
    }
    for (int i = 0; i < n; ++i) {
        drawPanel(v.display, v.window, v.gc, f.style, cx[i], v.y0 + 1, cx[i] + v.columns[i].width,
                  v.y0 + v.headerHeight);
        drawCell(v, f, cx[i] + 5, v.y0 + 1 + (v.headerHeight + f.ascent - f.descent - 1) / 2,
                 v.columns[i].title);
    }
    int visibleRows = visibleRowCount(v);
    if (visibleRows <= 0 || v.topRow < 0 || v.rowHeight <= 0) return;
    int rowCount = static_cast<int>(v.rows.size());
    for (int k = 0; k < visibleRows && v.topRow + k < rowCount; ++k) {
        int r = v.topRow + k;
        int ry = v.y0 + v.headerHeight + 2 + k * v.rowHeight;
        if (r == v.selectedRow) {
            XSetForeground(v.display, v.gc, f.selection);
            XFillRectangle(v.display, v.window, v.gc, v.x0 + 2, ry,
                           static_cast<unsigned>(std::max(0, v.width() - 4)),
                           static_cast<unsigned>(v.rowHeight));
        }
        if (r == v.selectedRow && v.selectionEdge) {
            XSetForeground(v.display, v.gc, f.edge);
            setLineWidth(v, 2);
            XDrawRectangle(v.display, v.window, v.gc, v.x0 + 3, ry + 1,
                           static_cast<unsigned>(std::max(0, v.width() - 6)),
                           static_cast<unsigned>(std::max(0, v.rowHeight - 2)));
            setLineWidth(v, 1);
        }
        XSetForeground(v.display, v.gc, f.grid);
        XDrawLine(v.display, v.window, v.gc, v.x0 + 2, ry + v.rowHeight, v.x1 - 2,
                  ry + v.rowHeight);
        const ListRow& row = v.rows[r];
        int cells = std::min(static_cast<int>(row.size()), n);
        int baseline = ry + (v.rowHeight + f.ascent - f.descent) / 2;
        for (int i = 0; i < cells; ++i) {
            int limit = v.columns[i].width - 8;
            if (limit <= 7) continue;
            drawCell(v, f, cx[i] + 5, baseline, shortenCell(f.textStyle.font, row[i], limit));
        }
    }
}

void drawIconGrid(ListView& v, const TableFrame& f) {
    int perLine = iconsPerLine(v);
    int rowCount = static_cast<int>(v.rows.size());
    for (int i = 0; i < rowCount; ++i) {
        int cx = v.x0 + (i % perLine) * IconCellWidth + 4;
        int cy = v.y0 + (i / perLine) * IconCellHeight + 4;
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
        if (!v.rows[r].empty())
            drawCell(v, f, v.x0 + icon + 12, ry + (rowH + f.ascent - f.descent) / 2, v.rows[r][0]);
    }
}

}  // namespace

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

void ListView::addColumn(std::string title, int width) {
    columns.push_back(ListColumn{std::move(title), width});
}

bool ListView::mousePress(int x, int y, unsigned button) {
    if (!visible || !hitWidgetShape(*this, x, y)) return false;
    if (!enabled || button != 1) return false;
    focused = true;
    int r = rowAtPoint(*this, x, y);
    if (r >= 0) {
        selectedRow = r;
        selectionChosen = true;
        if (onSelect) onSelect();
    }
    return true;
}

bool ListView::keyPress(unsigned long keysym) {
    if (!focused || !enabled || rows.empty()) return false;
    int step = 1;
    if ((keysym == KeyUp || keysym == KeyDown) && viewMode == IconGrid) step = iconsPerLine(*this);
    int last = static_cast<int>(rows.size()) - 1;
    if (keysym == KeyLeft || keysym == KeyUp) {
        selectedRow = std::max(0, selectedRow - step);
    } else if (keysym == KeyRight || keysym == KeyDown) {
        selectedRow = std::min(selectedRow + step, last);
    } else {
        return false;
    }
    selectionChosen = true;
    ensureSelectedVisible();
    if (onSelect) onSelect();
    return true;
}

void ListView::ensureSelectedVisible() {
    if (viewMode != SmallRows && viewMode != LargeRows && viewMode != Report) return;
    int visibleRows = visibleRowCount(*this);
    if (selectedRow < topRow) topRow = selectedRow;
    if (selectedRow >= topRow + visibleRows) topRow = selectedRow - visibleRows + 1;
}

void ListView::draw() {
    if (!visible) return;
    TableFrame f;
    f.style = style();
    unsigned long background = allocPixel(display, screen, backgroundColour);
    f.selection = allocPixel(display, screen, selectionColour);
    if (selectionEdge) f.edge = allocPixel(display, screen, selectionEdgeColour);
    f.grid = allocPixel(display, screen, gridColour);
    XSetForeground(display, gc, background);
    XFillRectangle(display, window, gc, x0, y0, static_cast<unsigned>(std::max(0, width())),
                   static_cast<unsigned>(std::max(0, height())));
    XSetForeground(display, gc, f.style.pixel[RoleBorder]);
    setLineWidth(*this, f.style.lineWidth);
    XDrawRectangle(display, window, gc, x0, y0, static_cast<unsigned>(std::max(0, width() - 1)),
                   static_cast<unsigned>(std::max(0, height() - 1)));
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
    XFlush(display);
}

/* Pure rules */
int iconsPerLine(const ListView& view) { return std::max(1, view.width() / IconCellWidth); }

int visibleRowCount(const ListView& view) {
    if (view.viewMode == Report)
        return view.rowHeight > 0 ? (view.height() - view.headerHeight - 4) / view.rowHeight : 0;
    return (view.height() - 4) / rowModeHeight(view.viewMode);
}

int rowAtPoint(const ListView& view, int x, int y) {
    int r = -1;
    if (view.viewMode == Report) {
        if (y < view.y0 + view.headerHeight || view.rowHeight <= 0) return -1;
        r = (y - view.y0 - view.headerHeight - 2) / view.rowHeight + view.topRow;
    } else if (view.viewMode == IconGrid) {
        int perLine = iconsPerLine(view);
        int c = (x - view.x0 - 4) / IconCellWidth;
        if (c >= perLine) return -1;
        r = ((y - view.y0 - 4) / IconCellHeight) * perLine + c;
    } else {
        r = (y - view.y0 - 2) / rowModeHeight(view.viewMode) + view.topRow;
    }
    return r >= 0 && r < static_cast<int>(view.rows.size()) ? r : -1;
}

namespace {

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
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

Colour standOutColour(Colour background, std::initializer_list<Colour> candidates, double ratio) {
    Colour best = *candidates.begin();
    for (Colour c : candidates) {
        if (contrastRatio(c, background) >= ratio) return c;
        if (contrastRatio(c, background) > contrastRatio(best, background)) best = c;
    }
    return best;
}

SelectionLook readableSelection(Colour fill, Colour rows, Colour accent, Colour text) {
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
        if (textWidth(font, candidate) <= limit) return candidate;
    }
    return "..";
}
