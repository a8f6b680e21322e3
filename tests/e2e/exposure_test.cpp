// How each render mode answers exposures, seen from outside: the content
// after a covering window goes away, what a copy repaints and what it leaves
// (paint from another client marks what is not repainted), and the copy
// kept while the window is unmapped.
#include <gtest/gtest.h>


#include "tests/e2e/app_session.h"

using namespace std::chrono_literals;
using e2e::AppSession;
using e2e::Rect;
using e2e::rgb;
using testsupport::RgbImage;

namespace {

constexpr uint32_t Scribble = rgb(1, 2, 3);
constexpr uint32_t TextColour = rgb(20, 20, 20);

struct ModeCase {
    const char* mode;
    const char* theme;  // nullptr: none
};

void PrintTo(const ModeCase& c, std::ostream* os) {
    *os << c.mode << (c.theme ? std::string(" with ") + c.theme : std::string(" without a theme"));
}

std::string caseName(const ::testing::TestParamInfo<ModeCase>& info) {
    return std::string(info.param.mode) + (info.param.theme ? std::string("_") + info.param.theme : "");
}

std::vector<std::string> argsFor(const ModeCase& c) {
    std::vector<std::string> args{"--render-mode", c.mode};
    if (c.theme) args.insert(args.end(), {"--theme", c.theme});
    return args;
}

// Shows the example run (no more ticks afterwards) with the pointer parked
// outside the window, and returns the settled picture.
RgbImage staticPicture(AppSession& app) {
    size_t from = app.mark();
    EXPECT_TRUE(app.click(390, 562));
    EXPECT_TRUE(app.waitForOutput("selftest:", from, 5s)) << app.outputSince(from);
    EXPECT_TRUE(app.xdo({"mousemove", "1500", "900"}));
    return app.settledImage();
}

void sendExpose(AppSession& app, Rect area) {
    XEvent ev{};
    ev.xexpose.type = Expose;
    ev.xexpose.window = app.window();
    ev.xexpose.x = area.x;
    ev.xexpose.y = area.y;
    ev.xexpose.width = area.width;
    ev.xexpose.height = area.height;
    XSendEvent(app.display(), app.window(), False, ExposureMask, &ev);
    XSync(app.display(), False);
}

/* A covering window goes away: the window looks as before, in every mode */

class CoverTest : public ::testing::TestWithParam<ModeCase> {};

TEST_P(CoverTest, UncoveredAreaIsRestoredExactly) {
    AppSession app;
    ASSERT_TRUE(app.start(argsFor(GetParam()))) << app.diagnostics();
    RgbImage before = staticPicture(app);
    // Over parts of the chart, the table and two buttons.
    app.coverAndUncover({250, 200, 300, 400});
    RgbImage after = app.settledImage();
    e2e::ImageDiff diff = e2e::compareImages(before, after);
    EXPECT_EQ(diff.count, 0u) << e2e::describe(diff);
    // Once more: a second exposure is served like the first.
    app.coverAndUncover({100, 50, 200, 150});
    after = app.settledImage();
    diff = e2e::compareImages(before, after);
    EXPECT_EQ(diff.count, 0u) << e2e::describe(diff);
    EXPECT_EQ(app.close(), 0);
}

INSTANTIATE_TEST_SUITE_P(Modes, CoverTest,
                         ::testing::Values(ModeCase{"immediate", nullptr}, ModeCase{"dirty", nullptr},
                                           ModeCase{"retained", nullptr}, ModeCase{"immediate", "nord"},
                                           ModeCase{"dirty", "nord"}, ModeCase{"retained", "nord"}),
                         caseName);

/* What an exposure repaints: paint from this client marks what is left */

struct RepaintCase {
    const char* mode;
    bool insideClipRepainted;   // the scribble inside the exposed rectangle
    bool outsideClipRepainted;  // the scribble elsewhere
};

void PrintTo(const RepaintCase& c, std::ostream* os) { *os << c.mode; }

class RepaintTest : public ::testing::TestWithParam<RepaintCase> {};

TEST_P(RepaintTest, ExposedRectangleDecidesWhatIsRepainted) {
    const RepaintCase& c = GetParam();
    AppSession app;
    ASSERT_TRUE(app.start({"--render-mode", c.mode})) << app.diagnostics();
    RgbImage before = staticPicture(app);
    // In the summary strip, inside (900, 600)-(960, 680); and in the chart's plot.
    const Rect inside{910, 610, 25, 12}, outside{600, 150, 40, 20};
    app.scribble(inside, Scribble);
    app.scribble(outside, Scribble);
    ASSERT_EQ(e2e::countColour(app.image(), inside, Scribble), 300u);

    // An exposure reaching past the window's right and bottom edges.
    sendExpose(app, {900, 600, 200, 200});
    app.collectFor(400ms);
    RgbImage after = app.settledImage();
    EXPECT_EQ(e2e::countColour(after, inside, Scribble), c.insideClipRepainted ? 0u : 300u);
    EXPECT_EQ(e2e::countColour(after, outside, Scribble), c.outsideClipRepainted ? 0u : 800u);
    // Apart from what was left on purpose, the picture is the one before.
    e2e::ImageDiff diff = e2e::compareImages(before, after);
    size_t left = (c.insideClipRepainted ? 0 : 300) + (c.outsideClipRepainted ? 0 : 800);
    EXPECT_EQ(diff.count, left) << e2e::describe(diff);

    // An exposure of width 0 repaints everything there is to repaint.
    sendExpose(app, {0, 0, 0, 0});
    app.collectFor(400ms);
    after = app.settledImage();
    diff = e2e::compareImages(before, after);
    EXPECT_EQ(diff.count, 0u) << e2e::describe(diff);
    EXPECT_EQ(app.close(), 0);
}

// Immediate redraws every widget (the summary strip is cleared, the chart
// painted over); Dirty copies only the exposed rectangle, clipped to the
// window; Retained copies the whole window.
INSTANTIATE_TEST_SUITE_P(Modes, RepaintTest,
                         ::testing::Values(RepaintCase{"immediate", true, true},
                                           RepaintCase{"dirty", true, false},
                                           RepaintCase{"retained", true, true}),
                         [](const ::testing::TestParamInfo<RepaintCase>& info) {
                             return std::string(info.param.mode);
                         });

/* Unmapped while ticks go on: a copy shows the last frame it saw */

class UnmappedTest : public ::testing::TestWithParam<const char*> {};

TEST_P(UnmappedTest, MappingAgainShowsTheCopyOrANewFrame) {
    const std::string mode = GetParam();
    AppSession app;
    ASSERT_TRUE(app.start({"--render-mode", mode})) << app.diagnostics();
    ASSERT_TRUE(app.xdo({"mousemove", "1500", "900"}));
    ASSERT_TRUE(app.waitForOutput("snapshot 1:", 0, 5s));

    // The status strip as last drawn while mapped; retried when a tick
    // falls between the read-back and the unmapping. The window is settled
    // before the count: settling takes most of a tick's interval, and more
    // under load, so counted across it nearly every attempt met a tick.
    RgbImage shown;
    for (int attempt = 0;; ++attempt) {
        ASSERT_LT(attempt, 5) << "no quiet moment between ticks";
        app.settledImage();
        size_t snapshots = app.count("snapshot ");
        shown = app.image();
        bool current = e2e::findText(shown, e2e::StatusBox, e2e::lastLiveStatus(app.child().out()), TextColour);
        XUnmapWindow(app.display(), app.window());
        XSync(app.display(), False);
        app.collectFor(30ms);
        if (current && app.count("snapshot ") == snapshots) break;
        XMapWindow(app.display(), app.window());
        XSync(app.display(), False);
        app.collectFor(300ms);
    }
    size_t from = app.mark();
    ASSERT_TRUE(app.waitForOutput("snapshot ", from, 3s));
    ASSERT_TRUE(app.waitForOutput("snapshot ", app.mark(), 3s));
    const std::string latest = e2e::lastLiveStatus(app.child().out());
    XMapWindow(app.display(), app.window());
    XSync(app.display(), False);

    const std::vector<uint32_t> oldStrip = e2e::crop(shown, e2e::StatusBox).pixels;
    if (mode == "immediate") {
        // Nothing kept: the exposure draws the current state at once.
        RgbImage img;
        EXPECT_TRUE(app.waitForImage(
            [&](const RgbImage& i) { return e2e::findText(i, e2e::StatusBox, latest, TextColour); },
            800ms, &img))
            << "expected " << latest;
    } else {
        // The copy from before the unmapping, until the next redraw.
        app.collectFor(300ms);
        RgbImage img = app.image();
        EXPECT_EQ(e2e::crop(img, e2e::StatusBox).pixels, oldStrip)
            << "expected the old status, got " << (e2e::findText(img, e2e::StatusBox, latest, TextColour) ? "the latest" : "something else");
        EXPECT_TRUE(app.waitForImage(
            [&](const RgbImage& i) { return e2e::crop(i, e2e::StatusBox).pixels != oldStrip; }, 3s))
            << "the next tick did not redraw";
    }
    EXPECT_EQ(app.close(), 0);
}

INSTANTIATE_TEST_SUITE_P(Modes, UnmappedTest, ::testing::Values("immediate", "dirty", "retained"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             return std::string(info.param);
                         });

}  // namespace
