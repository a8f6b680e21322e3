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

TEST_F(TableFixture, PressNotTaken) {
    struct Case {
        int x, y;
        unsigned button;
        bool visible, enabled;
    } cases[] = {
        {100, 360, 3, true, true},   {100, 360, 4, false, true},  {100, 360, 1, false, true},
        {100, 360, 1, true, false},  {19, 360, 1, true, true},    {100, 531, 1, true, true},
    };
    for (const Case& c : cases) {
        view.visible = c.visible;
        view.enabled = c.enabled;
        EXPECT_FALSE(view.mousePress(c.x, c.y, c.button)) << c.x << "," << c.y;
    }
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
    EXPECT_TRUE(view.keyPress(KeyDown));
    EXPECT_EQ(view.selectedRow, 2);
    view.selectedRow = 5;
    EXPECT_TRUE(view.keyPress(KeyDown));  // at the last row
    EXPECT_EQ(view.selectedRow, 5);
    EXPECT_TRUE(view.keyPress(KeyLeft));
    EXPECT_EQ(view.selectedRow, 4);
    EXPECT_EQ(selects, 5);
    EXPECT_FALSE(view.keyPress(0xFF0D));
    EXPECT_EQ(selects, 5);
    view.enabled = false;
    EXPECT_FALSE(view.keyPress(KeyDown));
    view.enabled = true;
    view.rows.clear();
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

TEST_F(TableFixture, PageHomeAndEndMoveTheSelectionAndKeepItShown) {
    fillRows(30);  // 11 rows shown: a page moves 10
    view.focused = true;
    struct Case {
        int from, top;
        unsigned long key;
        int to, expectedTop;
    } cases[] = {
        {0, 0, KeyPageDown, 10, 0},   {10, 0, KeyPageDown, 20, 10}, {25, 19, KeyPageDown, 29, 19},
        {29, 19, KeyPageUp, 19, 19},  {19, 19, KeyPageUp, 9, 9},    {3, 0, KeyPageUp, 0, 0},
        {12, 5, KeyHome, 0, 0},       {2, 0, KeyEnd, 29, 19},
    };
    for (const Case& c : cases) {
        view.selectedRow = c.from;
        view.topRow = c.top;
        EXPECT_TRUE(view.keyPress(c.key));
        EXPECT_EQ(view.selectedRow, c.to) << "from " << c.from << " key " << std::hex << c.key;
        EXPECT_EQ(view.topRow, c.expectedTop) << "from " << c.from << " key " << std::hex << c.key;
    }
    EXPECT_EQ(selects, 8);
    view.viewMode = IconGrid;  // no pages there
    EXPECT_FALSE(view.keyPress(KeyPageDown));
}

TEST_F(TableFixture, WheelScrollsAndTheSelectionStaysOnTheRowsShown) {
    fillRows(30);
    view.selectedRow = 2;
    // Over a row: three rows a step, never past the last page.
    EXPECT_TRUE(view.mousePress(100, 400, 5));
    EXPECT_EQ(view.topRow, 3);
    EXPECT_EQ(view.selectedRow, 3);  // moved onto the first row shown
    EXPECT_TRUE(view.selectionChosen);
    for (int i = 0; i < 10; ++i) view.mousePress(100, 400, 5);
    EXPECT_EQ(view.topRow, 19);
    EXPECT_EQ(view.selectedRow, 19);
    view.selectedRow = 25;
    EXPECT_TRUE(view.mousePress(100, 400, 4));
    EXPECT_EQ(view.topRow, 16);
    EXPECT_EQ(view.selectedRow, 25);  // still shown: stays
    for (int i = 0; i < 10; ++i) view.mousePress(100, 400, 4);
    EXPECT_EQ(view.topRow, 0);
    EXPECT_EQ(view.selectedRow, 10);  // the last row shown
    // With every row shown the wheel changes nothing.
    fillRows(5);
    view.selectedRow = 4;
    EXPECT_TRUE(view.mousePress(100, 400, 5));
    EXPECT_EQ(view.topRow, 0);
    EXPECT_EQ(view.selectedRow, 4);
}

TEST_F(TableFixture, ScrollbarGeometryFollowsTheRows) {
    fillRows(11);  // all fit: no bar
    EXPECT_FALSE(scrollbarOf(view).shown);
    EXPECT_EQ(rowsRight(view), 938);
    fillRows(110);  // a tenth shown
    ScrollbarBox bar = scrollbarOf(view);
    ASSERT_TRUE(bar.shown);
    EXPECT_EQ(bar.x, 940 - 2 - 12);
    EXPECT_EQ(bar.trackTop, 322);
    EXPECT_EQ(bar.trackHeight, 11 * 18);
    EXPECT_EQ(bar.thumbHeight, 19);
    EXPECT_EQ(bar.thumbTop, 322);
    view.topRow = lastTopRow(view);
    EXPECT_EQ(lastTopRow(view), 99);
    bar = scrollbarOf(view);
    EXPECT_EQ(bar.thumbTop + bar.thumbHeight, bar.trackTop + bar.trackHeight);
    EXPECT_EQ(rowsRight(view), bar.x - 1);
    // Thousands of rows: the thumb keeps a size a pointer can hold.
    fillRows(5000);
    EXPECT_EQ(scrollbarOf(view).thumbHeight, MinThumbHeight);
    // The thumb's top and topRow map onto each other at both ends and between.
    fillRows(110);
    bar = scrollbarOf(view);
    const int travel = bar.trackHeight - bar.thumbHeight;
    EXPECT_EQ(topRowForThumb(view, bar.trackTop - 50), 0);
    EXPECT_EQ(topRowForThumb(view, bar.trackTop + travel), 99);
    EXPECT_EQ(topRowForThumb(view, bar.trackTop + travel + 80), 99);
    // Every thumb position drawn for a topRow leads back to it.
    for (int top : {1, 37, 50, 98}) {
        view.topRow = top;
        EXPECT_EQ(topRowForThumb(view, scrollbarOf(view).thumbTop), top);
    }
}

TEST_F(TableFixture, ScrollbarPagesOnItsTrackAndDragsItsThumb) {
    fillRows(110);
    const int x = 940 - 2 - 6;
    EXPECT_TRUE(view.mousePress(x, 500, 1));  // below the thumb: a page down
    EXPECT_EQ(view.topRow, 11);
    EXPECT_EQ(view.selectedRow, 11);
    EXPECT_FALSE(view.draggingThumb);
    EXPECT_TRUE(view.mousePress(x, 323, 1));  // above it: a page up
    EXPECT_EQ(view.topRow, 0);
    // Grab the thumb 5 pixels below its top and drag it to the end.
    ScrollbarBox bar = scrollbarOf(view);
    EXPECT_TRUE(view.mousePress(x, bar.thumbTop + 5, 1));
    EXPECT_TRUE(view.draggingThumb);
    EXPECT_EQ(view.topRow, 0);
    EXPECT_TRUE(view.mouseMove(600, bar.trackTop + bar.trackHeight + 40));
    EXPECT_EQ(view.topRow, 99);
    EXPECT_FALSE(view.mouseMove(600, bar.trackTop + bar.trackHeight + 60));  // no change
    EXPECT_TRUE(view.mouseRelease(1));
    EXPECT_FALSE(view.draggingThumb);
    EXPECT_FALSE(view.mouseMove(600, 330));  // no drag: nothing moves
    EXPECT_EQ(view.topRow, 99);
    EXPECT_FALSE(view.mouseRelease(1));
}

TEST_F(TableFixture, HeaderClickSortsByItsColumnAndAgainReverses) {
    int sorts = 0;
    view.onSort = [&sorts] { ++sorts; };
    view.columns[0].key = 10;
    view.columns[1].key = 11;
    view.columns[1].descendingFirst = true;
    // Column 2 has no key: not sortable.
    struct Step {
        int x;
        int key;
        bool descending;
        int sorts;
    } steps[] = {
        {30, 10, false, 1},  {30, 10, true, 2},  {200, 11, true, 3},
        {200, 11, false, 4}, {400, 11, false, 4}, {800, 11, false, 4},  // no key; right of the columns
    };
    for (const Step& step : steps) {
        EXPECT_TRUE(view.mousePress(step.x, 310, 1));
        EXPECT_EQ(view.sortKey, step.key) << step.x;
        EXPECT_EQ(view.sortDescending, step.descending) << step.x;
        EXPECT_EQ(sorts, step.sorts) << step.x;
    }
    EXPECT_EQ(view.selectedRow, 0);
    EXPECT_EQ(selects, 0);
}

TEST_F(TableFixture, FilterIsTypedAndEscapeClearsIt) {
    int changes = 0;
    view.onFilter = [&changes] { ++changes; };
    fillRows(30);
    EXPECT_FALSE(view.keyPress('n'));  // the table does not have the keyboard
    view.focused = true;
    EXPECT_FALSE(view.keyPress('q'));  // q quits; it starts no filter
    EXPECT_FALSE(view.keyPress(KeyEscape));  // nothing to clear: it quits
    EXPECT_TRUE(view.keyPress('n'));
    for (unsigned long k : {'g', 'i', 'q', ' ', 'X'}) EXPECT_TRUE(view.keyPress(k));
    EXPECT_EQ(view.filterText, "ngiq X");
    EXPECT_TRUE(view.keyPress(KeyBackSpace));
    EXPECT_EQ(view.filterText, "ngiq ");
    EXPECT_TRUE(view.filterEditing);
    EXPECT_EQ(visibleRowCount(view), 10);  // the filter's line takes a row
    EXPECT_TRUE(view.keyPress(KeyDown));   // moving keys still move
    EXPECT_EQ(view.selectedRow, 1);
    EXPECT_TRUE(view.keyPress(KeyReturn));  // typing ends, the filter stays
    EXPECT_FALSE(view.filterEditing);
    EXPECT_EQ(view.filterText, "ngiq ");
    EXPECT_EQ(changes, 7);
    EXPECT_TRUE(view.keyPress(KeyEscape));
    EXPECT_EQ(view.filterText, "");
    EXPECT_FALSE(view.filterShown());
    EXPECT_EQ(visibleRowCount(view), 11);
    EXPECT_EQ(changes, 8);
    // '/' opens the filter without a character; Escape while typing clears.
    EXPECT_TRUE(view.keyPress(KeySlash));
    EXPECT_TRUE(view.filterShown());
    EXPECT_TRUE(view.keyPress('q'));
    EXPECT_EQ(view.filterText, "q");
    EXPECT_TRUE(view.keyPress(KeyEscape));
    EXPECT_FALSE(view.filterShown());
    EXPECT_EQ(changes, 10);
    // No more than 64 bytes are kept.
    EXPECT_TRUE(view.keyPress(KeySlash));
    for (int i = 0; i < 80; ++i) view.keyPress('a');
    EXPECT_EQ(view.filterText.size(), 64u);
}

TEST_F(TableFixture, TheFilterLineIsNoRow) {
    fillRows(30);
    view.filterText = "row";
    // Row 10 would be at 322 + 180; that is the filter's line now.
    EXPECT_EQ(rowAtPoint(view, 100, 322 + 9 * 18 + 5), 9);
    EXPECT_EQ(rowAtPoint(view, 100, 322 + 10 * 18 + 5), -1);
}

TEST_F(TableFixture, EnsureSelectedVisible) {
    struct Case {
        int mode, height, selected, top, expectedTop;
    } cases[] = {
        {Report, 230, 20, 0, 10},
        {Report, 230, 10, 0, 0},
        {Report, 230, 3, 5, 3},
        // Grown with the last row chosen: the rows above come back.
        {Report, 230, 29, 24, 19},
        {Report, 500, 29, 19, 4},
        {Report, 1000, 29, 19, 0},
        {Report, 24, 4, 0, 5},    // no whole row fits: the view shows none
        {SmallRows, 230, 20, 0, 10},
        {LargeRows, 230, 20, 0, 14},
        {IconGrid, 230, 20, 0, 0},
        {IconGrid, 230, 3, 5, 5},
    };
    fillRows(30);
    for (const Case& c : cases) {
        view.viewMode = c.mode;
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
