// Label layout and button input rules, without a display.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "toolkit/render_settings.h"
#include "widgets/button.h"
#include "widgets/label.h"

namespace {

using Lines = std::vector<std::string>;

// One caption with its switches and width, and the lines it must break into. The markers are
// resolved even when wrapping is off.
struct LayoutCase {
    const char* caption;
    bool mnemonics;
    bool wordWrap;
    int width;  // 8 px per byte without a font; the inset is 2 on each side
    Lines expected;
};

// With mnemonics on, "&&" becomes one "&" and a single "&" disappears, also at the end of the
// caption. "a&b&&&c" loses the first, turns the next two into one and loses the fourth, which
// leaves "ab&c". With mnemonics off the text is untouched.
TEST(LabelLayout, LinesForCaptionsAndWidths) {
    const LayoutCase cases[] = {
        {"A&&B", true, false, 200, {"A&B"}},
        {"&Refresh", true, false, 200, {"Refresh"}},
        {"Save&", true, false, 200, {"Save"}},
        {"a&b&&&c", true, false, 200, {"ab&c"}},
        {"A&&B", false, false, 200, {"A&&B"}},
        {"", true, false, 200, {""}},
        {"", true, true, 200, {""}},
        {"&", true, false, 200, {""}},
        // "aaa bbb" is 56 px: fits in 56 available, not in 46.
        {"aaa bbb", true, true, 60, {"aaa bbb"}},
        {"aaa bbb", true, true, 50, {"aaa", "bbb"}},
        {"abcdefghij", true, true, 40, {"abcdefghij"}},
        {"ab abcdefghij cd", true, true, 40, {"ab", "abcdefghij", "cd"}},
        {"a b c d", true, true, 28, {"a b", "c d"}},
        // Two spaces make an empty word, which joins the line when it fits...
        {"a  b", true, true, 100, {"a  b"}},
        // ...and otherwise ends it, leaving an empty line that the next word fills.
        {"a  b", true, true, 18, {"a", "b"}},
        // Markers are gone before the width is measured.
        {"&&&&&& x", true, true, 44, {"&&& x"}},
    };
    StyleTable table;
    for (const LayoutCase& c : cases) {
        // The text gets the width minus 4. At 28 that is 24 pixels, exactly the three bytes of "a
        // b", so a line that just fits is not broken. A single word that is too wide stays whole
        // on its own line.
        Label label(nullptr, 0, 0, nullptr, table, 0, 0, c.width, 20);
        label.caption = c.caption;
        label.mnemonics = c.mnemonics;
        label.wordWrap = c.wordWrap;
        EXPECT_EQ(label.layoutLines(Style{}), c.expected)
            << "caption '" << c.caption << "' width " << c.width;
    }
}

TEST(LabelConstruction, DefaultsWithoutTheme) {
    StyleTable table;
    Label label(nullptr, 0, 0, nullptr, table, 20, 12, 920, 26);
    EXPECT_EQ(label.className, "GtkLabel");
    EXPECT_EQ(label.caption, "Label");
    // The far edges are start plus size, 20 + 920 and 12 + 26.
    EXPECT_EQ(label.x1, 940);
    EXPECT_EQ(label.y1, 38);
    // The label keeps a pointer to the table, so the table has to outlive it.
    EXPECT_EQ(label.styleTable, &table);
    EXPECT_EQ(label.disabledTextColour, (Colour{140, 140, 140}));
    EXPECT_EQ(label.selectionColour, (Colour{160, 190, 230}));
    // A start of -1 stands for no selection.
    EXPECT_EQ(label.selectionStart, -1);
    EXPECT_TRUE(label.mnemonics);
    EXPECT_FALSE(label.focused);
}

struct ButtonFixture : ::testing::Test {
    StyleTable table;
    Button button{nullptr, 0, 0, nullptr, table, 20, 545, 120, 34};
    int clicks = 0;
    void SetUp() override {
        resetRenderSettings();
        button.onClick = [this] { ++clicks; };
    }
    // One test turns rounding on in the shared settings; without this it would stay on for
    // whatever test runs next.
    void TearDown() override { resetRenderSettings(); }
};

// Both far edges belong to the box: x 140 and y 579 are taken, 141 and 580 are not.
TEST_F(ButtonFixture, PressTakenOnlyByVisibleEnabledButtonOneOnTheBox) {
    struct Case {
        int x, y;
        unsigned button;
        bool visible, enabled, taken;
    } cases[] = {
        {80, 560, 1, true, true, true},   {20, 545, 1, true, true, true},
        {140, 579, 1, true, true, true},  {141, 560, 1, true, true, false},
        {80, 580, 1, true, true, false},  {80, 560, 3, true, true, false},
        {80, 560, 2, true, true, false},  {80, 560, 1, false, true, false},
        {80, 560, 1, true, false, false},
    };
    for (const Case& c : cases) {
        // Cleared for each case, since a press that is not taken leaves the flags as they were and
        // would show the previous case's result.
        button.pressed = button.focused = false;
        button.visible = c.visible;
        button.enabled = c.enabled;
        EXPECT_EQ(button.pressAt(c.x, c.y, c.button), c.taken) << c.x << "," << c.y;
        EXPECT_EQ(button.pressed, c.taken);
        EXPECT_EQ(button.focused, c.taken);
    }
    // Pressing alone does not activate; that waits for the release.
    EXPECT_EQ(clicks, 0);
}

TEST_F(ButtonFixture, CornerPixelOutsideTheRoundedShapeOnlyWhileRounded) {
    EXPECT_TRUE(button.hit(20, 545));
    // The hit test reads the shared setting at the time of the call, so an existing button changes
    // shape at once. Only the corner is lost; the edge's middle still hits.
    toolkitStyle().enabled = true;
    EXPECT_FALSE(button.hit(20, 545));
    EXPECT_FALSE(button.pressAt(20, 545, 1));
    EXPECT_TRUE(button.hit(80, 545));  // middle of the top edge
    EXPECT_TRUE(button.hit(28, 553));
}

TEST_F(ButtonFixture, ReleaseActivatesOnlyOnTheShape) {
    ASSERT_TRUE(button.pressAt(80, 560, 1));
    EXPECT_FALSE(button.releaseAt(80, 560, 3));  // other buttons leave it pressed
    EXPECT_TRUE(button.pressed);
    // A release outside is still taken and ends the press, but it does not count as a click. That
    // lets a user back out by moving away.
    EXPECT_TRUE(button.releaseAt(500, 500, 1));
    EXPECT_FALSE(button.pressed);
    EXPECT_EQ(clicks, 0);
    EXPECT_FALSE(button.releaseAt(80, 560, 1));  // no longer pressed
    EXPECT_EQ(clicks, 0);

    ASSERT_TRUE(button.pressAt(80, 560, 1));
    EXPECT_TRUE(button.releaseAt(81, 561, 1));
    EXPECT_EQ(clicks, 1);

    ASSERT_TRUE(button.pressAt(80, 560, 1));
    button.visible = false;  // hidden while pressed: cleared, not activated
    EXPECT_TRUE(button.releaseAt(80, 560, 1));
    EXPECT_FALSE(button.pressed);
    EXPECT_EQ(clicks, 1);
}

TEST_F(ButtonFixture, ActivateRecordsOnlyNonZeroCommands) {
    // With commandId 0 the callback runs but nothing is recorded.
    button.activate();
    EXPECT_FALSE(button.activated);
    EXPECT_EQ(clicks, 1);
    button.commandId = 7;
    button.activate();
    EXPECT_TRUE(button.activated);
    EXPECT_EQ(button.activatedId, 7);
    EXPECT_EQ(clicks, 2);
    button.onClick = nullptr;
    button.commandId = 9;
    button.activate();  // no callback: only the record changes
    EXPECT_EQ(button.activatedId, 9);
}

TEST_F(ButtonFixture, ReturnAndSpaceOnlyWhileFocusedAndEnabled) {
    EXPECT_FALSE(button.keyPress(KeySpace));
    button.focused = true;
    EXPECT_TRUE(button.keyPress(KeySpace));
    EXPECT_TRUE(button.keyPress(KeyReturn));
    EXPECT_FALSE(button.keyPress('a'));
    EXPECT_FALSE(button.keyPress(0xFF8D));  // keypad Enter
    EXPECT_EQ(clicks, 2);
    button.visible = false;  // keys do not look at visibility
    EXPECT_TRUE(button.keyPress(KeyReturn));
    button.enabled = false;
    EXPECT_FALSE(button.keyPress(KeyReturn));
    // Two keys while visible and Return while hidden make three; the keys that were not taken add
    // nothing.
    EXPECT_EQ(clicks, 3);
}

}  // namespace
