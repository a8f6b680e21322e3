// The window's layout from its size: the original boxes at the default size,
// every button inside the window at the smallest, and the extra space of a
// large window going to the chart and the table.
#include <gtest/gtest.h>

#include "app/layout.h"

namespace {

bool inside(const LayoutBox& b, int width, int height) {
    return b.x >= 0 && b.y >= 0 && b.width > 0 && b.height > 0 && b.x + b.width <= width &&
           b.y + b.height <= height;
}

// Report rows that fit a table box: header 20, rows 18, as the table draws them.
int tableRows(const LayoutBox& table) { return (table.height - 20 - 4) / 18; }

TEST(WindowLayout, TheDefaultSizeKeepsTheOriginalBoxes) {
    WindowLayout l = computeLayout(960, 680);
    auto same = [](const LayoutBox& b, LayoutBox want) {
        return b.x == want.x && b.y == want.y && b.width == want.width && b.height == want.height;
    };
    EXPECT_TRUE(same(l.title, {20, 12, 920, 26}));
    EXPECT_TRUE(same(l.status, {20, 40, 920, 26}));
    EXPECT_TRUE(same(l.chart, {20, 70, 920, 220}));
    EXPECT_TRUE(same(l.table, {20, 300, 920, 230}));
    EXPECT_TRUE(same(l.refresh, {20, 545, 120, 34}));
    EXPECT_TRUE(same(l.stop, {160, 545, 120, 34}));
    EXPECT_TRUE(same(l.example, {300, 545, 180, 34}));
    EXPECT_TRUE(same(l.summary, {20, 600, 920, 28}));
    EXPECT_TRUE(same(l.details, {20, 630, 920, 30}));  // two lines of the font
    EXPECT_EQ(tableRows(l.table), 11);
}

TEST(WindowLayout, EveryBoxInsideAndMoreRowsWhenLarger) {
    struct Case {
        int width, height;
    } cases[] = {{640, 480}, {641, 481}, {800, 600}, {960, 680}, {1260, 1000}, {1600, 1200},
                 {7680, 4320}};
    int rowsBefore = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        WindowLayout l = computeLayout(c.width, c.height);
        for (const LayoutBox& b : {l.title, l.status, l.chart, l.table, l.refresh, l.stop,
                                   l.example, l.summary, l.details})
            EXPECT_TRUE(inside(b, c.width, c.height)) << b.x << "," << b.y << " " << b.width << "x" << b.height;
        // In order from top to bottom, none over another.
        EXPECT_LE(l.chart.y + l.chart.height, l.table.y);
        EXPECT_LE(l.table.y + l.table.height, l.refresh.y);
        EXPECT_LE(l.refresh.y + l.refresh.height, l.summary.y);
        EXPECT_LE(l.summary.y + l.summary.height, l.details.y);
        EXPECT_LE(l.refresh.x + l.refresh.width, l.stop.x);
        EXPECT_LE(l.stop.x + l.stop.width, l.example.x);
        EXPECT_GE(tableRows(l.table), 5);
        EXPECT_GE(tableRows(l.table), rowsBefore);
        rowsBefore = tableRows(l.table);
    }
    EXPECT_GT(tableRows(computeLayout(1600, 1200).table), tableRows(computeLayout(960, 680).table));
    EXPECT_GT(computeLayout(1600, 1200).chart.height, 220);
}

}  // namespace
