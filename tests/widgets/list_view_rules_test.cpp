// Table rules without a display: row under the pointer, presses, keys,
// scrolling into view and cell shortening.
#include <gtest/gtest.h>

#include <string>

#include "app/themes.h"
#include "toolkit/render_settings.h"
#include "widgets/button.h"
#include "widgets/graph.h"
#include "widgets/label.h"
#include "widgets/list_view.h"

namespace {

struct TableFixture : ::testing::Test {
    StyleTable table;
    // The application's geometry: 11 report rows fit.
    ListView view{nullptr, 0, 0, nullptr, table, 20, 300, 920, 230};
    // Counts onSelect calls, which also come when a key leaves the selection where it was.
    int selects = 0;
    void SetUp() override {
        resetRenderSettings();
        view.onSelect = [this] { ++selects; };
    }
    // Replaces the rows only. selectedRow, topRow and the view mode keep their values, so tests
    // set those themselves.
    void fillRows(int n) {
        view.rows.clear();
        for (int i = 0; i < n; ++i) view.rows.push_back({"row" + std::to_string(i), "1"});
    }
};

TEST_F(TableFixture, ExampleContentAndColoursWithoutTheme) {
    EXPECT_EQ(view.className, "TListView");
    EXPECT_EQ(view.caption, "TListView");
    EXPECT_EQ(view.viewMode, Report);
    ASSERT_EQ(view.columns.size(), 3u);
    EXPECT_EQ(view.columns[0].title, "Name");
    EXPECT_EQ(view.columns[0].width, 130);
    EXPECT_EQ(view.columns[1].title, "Size");
    EXPECT_EQ(view.columns[1].width, 70);
    EXPECT_EQ(view.columns[2].title, "Type");
    EXPECT_EQ(view.columns[2].width, 110);
    ASSERT_EQ(view.rows.size(), 6u);
    EXPECT_EQ(view.rows[0], (ListRow{"alpha.txt", "12 KB", "Text file"}));
    EXPECT_EQ(view.rows[3], (ListRow{"delta.zip", "1.2 MB", "Archive"}));
    EXPECT_EQ(view.rows[4], (ListRow{"epsilon", "-", "Folder"}));
    EXPECT_EQ(view.rows[5], (ListRow{"zeta.dat", "96 KB", "Data file"}));
    EXPECT_EQ(view.backgroundColour, (Colour{255, 255, 255}));
    EXPECT_EQ(view.selectionColour, (Colour{180, 205, 240}));
    EXPECT_EQ(view.gridColour, (Colour{215, 215, 215}));
    EXPECT_EQ(view.disabledTextColour, (Colour{140, 140, 140}));
    view.columns.clear();
    view.addColumn("COMMAND", 400);
    view.addColumn("RESTARTS", 200);
    ASSERT_EQ(view.columns.size(), 2u);
    EXPECT_EQ(view.columns[1].title, "RESTARTS");
    EXPECT_EQ(view.columns[1].width, 200);
}

TEST_F(TableFixture, RowUnderThePointerInEveryMode) {
    fillRows(30);
    struct Case {
        int mode, topRow, x, y, row;
    } cases[] = {
        {Report, 0, 100, 300, -1},   // header band
        {Report, 0, 100, 319, -1},
        {Report, 0, 100, 320, 0},    // the 2-pixel gap belongs to the first row
        {Report, 0, 100, 321, 0},
        {Report, 0, 100, 339, 0},
        {Report, 0, 100, 340, 1},
        {Report, 3, 100, 320, 3},
        {Report, 3, 100, 358, 5},
        {Report, 29, 100, 340, -1},  // past the last row
        {SmallRows, 0, 100, 300, 0},
        {SmallRows, 0, 100, 321, 0},
        {SmallRows, 0, 100, 322, 1},
        {SmallRows, 2, 100, 342, 4},
        {LargeRows, 0, 100, 331, 0},
        {LargeRows, 0, 100, 332, 1},
        {LargeRows, 1, 100, 362, 3},
        {IconGrid, 0, 20, 300, 0},    // the 4-pixel margin belongs to the first cell
        {IconGrid, 0, 101, 369, 0},
        {IconGrid, 0, 102, 369, 1},
        {IconGrid, 0, 881, 300, 10},  // last of 11 full columns
        {IconGrid, 0, 882, 300, -1},  // right of the last full column
        {IconGrid, 0, 940, 300, -1},
        {IconGrid, 0, 102, 370, 12},
        {IconGrid, 9, 102, 370, 12},  // topRow does not scroll the grid
        {IconGrid, 0, 400, 502, -1},  // row 37 does not exist
    };
    for (const Case& c : cases) {
        view.viewMode = c.mode;
        view.topRow = c.topRow;
        EXPECT_EQ(rowAtPoint(view, c.x, c.y), c.row)
            << "mode " << c.mode << " top " << c.topRow << " at " << c.x << "," << c.y;
    }
}

// A left press anywhere in the table is taken and gives focus, but only one on a row changes the
// selection and calls onSelect. At y 360 that is (360 - 322) / 18, row 2.
TEST_F(TableFixture, PressFocusesEvenWhenNoRowIsHit) {
    view.selectedRow = 1;
    EXPECT_TRUE(view.mousePress(100, 305, 1));  // header band
    EXPECT_TRUE(view.focused);
    EXPECT_EQ(view.selectedRow, 1);
    EXPECT_TRUE(view.mousePress(100, 500, 1));  // empty space under the six rows
    EXPECT_EQ(view.selectedRow, 1);
    EXPECT_EQ(selects, 0);
    EXPECT_TRUE(view.mousePress(100, 360, 1));
    EXPECT_EQ(view.selectedRow, 2);
    EXPECT_EQ(view.topRow, 0);
    EXPECT_EQ(selects, 1);
}

// Left presses one pixel outside the box are refused, at x 19 and at y 531, just past 300 + 230.
// So are other buttons, and presses while hidden or disabled.
TEST_F(TableFixture, PressNotTaken) {
    struct Case {
        int x, y;
        unsigned button;
        bool visible, enabled;
    } cases[] = {
        {100, 360, 3, true, true},   {100, 360, 4, true, true},   {100, 360, 1, false, true},
        {100, 360, 1, true, false},  {19, 360, 1, true, true},    {100, 531, 1, true, true},
    };
    for (const Case& c : cases) {
        view.visible = c.visible;
        view.enabled = c.enabled;
        EXPECT_FALSE(view.mousePress(c.x, c.y, c.button)) << c.x << "," << c.y;
    }
    // Checked after all cases together: a refused press leaves focus, selection and the callback
    // count alone.
    EXPECT_FALSE(view.focused);
    EXPECT_EQ(view.selectedRow, 0);
    EXPECT_EQ(selects, 0);
}

// The order of the steps matters. Keys need focus, which the first press in the header band gives
// and later steps keep.
TEST_F(TableFixture, SelectionIsChosenOnlyByAPressOnARowOrATakenKey) {
    struct Step {
        const char* what;
        // A plain function pointer is enough, because the lambdas capture nothing and get the
        // table as an argument.
        bool (*act)(ListView&);
        bool chosen;
    } steps[] = {
        {"press in the header band", [](ListView& v) { return v.mousePress(100, 305, 1); }, false},
        {"press under the rows", [](ListView& v) { return v.mousePress(100, 500, 1); }, false},
        {"right button on a row", [](ListView& v) { return v.mousePress(100, 360, 3); }, false},
        {"a key the table does not use", [](ListView& v) { return v.keyPress(0xFF1B); }, false},
        {"press on a row", [](ListView& v) { return v.mousePress(100, 360, 1); }, true},
        {"Up at the first row", [](ListView& v) { return v.keyPress(KeyUp); }, true},
    };
    for (const Step& s : steps) {
        view.selectionChosen = false;
        // With the selection at the first row, Up has nowhere to go. The flag is set all the same,
        // since it records that the user made a choice, not that the row changed.
        view.selectedRow = 0;
        s.act(view);
        EXPECT_EQ(view.selectionChosen, s.chosen) << s.what;
    }
    // Not focused: the key is not taken.
    view.focused = false;
    view.selectionChosen = false;
    EXPECT_FALSE(view.keyPress(KeyDown));
    EXPECT_FALSE(view.selectionChosen);
}

// The space is the width minus 4 for the insets and minus the columns: 920 - 4 - 600 = 316. The
// result does not go below 0, so a column added beyond the full width still leaves 0 and not -50.
TEST_F(TableFixture, SpaceRightOfTheColumns) {
    EXPECT_EQ(spaceRightOfColumns(view), 920 - 4 - 310);  // the example columns
    view.columns.clear();
    view.addColumn("COMMAND", 400);
    view.addColumn("RESTARTS", 200);
    EXPECT_EQ(spaceRightOfColumns(view), 316);
    // The space is worked out before the column is added, so the new column takes exactly what was
    // left.
    view.addColumn("SOURCE", spaceRightOfColumns(view));
    EXPECT_EQ(spaceRightOfColumns(view), 0);
    view.addColumn("MORE", 50);
    EXPECT_EQ(spaceRightOfColumns(view), 0);
}

TEST_F(TableFixture, KeysMoveWithinTheRowsAndAlwaysReportTheSelection) {
    EXPECT_FALSE(view.keyPress(KeyDown));  // not focused yet
    view.focused = true;
    EXPECT_TRUE(view.keyPress(KeyUp));  // at the first row: stays, still reported
    EXPECT_EQ(view.selectedRow, 0);
    EXPECT_EQ(selects, 1);
    EXPECT_TRUE(view.keyPress(KeyRight));
    // Outside the grid, Left and Right do the same as Up and Down, one row at a time.
    EXPECT_TRUE(view.keyPress(KeyDown));
    EXPECT_EQ(view.selectedRow, 2);
    // Setting the field directly does not call onSelect, so this jump is not in the count.
    view.selectedRow = 5;
    EXPECT_TRUE(view.keyPress(KeyDown));  // at the last row
    EXPECT_EQ(view.selectedRow, 5);
    EXPECT_TRUE(view.keyPress(KeyLeft));
    EXPECT_EQ(view.selectedRow, 4);
    // Five keys were taken: Up and Down at the two ends, which moved nothing, and three that moved
    // the selection.
    EXPECT_EQ(selects, 5);
    EXPECT_FALSE(view.keyPress(0xFF55));  // Page Up
    EXPECT_FALSE(view.keyPress(0xFF0D));
    EXPECT_EQ(selects, 5);
    view.enabled = false;
    EXPECT_FALSE(view.keyPress(KeyDown));
    view.enabled = true;
    view.rows.clear();
    // An empty table does not take the key, so there is no report of a row that does not exist.
    EXPECT_FALSE(view.keyPress(KeyDown));
    EXPECT_EQ(selects, 5);
}

// Eleven columns fit, so Up from 15 gives 4 and Down from 5 gives 16. Past an end the selection
// stops at the first or last row instead of staying in its column: Up from 5 goes to 0, and Down
// from 25 goes to 29, not 36.
TEST_F(TableFixture, IconGridUpAndDownStepAWholeLine) {
    fillRows(30);
    view.viewMode = IconGrid;
    view.focused = true;
    struct Case {
        int from;
        unsigned long key;
        int to;
    } cases[] = {
        {15, KeyUp, 4},   {5, KeyUp, 0},    {5, KeyDown, 16},
        {25, KeyDown, 29}, {5, KeyLeft, 4}, {5, KeyRight, 6},
    };
    for (const Case& c : cases) {
        view.selectedRow = c.from;
        EXPECT_TRUE(view.keyPress(c.key));
        EXPECT_EQ(view.selectedRow, c.to) << "from " << c.from;
        EXPECT_EQ(view.topRow, 0);
    }
}

TEST_F(TableFixture, KeysScrollTheSelectionIntoView) {
    fillRows(30);
    view.focused = true;
    view.selectedRow = 10;
    // Rows 0 to 10 fill the view. Moving to 11 scrolls by just one row, so the selection becomes
    // the bottom one.
    EXPECT_TRUE(view.keyPress(KeyDown));
    EXPECT_EQ(view.topRow, 1);
}

// A row above the view becomes the top one; a row below it becomes the last that fits whole, so
// the new top is selected - fitting + 1. With 11 rows that is 20 - 11 + 1 = 10, and with 7 large
// rows 14. The grid does not scroll and leaves topRow as it was, even at 5.
TEST_F(TableFixture, EnsureSelectedVisible) {
    struct Case {
        int mode, height, selected, top, expectedTop;
    } cases[] = {
        {Report, 230, 20, 0, 10},
        {Report, 230, 10, 0, 0},
        {Report, 230, 3, 5, 3},
        {Report, 24, 4, 0, 5},    // no whole row fits: the view shows none
        {SmallRows, 230, 20, 0, 10},
        {LargeRows, 230, 20, 0, 14},
        {IconGrid, 230, 20, 0, 0},
        {IconGrid, 230, 3, 5, 5},
    };
    for (const Case& c : cases) {
        view.viewMode = c.mode;
        // Moving the lower edge changes how many rows fit. At a height of 24 none does, so the
        // rule gives 4 - 0 + 1 = 5.
        view.y1 = view.y0 + c.height;
        view.selectedRow = c.selected;
        view.topRow = c.top;
        view.ensureSelectedVisible();
        EXPECT_EQ(view.topRow, c.expectedTop) << "mode " << c.mode << " selected " << c.selected;
    }
}

// Without a font a byte is 8 pixels wide, so the dots take 16. A limit of 52 leaves 36, enough for
// four letters; 127 leaves 111, enough for 13. Text that fits exactly, as at 128, is not
// shortened.
TEST(TableShortening, TwoDotMarkerWithoutFont) {
    struct Case {
        const char* text;
        int limit;
        const char* expected;
    } cases[] = {
        {"abcdefghijklmnop", 52, "abcd.."},
        {"abcdefghijklmnop", 128, "abcdefghijklmnop"},
        {"abcdefghijklmnop", 127, "abcdefghijklm.."},
        {"abc", 24, "abc"},
        {"abcd", 24, "a.."},
        {"abcd", 17, ".."},
        {"abcd", 10, ".."},  // wider than the limit, still the marker
        {"", 0, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(shortenCell(nullptr, c.text, c.limit), c.expected) << c.text << " " << c.limit;
}

}  // namespace

namespace {

// Colours that come from the selected theme at construction, and the ones that never do.
TEST(ThemedDefaults, WidgetsReadTheSelectedTheme) {
    const Theme* nord = findTheme("nord");
    // The lookup can return null, and everything after this reads through the pointer.
    ASSERT_NE(nord, nullptr);
    setSelectedTheme(nord);
    // Turns an entry of the theme's colour list into a Colour, so the checks follow the theme
    // instead of repeating its numbers.
    auto slot = [nord](int i) {
        return Colour{nord->colours[i].red, nord->colours[i].green, nord->colours[i].blue};
    };
    StyleTable table;
    ListView view(nullptr, 0, 0, nullptr, table, 0, 0, 100, 100);
    Graph graph(nullptr, 0, 0, nullptr, table, 0, 0, 100, 100);
    Label label(nullptr, 0, 0, nullptr, table, 0, 0, 100, 100);
    Button button(nullptr, 0, 0, nullptr, table, 0, 0, 100, 100);
    // The selection is shared, so it is cleared before any check that could fail. Since the checks
    // come afterwards, they also prove that the widgets took their colours at construction and do
    // not look them up later.
    setSelectedTheme(nullptr);
    EXPECT_EQ(view.backgroundColour, slot(0));
    EXPECT_EQ(view.gridColour, slot(5));
    EXPECT_EQ(view.disabledTextColour, slot(6));
    // The table's and the label's selection colours are the same as without a theme.
    EXPECT_EQ(view.selectionColour, (Colour{180, 205, 240}));
    EXPECT_EQ(graph.backgroundColour, slot(0));
    EXPECT_EQ(graph.gridColour, slot(5));
    EXPECT_EQ(graph.axisColour, slot(6));
    EXPECT_EQ(label.disabledTextColour, slot(6));
    EXPECT_EQ(label.selectionColour, (Colour{160, 190, 230}));
    // Unlike the label and the table, the button does not take its disabled text colour from the
    // theme.
    EXPECT_EQ(button.disabledTextColour, (Colour{140, 140, 140}));
}

}  // namespace
