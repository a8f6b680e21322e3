// Label drawing against the test server: the selection highlight, the
// disabled colour and the stop before a line that would end below the label.
#include <string>

#include "tests/widgets/draw_fixture.h"
#include "widgets/label.h"

namespace {

class LabelDraw : public DrawTest {
protected:
    // Starts without a display, because the connection is only there once the base SetUp has run.
    // The real label is then assigned over this one.
    Label label{nullptr, 0, 0, nullptr, table, 20, 40, 920, 26};
    void SetUp() override {
        DrawTest::SetUp();
        // A skip in the base SetUp only leaves that function, so without this check the label
        // would be built on a connection that is not there.
        if (IsSkipped()) return;
        label = Label(w.display, w.screen, w.window, w.gc, table, 20, 40, 920, 26);
    }
    void redraw() {
        // Clearing first keeps ink from an earlier draw out of the pixel counts.
        XClearWindow(w.display, w.window);
        label.draw();
    }
};

TEST_P(LabelDraw, SelectionHighlightCountsCaptionBytes) {
    XFontStruct* font = defaultStyle().font;
    int lh = fontHeight(font) + 2;
    int top = 40 + (26 - lh) / 2;
    int inset = textInset(defaultStyle());
    // Selection offsets count bytes of the raw caption, with both ampersands, so the highlight's
    // left edge is measured from "&&Hello" and not from the text as drawn.
    label.caption = "&&Hello world";  // drawn "&Hello world"; bytes 7..12 are " world"
    label.selectable = true;
    label.selectionStart = 7;
    label.selectionEnd = 99;  // cut at the end of the caption
    redraw();
    WindowPixels px(w);
    int left = 20 + inset + textWidth(font, "&&Hello");
    int right = left + textWidth(font, " world");
    EXPECT_EQ(px.at(left, top + 1), label.selectionColour);
    EXPECT_EQ(px.at(right - 1, top + 1), label.selectionColour);
    EXPECT_EQ(px.at(left - 1, top + 1), WindowBackground);
    EXPECT_EQ(px.at(right, top + 1), WindowBackground);
    EXPECT_EQ(px.at(left, top), WindowBackground);
    // The band leaves one row of background above and one below, within a line height of font plus
    // 2.
    EXPECT_EQ(px.at(left, top + lh - 2), label.selectionColour);
    EXPECT_EQ(px.at(left, top + lh - 1), WindowBackground);
    EXPECT_GT(px.count(defaultStyle().colour[RoleText], 20, 40, 940, 66), 40);
}

TEST_P(LabelDraw, DisabledColour) {
    label.caption = "starting live watch...";
    label.enabled = false;
    label.disabledTextColour = Colour{200, 100, 50};
    redraw();
    WindowPixels px(w);
    EXPECT_EQ(px.count(defaultStyle().colour[RoleText], 20, 40, 940, 66), 0);
    EXPECT_GT(px.count(Colour{200, 100, 50}, 20, 40, 940, 66), 40);
}

TEST_P(LabelDraw, StopsBeforeALineEndingBelowTheLabel) {
    int lh = fontHeight(defaultStyle().font) + 2;
    label.y1 = label.y0 + 2 * lh + lh / 2;  // room for two and a half lines
    label.x1 = label.x0 + 100;
    label.wordWrap = true;
    label.valign = 0;
    label.caption = "one two three four five six seven eight nine ten";
    // Makes sure there is a third line to leave out; otherwise the last check would prove nothing.
    ASSERT_GE(label.layoutLines(defaultStyle()).size(), 3u);
    redraw();
    WindowPixels px(w);
    Colour text = defaultStyle().colour[RoleText];
    EXPECT_GT(px.count(text, 20, 40, 120, 40 + lh), 10);
    EXPECT_GT(px.count(text, 20, 40 + lh, 120, 40 + 2 * lh), 10);
    // The half line of room left over must stay empty: a line is drawn whole or not at all.
    EXPECT_EQ(px.count(text, 0, 40 + 2 * lh, 400, 40 + 4 * lh), 0);
}

FS_THEMES_AND_PLAIN(LabelDraw);

}  // namespace
