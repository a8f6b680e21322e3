// Table drawing against the test server: header panels, the selected report
// row with its grid line, a shortened cell, the other modes' selection and
// the disabled text colour.
#include <cmath>
#include <string>

#include "tests/widgets/draw_fixture.h"
#include "widgets/list_view.h"

namespace {

class TableDraw : public DrawTest {
protected:
    ListView view{nullptr, 0, 0, nullptr, table, 20, 300, 920, 230};
    void SetUp() override {
        DrawTest::SetUp();
        if (IsSkipped()) return;
        view = ListView(w.display, w.screen, w.window, w.gc, table, 20, 300, 920, 230);
    }
    void redraw() {
        XClearWindow(w.display, w.window);
        view.draw();
    }
};

TEST_P(TableDraw, ReportHeaderSelectionAndGrid) {
    redraw();
    WindowPixels px(w);
    ASSERT_TRUE(px.ok());
    const Style& st = defaultStyle();
    // First header cell spans (22, 301)-(152, 320).
    Colour face = st.colour[RoleFace];
    EXPECT_EQ(px.at(140, 304), themed() ? softRow(face, 3, 19) : face);
    if (!themed()) {
        EXPECT_EQ(px.at(100, 301), st.colour[RoleBorder]);
    }
    EXPECT_GT(px.count(st.colour[RoleText], 22, 302, 60, 320), 5);  // "Name"
    // Right of the last column the header band is plain background.
    EXPECT_EQ(px.at(600, 310), view.backgroundColour);
    // Row 0 (selected) spans y 322..339; its grid line is at y 340.
    EXPECT_EQ(px.at(600, 330), view.selectionColour);
    EXPECT_EQ(px.at(937, 322), view.selectionColour);
    EXPECT_EQ(px.at(600, 340), view.gridColour);
    EXPECT_EQ(px.at(600, 345), view.backgroundColour);
    EXPECT_EQ(px.at(600, 358), view.gridColour);
    // Widget outline in the border colour.
    EXPECT_EQ(px.at(600, 300), st.colour[RoleBorder]);
    EXPECT_EQ(px.at(939, 400), st.colour[RoleBorder]);
}

TEST_P(TableDraw, LongCellIsDrawnShortenedWithTwoDots) {
    view.columns[0].width = 60;  // limit 52
    const std::string text = "abcdefghijklmnop";
    XFontStruct* font = defaultStyle().font;
    int cw = textWidth(font, "a");
    ASSERT_EQ(textWidth(font, text), 16 * cw);  // monospaced
    int keep = (52 - 2 * cw) / cw;
    std::string expected = text.substr(0, keep) + "..";
    ASSERT_LE(textWidth(font, expected), 52);

    const Colour textColour = defaultStyle().colour[RoleText];
    view.rows[1][0] = text;
    redraw();
    WindowPixels shortened(w);
    view.rows[1][0] = expected;
    redraw();
    WindowPixels reference(w);
    int same = 0, inked = 0;
    for (int y = 340; y < 358; ++y) {
        for (int x = 22; x < 82; ++x) {
            bool a = shortened.at(x, y) == textColour, b = reference.at(x, y) == textColour;
            same += a == b;
            inked += a;
        }
    }
    EXPECT_EQ(same, 60 * 18);
    EXPECT_GT(inked, 20);
    // Nothing of the cell reaches into the next column.
    EXPECT_EQ(shortened.count(textColour, 82 - 3, 340, 82 + 5, 358), 0);
}

// The window's table: COMMAND, RESTARTS and a third column in the space
// right of them, drawn and shortened like the others.
TEST_P(TableDraw, ThirdColumnFillsTheWidthAndShortensItsText) {
    view.columns.clear();
    view.addColumn("COMMAND", 400);
    view.addColumn("RESTARTS", 200);
    view.addColumn("SOURCE", spaceRightOfColumns(view));
    ASSERT_EQ(view.columns[2].width, 316);
    XFontStruct* font = defaultStyle().font;
    const Colour textColour = defaultStyle().colour[RoleText];
    const std::string source = "session-3.scope < bash";
    std::string longSource(120, 'x');
    std::string expected = shortenCell(font, longSource, 316 - 8);
    ASSERT_LT(expected.size(), longSource.size());
    view.rows = {{"sleep", "3", source}, {"worker", "1", longSource}, {"cron", "1"}};
    redraw();
    WindowPixels px(w);
    // Header cell from x 622 to the right inset, its title at 627.
    Colour face = defaultStyle().colour[RoleFace];
    EXPECT_EQ(px.at(900, 304), themed() ? softRow(face, 3, 19) : face);
    EXPECT_GT(px.count(textColour, 627, 302, 627 + textWidth(font, "SOURCE"), 320), 10);
    // The source text of row 0 starts at 627 and ends where its width says.
    int width = textWidth(font, source);
    EXPECT_GT(px.count(textColour, 627, 322, 627 + width, 340), 40);
    EXPECT_EQ(px.count(textColour, 627 + width + 1, 322, 936, 340), 0);
    EXPECT_EQ(px.count(textColour, 618, 322, 626, 340), 0);
    // Row 2 has no third cell: nothing there.
    EXPECT_EQ(px.count(textColour, 622, 358, 936, 376), 0);

    view.rows[1][2] = expected;
    redraw();
    WindowPixels reference(w);
    int same = 0, inked = 0;
    for (int y = 340; y < 358; ++y) {
        for (int x = 622; x < 938; ++x) {
            bool a = px.at(x, y) == textColour, b = reference.at(x, y) == textColour;
            same += a == b;
            inked += a;
        }
    }
    EXPECT_EQ(same, 316 * 18);
    EXPECT_GT(inked, 100);
    // The shortened text stays inside its limit, clear of the right border.
    EXPECT_EQ(px.count(textColour, 627 + 308 + 1, 340, 939, 358), 0);
}

TEST_P(TableDraw, SelectionInTheOtherModes) {
    view.viewMode = SmallRows;
    redraw();
    {
        WindowPixels px(w);
        EXPECT_EQ(px.at(600, 302), view.selectionColour);
        EXPECT_EQ(px.at(600, 321), view.selectionColour);
        EXPECT_EQ(px.at(600, 322), view.backgroundColour);
    }
    view.viewMode = IconGrid;
    view.selectedRow = 1;
    redraw();
    WindowPixels px(w);
    // Cell 1 is at (102, 304), 74 x 62.
    EXPECT_EQ(px.at(104, 306), view.selectionColour);
    EXPECT_EQ(px.at(175, 365), view.selectionColour);
    EXPECT_EQ(px.at(26, 306), view.backgroundColour);
    EXPECT_GT(px.count(defaultStyle().colour[RoleText], 102, 344, 176, 366), 10);
}

TEST_P(TableDraw, DisabledTextColour) {
    view.enabled = false;
    view.disabledTextColour = Colour{200, 100, 50};
    redraw();
    WindowPixels px(w);
    EXPECT_EQ(px.count(defaultStyle().colour[RoleText], 22, 322, 152, 358), 0);
    EXPECT_GT(px.count(Colour{200, 100, 50}, 22, 322, 152, 358), 20);
}

FS_THEMES_AND_PLAIN(TableDraw);

}  // namespace
