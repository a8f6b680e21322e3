// The picture must not drift: a hundred more full redraws (one per pointer
// motion) leave every pixel as the first frames drew it, with the rounded
// look and without.
#include <gtest/gtest.h>

#include "tests/e2e/app_session.h"

using namespace std::chrono_literals;
using e2e::AppSession;
using e2e::Rect;
using e2e::rgb;
using testsupport::RgbImage;

namespace {

struct StabilityCase {
    const char* name;
    std::vector<std::string> args;
};

void PrintTo(const StabilityCase& c, std::ostream* os) { *os << c.name; }

class StabilityTest : public ::testing::TestWithParam<StabilityCase> {};

TEST_P(StabilityTest, HundredRedrawsLeaveThePictureUnchanged) {
    AppSession app;
    ASSERT_TRUE(app.start(GetParam().args)) << app.diagnostics();
    size_t from = app.mark();
    ASSERT_TRUE(app.click(390, 562));
    ASSERT_TRUE(app.waitForOutput("selftest:", from, 5s));
    // Below the buttons, right of them: outside the chart's plot, so the
    // crosshair never shows.
    ASSERT_TRUE(app.moveTo(700, 560));
    RgbImage first = app.settledImage();

    // Paint into the chart from here: only a redraw removes it, so its
    // disappearance shows that the motions below did redraw.
    const Rect mark{600, 150, 30, 20};
    app.scribble(mark, rgb(1, 2, 3));

    std::vector<std::string> motions;
    for (int i = 0; i < 100; ++i) {
        int x = i < 50 ? 701 + i : 750 - (i - 50);
        motions.insert(motions.end(), {"mousemove", "--window", std::to_string(app.window()),
                                       std::to_string(x), "560"});
    }
    ASSERT_TRUE(app.xdo(motions));
    app.collectFor(300ms);
    RgbImage later = app.settledImage(8s);
    ASSERT_EQ(e2e::countColour(later, mark, rgb(1, 2, 3)), 0u) << "the motions did not redraw";

    e2e::ImageDiff diff = e2e::compareImages(first, later);
    EXPECT_EQ(diff.count, 0u) << e2e::describe(diff);
    EXPECT_EQ(app.close(), 0);
}

// Redrawn while another window covers part of the soft boxes' shadows, then
// uncovered and redrawn again: the picture must come back as it was, however
// the uncovered area was repainted.
class CoveredRedrawTest : public ::testing::TestWithParam<const char*> {};

TEST_P(CoveredRedrawTest, RedrawUnderACoveringWindowLeavesNoTrace) {
    AppSession app;
    ASSERT_TRUE(app.start({"--theme", "nord", "--render-mode", GetParam()})) << app.diagnostics();
    size_t from = app.mark();
    ASSERT_TRUE(app.click(390, 562));
    ASSERT_TRUE(app.waitForOutput("selftest:", from, 5s));
    ASSERT_TRUE(app.moveTo(700, 560));
    RgbImage first = app.settledImage();

    // Over the lower half of the Refresh and Stop buttons and their shadows,
    // and the bottom edge of the chart with its shadow.
    Window cover = app.cover({5, 562, 300, 40});
    Window cover2 = app.cover({300, 280, 200, 30});
    ASSERT_TRUE(app.moveTo(710, 560));  // a redraw while covered
    app.waitForIdle();
    app.uncover(cover);
    app.uncover(cover2);
    app.waitForIdle();
    ASSERT_TRUE(app.moveTo(720, 560));  // and one after
    RgbImage later = app.settledImage();

    e2e::ImageDiff diff = e2e::compareImages(first, later);
    EXPECT_EQ(diff.count, 0u) << e2e::describe(diff);
    EXPECT_EQ(app.close(), 0);
}

INSTANTIATE_TEST_SUITE_P(Modes, CoveredRedrawTest, ::testing::Values("immediate", "dirty", "retained"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             return std::string(info.param);
                         });

INSTANTIATE_TEST_SUITE_P(Looks, StabilityTest,
                         ::testing::Values(StabilityCase{"no_theme", {}},
                                           StabilityCase{"nord", {"--theme", "nord"}}),
                         [](const ::testing::TestParamInfo<StabilityCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
