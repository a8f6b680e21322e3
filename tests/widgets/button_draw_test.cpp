// Button drawing against the test server: face idle and pressed, the hover
// and focus outlines, and the disabled caption colour.
#include <cmath>

#include "tests/widgets/draw_fixture.h"
#include "widgets/button.h"

namespace {

// Draws one button at a fixed spot in the shared test window and checks single pixels and colour
// counts read back from it. SetUp builds the real button once the base fixture has a display and
// styles. Each test then sets state, calls redraw and takes a new WindowPixels, since a snapshot
// doesn't follow later drawing. Expected face colours go through faceAt, so the same checks hold
// with and without a theme.
class ButtonDraw : public DrawTest {
protected:
    Button button{nullptr, 0, 0, nullptr, table, 20, 545, 120, 34};
    void SetUp() override {
        DrawTest::SetUp();
        // A skip in the base SetUp returns only from that function, so without this check the code
        // below would run with a null display.
        if (IsSkipped()) return;
        button = Button(w.display, w.screen, w.window, w.gc, table, 20, 545, 120, 34);
        button.caption = "Refresh";
    }
    // boxRow counts from the button's top at y = 545, so pixel y = 550 is row 5. With a theme the
    // face is a vertical gradient over the 34 rows; without one it is flat.
    Colour faceAt(Colour face, int boxRow) const {
        return themed() ? softRow(face, boxRow, 34) : face;
    }
    void redraw() {
        // Clearing first keeps pixels of an earlier state out of the counts.
        XClearWindow(w.display, w.window);
        button.draw();
    }
};

TEST_P(ButtonDraw, FaceIdleAndPressed) {
    const Style& st = defaultStyle();
    redraw();
    {
        WindowPixels px(w);
        ASSERT_TRUE(px.ok());
        EXPECT_EQ(px.at(30, 550), faceAt(st.colour[RoleFace], 5));
        EXPECT_EQ(px.at(130, 570), faceAt(st.colour[RoleFace], 25));
        EXPECT_EQ(px.at(80, 548), faceAt(st.colour[RoleFace], 3));  // no focus outline yet
        EXPECT_NE(px.at(80, 546), st.colour[RoleBorder]);           // no hover outline
    }
    ASSERT_TRUE(button.pressAt(80, 560, 1));
    redraw();
    {
        WindowPixels px(w);
        EXPECT_EQ(px.at(30, 550), faceAt(st.colour[RoleAltFace], 5));
        EXPECT_EQ(px.at(130, 570), faceAt(st.colour[RoleAltFace], 25));
    }
    ASSERT_TRUE(button.releaseAt(80, 560, 1));
    redraw();
    WindowPixels px(w);
    EXPECT_EQ(px.at(30, 550), faceAt(st.colour[RoleFace], 5));
}

TEST_P(ButtonDraw, FocusAndHoverOutlinesNestTwoPixelsApart) {
    const Style& st = defaultStyle();
    button.focused = true;
    button.hovered = true;
    redraw();
    WindowPixels px(w);
    Colour border = st.colour[RoleBorder];
    // Focus outline: (x0 + 3, y0 + 3) with width 114 and height 28.
    EXPECT_EQ(px.at(80, 548), border);
    EXPECT_EQ(px.at(80, 576), border);
    EXPECT_EQ(px.at(23, 560), border);
    EXPECT_EQ(px.at(137, 560), border);
    // Hover outline: (x0 + 1, y0 + 1) with width 118 and height 32.
    EXPECT_EQ(px.at(80, 546), border);
    EXPECT_EQ(px.at(80, 578), border);
    // Row 547 is the gap between the hover line at 546 and the focus line at 548: 547 - 545 = row
    // 2.
    EXPECT_EQ(px.at(80, 547), faceAt(st.colour[RoleFace], 2));
    // The caption lies between them, over the face.
    EXPECT_GT(px.count(st.colour[RoleText], 40, 552, 120, 572), 20);
}

TEST_P(ButtonDraw, DisabledCaptionIsGreyWhateverTheTheme) {
    const Style& st = defaultStyle();
    redraw();
    int enabledText = 0;
    {
        WindowPixels px(w);
        enabledText = px.count(st.colour[RoleText], 40, 552, 120, 572);
        EXPECT_EQ(px.count(Colour{140, 140, 140}, 40, 552, 120, 572), 0);
    }
    EXPECT_GT(enabledText, 20);
    button.enabled = false;
    redraw();
    WindowPixels px(w);
    EXPECT_EQ(px.count(st.colour[RoleText], 40, 552, 120, 572), 0);
    // The same caption covers the same pixels, so equal counts show that all of it changed colour
    // and none was lost.
    EXPECT_EQ(px.count(Colour{140, 140, 140}, 40, 552, 120, 572), enabledText);
}

TEST_P(ButtonDraw, LongCaptionIsShortenedInsideTheBox) {
    button.caption = "Show example data and much more than fits";
    redraw();
    WindowPixels px(w);
    const Style& st = defaultStyle();
    int inset = textInset(st);
    // Nothing of the caption within the insets or outside the box.
    EXPECT_EQ(px.count(st.colour[RoleText], 21, 552, 20 + inset, 572), 0);
    EXPECT_EQ(px.count(st.colour[RoleText], 140 - inset, 552, 139, 572), 0);
    EXPECT_GT(px.count(st.colour[RoleText], 20 + inset, 552, 140 - inset, 572), 40);
}

FS_THEMES_AND_PLAIN(ButtonDraw);

}  // namespace
