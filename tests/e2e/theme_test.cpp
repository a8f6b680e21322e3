// Theme colours as the window shows them after the example run: window and
// table backgrounds, the selection, text, button faces, chart grid and axes.
#include <gtest/gtest.h>

#include <cmath>

#include "tests/e2e/app_session.h"

using namespace std::chrono_literals;
using e2e::AppSession;
using e2e::rgb;
using testsupport::RgbImage;

namespace {

struct ThemeCase {
    const char* name;
    std::vector<std::string> args;
    uint32_t windowBackground;
    uint32_t tableBackground;
    uint32_t selection;
    uint32_t text;
    uint32_t buttonFace;  // the style face; with a theme the soft gradient spans it
    uint32_t grid;
    uint32_t axis;
    bool rounded;
};

void PrintTo(const ThemeCase& c, std::ostream* os) { *os << c.name; }

int component(uint32_t pixel, int shift) { return static_cast<int>((pixel >> shift) & 255); }

// Inside the gradient of a soft box with this face: from 5 % darker to 7 %
// lighter, per component.
bool withinFaceGradient(uint32_t pixel, uint32_t face) {
    for (int shift : {16, 8, 0}) {
        double f = component(face, shift);
        double lo = std::floor(f * 0.95) - 1, hi = std::ceil(f + (255 - f) * 0.07) + 1;
        int c = component(pixel, shift);
        if (c < lo || c > hi) return false;
    }
    return true;
}

class ThemeTest : public ::testing::TestWithParam<ThemeCase> {};

TEST_P(ThemeTest, WidgetsUseTheThemeOrTheBuiltInColours) {
    const ThemeCase& c = GetParam();
    AppSession app;
    ASSERT_TRUE(app.start(c.args)) << app.diagnostics();
    size_t from = app.mark();
    ASSERT_TRUE(app.click(390, 562));
    ASSERT_TRUE(app.waitForOutput("selftest:", from, 5s));
    ASSERT_TRUE(app.xdo({"mousemove", "1500", "900"}));
    RgbImage img;
    ASSERT_TRUE(app.waitForImage([&](const RgbImage& i) { return i.at(700, 330) == c.selection; }, 3s,
                                 &img))
        << "selection at the first row: " << e2e::hex(img.at(700, 330));
    img = app.settledImage();

    EXPECT_EQ(e2e::hex(img.at(5, 5)), e2e::hex(c.windowBackground)) << "window background";
    EXPECT_EQ(e2e::hex(img.at(950, 670)), e2e::hex(c.windowBackground)) << "window background";
    EXPECT_EQ(e2e::hex(img.at(700, 450)), e2e::hex(c.tableBackground)) << "table background";
    EXPECT_EQ(e2e::hex(img.at(700, 348)), e2e::hex(c.tableBackground)) << "second row";
    EXPECT_EQ(e2e::hex(img.at(700, 330)), e2e::hex(c.selection)) << "selected row";

    // Text in the style's text colour: labels and table cells.
    EXPECT_TRUE(e2e::findText(img, e2e::TitleBox,
                              "flapscan -- detect processes that restart frequently", c.text));
    EXPECT_TRUE(e2e::findText(img, e2e::StatusBox, "flapscan (mock data)", c.text));
    EXPECT_TRUE(e2e::findText(img, e2e::tableRow(0), "myapp", c.text));
    EXPECT_TRUE(e2e::findText(img, e2e::tableRow(1), "nginx", c.text));

    // A button's face, left of its caption.
    uint32_t face = img.at(35, 562);
    if (c.rounded) {
        EXPECT_TRUE(withinFaceGradient(face, c.buttonFace)) << e2e::hex(face);
    } else {
        EXPECT_EQ(e2e::hex(face), e2e::hex(c.buttonFace));
    }

    // Chart: grid lines in the plot, the plot frame in the axis colour.
    EXPECT_GT(e2e::countColour(img, e2e::PlotBody, c.grid), 500u) << "grid " << e2e::hex(c.grid);
    // The plot's top edge, left of the legend column.
    EXPECT_GT(e2e::countColour(img, {76, 76, 676, 1}, c.axis), 640u) << "axis " << e2e::hex(c.axis);
    EXPECT_EQ(app.close(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Themes, ThemeTest,
    ::testing::Values(
        ThemeCase{"none", {}, rgb(255, 255, 255), rgb(255, 255, 255), rgb(180, 205, 240),
                  rgb(20, 20, 20), rgb(225, 225, 225), rgb(225, 225, 225), rgb(150, 150, 150), false},
        ThemeCase{"github_light", {"--theme", "github-light"}, 0xffffff, 0xf6f8fa, 0xddf4ff, 0x1f2328,
                  0xf6f8fa, 0xd0d7de, 0x59636e, true},
        ThemeCase{"nord", {"--theme", "nord"}, 0x2e3440, 0x3b4252, 0x434c5e, 0xeceff4, 0x3b4252,
                  0x4c566a, 0xd8dee9, true}),
    [](const ::testing::TestParamInfo<ThemeCase>& info) { return std::string(info.param.name); });

}  // namespace
