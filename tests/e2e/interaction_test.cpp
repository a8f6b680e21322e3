// The three buttons, the keyboard and pointer rules and the snapshot
// rhythm with and without input, driven from outside through the real
// window and checked on the console and in the window's pixels.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/e2e/app_session.h"

using namespace std::chrono_literals;
using e2e::AppSession;
using e2e::rgb;
using testsupport::RgbImage;

namespace {

// Built-in colours, no theme selected.
constexpr uint32_t TextColour = rgb(20, 20, 20);
constexpr uint32_t SelectionFill = rgb(180, 205, 240);
constexpr uint32_t TableBackground = rgb(255, 255, 255);
constexpr uint32_t FirstSeries = rgb(200, 30, 30);
constexpr uint32_t SecondSeries = rgb(30, 80, 200);
constexpr uint32_t ButtonFace = rgb(225, 225, 225);
constexpr uint32_t PressedFace = rgb(120, 120, 120);

const std::string LiveStart = "flapscan: watching (live, 1.00s apart; Stop to finish)\n";
const std::string ExampleBlock =
    "flapscan: watching 4 snapshots, 0.00s apart\n"
    "snapshot 0: 3 processes\n"
    "snapshot 1: 3 processes\n"
    "snapshot 2: 3 processes\n"
    "snapshot 3: 3 processes\n"
    "COMMAND                  RESTARTS\n"
    "myapp                    2\n"
    "nginx                    1\n"
    "selftest: ok (3 restarts detected in mock snapshots, expected 3)\n";

// Centres of the buttons, and a spot on the window's background.
constexpr int ButtonY = 562;
constexpr int RefreshX = 80, StopX = 220, ExampleX = 390;
constexpr int EmptyX = 700, EmptyY = 650;

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// Numbers of the "snapshot K: N processes" lines; false if another line is there.
bool snapshotNumbers(const std::vector<std::string>& block, std::vector<long>* numbers) {
    for (const std::string& l : block) {
        long k = 0, n = 0;
        if (!e2e::parseSnapshotLine(l, &k, &n)) return false;
        numbers->push_back(k);
    }
    return true;
}

// "%-24s %ld": the command padded to 24 columns (or longer), a space, the count.
bool parseSummaryRow(const std::string& line, long* count) {
    size_t space = line.rfind(' ');
    if (space == std::string::npos || space < 24 || space + 1 == line.size()) return false;
    std::string digits = line.substr(space + 1);
    if (digits.find_first_not_of("0123456789") != std::string::npos) return false;
    *count = std::stol(digits);
    return true;
}

bool consecutiveFromZero(const std::vector<long>& numbers) {
    for (size_t i = 0; i < numbers.size(); ++i) {
        if (numbers[i] != static_cast<long>(i)) return false;
    }
    return true;
}

// One live watch's block from all[i]: its start line, its snapshot lines
// from 0, the summary (or the no-restarts line) and the stop line that names
// as many snapshots and the summary's total; i ends after the stop line.
void expectLiveWatchBlock(const std::vector<std::string>& all, size_t& i, const std::string& out) {
    ASSERT_LT(i, all.size());
    ASSERT_EQ(all[i] + "\n", LiveStart) << out;
    std::vector<long> numbers;
    for (++i; i < all.size() && all[i].rfind("snapshot ", 0) == 0; ++i)
        ASSERT_TRUE(snapshotNumbers({all[i]}, &numbers)) << all[i];
    EXPECT_FALSE(numbers.empty()) << out;
    EXPECT_TRUE(consecutiveFromZero(numbers)) << out;
    ASSERT_LT(i, all.size()) << out;
    long total = 0;
    if (all[i] == "flapscan: no restarts detected.") {
        ++i;
    } else {
        ASSERT_EQ(all[i], "COMMAND                  RESTARTS") << out;
        for (++i; i < all.size() && all[i].rfind("flapscan: ", 0) != 0; ++i) {
            long count = 0;
            ASSERT_TRUE(parseSummaryRow(all[i], &count)) << all[i];
            total += count;
        }
    }
    ASSERT_LT(i, all.size()) << out;
    EXPECT_EQ(all[i], "flapscan: stopped after " + std::to_string(numbers.size()) + " snapshots; " +
                          std::to_string(total) + " restarts detected");
    ++i;
}

class InteractionTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(app.start({})) << app.diagnostics();
    }
    void TearDown() override { EXPECT_EQ(app.close(), 0) << app.diagnostics(); }

    // Clicks a button and waits for text that the click must print.
    void clickAndExpect(int x, const std::string& text) {
        size_t from = app.mark();
        ASSERT_TRUE(app.click(x, ButtonY));
        ASSERT_TRUE(app.waitForOutput(text, from, 5s)) << app.outputSince(from);
    }
    bool rowSelected(const RgbImage& img, int row) {
        return img.at(700, e2e::tableRow(row).y + 8) == SelectionFill;
    }

    AppSession app;
};

TEST_F(InteractionTest, ExampleDataPrintsTheSelfTestAndShowsTheRunInTheWindow) {
    clickAndExpect(ExampleX, "selftest:");
    app.collectFor(200ms);
    const std::string out = app.child().out();

    // The live watch the example ended, with its summary and stop line as
    // after Stop, then the example block.
    size_t i = 0;
    expectLiveWatchBlock(lines(out), i, out);
    size_t example = out.find("flapscan: watching 4 snapshots");
    ASSERT_NE(example, std::string::npos) << out;
    EXPECT_EQ(out.substr(example), ExampleBlock);
    EXPECT_EQ(lines(out.substr(0, example)).size(), i) << out;

    RgbImage img;
    ASSERT_TRUE(app.waitForImage([&](const RgbImage& i) { return rowSelected(i, 0); }, 3s, &img));
    // Both history lines are drawn in the plot, not only in the legend.
    EXPECT_GT(e2e::countColour(img, e2e::PlotBody, FirstSeries), 100u);
    EXPECT_GT(e2e::countColour(img, e2e::PlotBody, SecondSeries), 100u);
    // Ranked rows, the first one selected.
    EXPECT_TRUE(e2e::findText(img, e2e::tableRow(0), "myapp", TextColour));
    EXPECT_TRUE(e2e::findText(img, {242, e2e::tableRow(0).y, 76, 18}, "2", TextColour));
    EXPECT_TRUE(e2e::findText(img, e2e::tableRow(1), "nginx", TextColour));
    EXPECT_TRUE(e2e::findText(img, {242, e2e::tableRow(1).y, 76, 18}, "1", TextColour));
    EXPECT_FALSE(rowSelected(img, 1));
    EXPECT_EQ(img.at(700, e2e::tableRow(1).y + 8), TableBackground);
    EXPECT_EQ(e2e::countColour(img, e2e::tableRow(2), SelectionFill), 0u);
    // Status and summary texts.
    EXPECT_TRUE(e2e::findText(img, e2e::StatusBox, "flapscan (mock data)", TextColour));
    EXPECT_GT(e2e::countColour(img, e2e::SummaryBox, TextColour), 50u);
    EXPECT_TRUE(e2e::findText(img, e2e::SummaryBox,
                              "mock: 4 snapshots; 3 restarts total (myapp 2, nginx 1)", TextColour));

    // The example stopped the live watch: no ticks, and Stop does nothing.
    size_t from = app.mark();
    ASSERT_TRUE(app.click(StopX, ButtonY));
    app.collectFor(1800ms);
    EXPECT_EQ(app.outputSince(from), "");
    img = app.settledImage();
    EXPECT_TRUE(e2e::findText(img, e2e::StatusBox, "flapscan (mock data)", TextColour));
    EXPECT_TRUE(rowSelected(img, 0));

    // Refresh starts again at snapshot 0 and clears the chart and the table.
    from = app.mark();
    ASSERT_TRUE(app.click(RefreshX, ButtonY));
    ASSERT_TRUE(app.waitForOutput(LiveStart + "snapshot 0: ", from, 5s)) << app.outputSince(from);
    EXPECT_TRUE(app.waitForImage(
        [](const RgbImage& i) {
            return e2e::countColour(i, e2e::ChartBox, FirstSeries) == 0 &&
                   e2e::countColour(i, e2e::ChartBox, SecondSeries) == 0 &&
                   e2e::countColour(i, {22, 322, 916, 206}, SelectionFill) == 0;
        },
        3s, &img))
        << "series or selection left: " << e2e::countColour(img, e2e::ChartBox, FirstSeries) << ", "
        << e2e::countColour(img, {22, 322, 916, 206}, SelectionFill);
    EXPECT_FALSE(e2e::findText(img, e2e::tableRow(0), "myapp", TextColour));
}

TEST_F(InteractionTest, StopDuringALiveWatchPrintsTheSummaryAndTheStopLine) {
    ASSERT_TRUE(app.waitForOutput("snapshot 2:", 0, 6s)) << app.child().out();
    clickAndExpect(StopX, "restarts detected\n");
    const std::string out = app.child().out();
    std::vector<std::string> all = lines(out);
    ASSERT_GE(all.size(), 3u);
    ASSERT_EQ(all[0] + "\n", LiveStart);

    // snapshot lines, then the summary, then the stop line.
    size_t i = 1;
    std::vector<long> numbers;
    while (i < all.size() && all[i].rfind("snapshot ", 0) == 0) {
        ASSERT_TRUE(snapshotNumbers({all[i]}, &numbers)) << all[i];
        ++i;
    }
    EXPECT_TRUE(consecutiveFromZero(numbers)) << out;
    ASSERT_LT(i, all.size());
    long total = 0;
    if (all[i] == "flapscan: no restarts detected.") {
        ++i;
    } else {
        ASSERT_EQ(all[i], "COMMAND                  RESTARTS") << out;
        for (++i; i + 1 < all.size(); ++i) {
            long count = 0;
            ASSERT_TRUE(parseSummaryRow(all[i], &count)) << all[i];
            total += count;
        }
    }
    ASSERT_EQ(i + 1, all.size()) << out;
    const std::string stopText = "flapscan: stopped after " + std::to_string(numbers.size()) +
                                 " snapshots; " + std::to_string(total) + " restarts detected";
    EXPECT_EQ(all[i], stopText);

    // Stopped: no more ticks; the labels show the state.
    size_t from = app.mark();
    app.collectFor(1800ms);
    EXPECT_EQ(app.outputSince(from), "");
    RgbImage img = app.settledImage();
    EXPECT_TRUE(e2e::findText(img, e2e::StatusBox, "stopped", TextColour));
    EXPECT_TRUE(e2e::findText(img, e2e::SummaryBox, stopText, TextColour));

    // A second Stop does nothing.
    ASSERT_TRUE(app.click(StopX, ButtonY));
    app.collectFor(1000ms);
    EXPECT_EQ(app.outputSince(from), "");
}

// Refresh in the middle of a live watch keeps its result: the summary and
// the stop line come first, then the new watch starts from snapshot 0.
TEST_F(InteractionTest, RefreshAfterALiveWatchPrintsItsSummaryFirst) {
    ASSERT_TRUE(app.waitForOutput("snapshot 2:", 0, 6s)) << app.child().out();
    size_t from = app.mark();
    ASSERT_TRUE(app.click(RefreshX, ButtonY));
    ASSERT_TRUE(app.waitForOutput(LiveStart + "snapshot 0: ", from, 5s)) << app.outputSince(from);
    const std::string out = app.child().out();
    const std::vector<std::string> all = lines(out);
    size_t i = 0;
    expectLiveWatchBlock(all, i, out);
    ASSERT_LT(i + 1, all.size()) << out;
    EXPECT_EQ(all[i] + "\n", LiveStart);
    EXPECT_EQ(all[i + 1].rfind("snapshot 0: ", 0), 0u) << out;
}

// Ctrl+S freezes the chart, the table and the summary while the watch goes
// on counting; pressed again the picture shows the watch as it is, with the
// snapshots counted while frozen, as a watch that never froze shows them.
TEST_F(InteractionTest, FreezeKeepsThePictureWhileTheWatchCounts) {
    ASSERT_TRUE(app.waitForOutput("snapshot 2:", 0, 6s)) << app.child().out();
    ASSERT_TRUE(app.moveTo(EmptyX, EmptyY));
    ASSERT_TRUE(app.key("ctrl+s"));
    auto snapshots = [this] { return app.count("\nsnapshot "); };
    RgbImage frozen;
    ASSERT_TRUE(app.waitForImage(
        [](const RgbImage& i) { return e2e::findText(i, e2e::StatusBox, "(frozen: Ctrl+S or Pause resumes)", TextColour); },
        3s, &frozen));
    const size_t before = snapshots();
    // The summary as it was frozen: "live: N snapshots" for some N up to now.
    size_t shown = 0;
    for (size_t n = before + 1; n-- > 0 && !shown;)
        if (e2e::findText(frozen, e2e::SummaryBox, "live: " + std::to_string(n) + " snapshots", TextColour)) shown = n;
    ASSERT_GT(shown, 0u);
    ASSERT_TRUE(app.waitForOutput("snapshot " + std::to_string(before + 2) + ":", 0, 8s)) << app.child().out();
    RgbImage still = app.image();
    EXPECT_TRUE(e2e::findText(still, e2e::SummaryBox, "live: " + std::to_string(shown) + " snapshots", TextColour))
        << "the frozen summary moved on";
    EXPECT_EQ(e2e::countColour(still, e2e::SummaryBox, TextColour), e2e::countColour(frozen, e2e::SummaryBox, TextColour));
    ASSERT_TRUE(app.key("ctrl+s"));
    RgbImage resumed;
    EXPECT_TRUE(app.waitForImage(
        [&](const RgbImage& i) {
            return e2e::findText(i, e2e::SummaryBox, "live: " + std::to_string(snapshots()) + " snapshots", TextColour) &&
                   !e2e::findText(i, e2e::StatusBox, "(frozen", TextColour);
        },
        3s, &resumed))
        << "after resume the summary counts every snapshot";
    // Stop: the stop line counts every snapshot, the frozen ones included.
    size_t from = app.mark();
    ASSERT_TRUE(app.click(StopX, ButtonY));
    ASSERT_TRUE(app.waitForOutput("restarts detected\n", from, 5s));
    EXPECT_NE(app.child().out().find("flapscan: stopped after " + std::to_string(snapshots()) + " snapshots;"),
              std::string::npos)
        << app.child().out();
}

TEST_F(InteractionTest, KeysReachOnlyFocusedButtonsInButtonOrder) {
    // Space before any click: no button is focused.
    ASSERT_TRUE(app.moveTo(EmptyX, EmptyY));
    ASSERT_TRUE(app.key("space"));
    ASSERT_TRUE(app.key("Return"));
    app.collectFor(1500ms);
    EXPECT_EQ(app.count(LiveStart), 1u) << app.child().out();

    // Right and middle presses on a button do not take it (nor focus it).
    ASSERT_TRUE(app.click(RefreshX, ButtonY, 3));
    ASSERT_TRUE(app.click(StopX, ButtonY, 2));
    ASSERT_TRUE(app.moveTo(EmptyX, EmptyY));
    ASSERT_TRUE(app.key("space"));
    app.collectFor(1500ms);
    EXPECT_EQ(app.count(LiveStart), 1u) << app.child().out();
    EXPECT_EQ(app.count("flapscan: stopped"), 0u) << app.child().out();

    // After a click on Refresh, space activates it with the pointer elsewhere.
    clickAndExpect(RefreshX, LiveStart);
    ASSERT_EQ(app.count(LiveStart), 2u);
    ASSERT_TRUE(app.moveTo(EmptyX, EmptyY));
    size_t from = app.mark();
    ASSERT_TRUE(app.key("space"));
    ASSERT_TRUE(app.waitForOutput(LiveStart + "snapshot 0:", from, 5s)) << app.outputSince(from);

    // One focus at a time: after Stop, a click on a row moves the keyboard to
    // the table, and Return starts no new watch: the stopped one stays.
    clickAndExpect(StopX, "flapscan: stopped after");
    ASSERT_TRUE(app.click(300, e2e::tableRow(0).y + 9));
    from = app.mark();
    ASSERT_TRUE(app.key("Return"));
    ASSERT_TRUE(app.key("space"));
    app.collectFor(1500ms);
    EXPECT_EQ(app.count(LiveStart, from), 0u) << app.outputSince(from);
    EXPECT_EQ(app.count("snapshot ", from), 0u) << app.outputSince(from);

    // Stop focused (clicked last), Return acts on Stop only: with the watch
    // stopped it does nothing, and Refresh (clicked before) stays out of it.
    clickAndExpect(RefreshX, LiveStart);
    clickAndExpect(StopX, "flapscan: stopped after");
    ASSERT_TRUE(app.moveTo(EmptyX, EmptyY));
    from = app.mark();
    ASSERT_TRUE(app.key("Return"));
    app.collectFor(1500ms);
    EXPECT_EQ(app.count(LiveStart, from), 0u) << app.outputSince(from);
    // Tab moves the focus on to the next button: Return now shows the example.
    ASSERT_TRUE(app.key("Tab"));
    ASSERT_TRUE(app.key("Return"));
    EXPECT_TRUE(app.waitForOutput("selftest: ok", from, 5s)) << app.outputSince(from);
}

TEST_F(InteractionTest, PressOnAButtonAndReleaseOutsideCallsNothing) {
    ASSERT_TRUE(app.moveTo(RefreshX - 45, ButtonY));
    RgbImage img = app.settledImage();
    ASSERT_EQ(img.at(RefreshX - 45, ButtonY), ButtonFace);
    ASSERT_TRUE(app.xdo({"mousedown", "1"}));
    // Held down: the face takes the alternate colour.
    EXPECT_TRUE(app.waitForImage(
        [](const RgbImage& i) { return i.at(RefreshX - 45, ButtonY) == PressedFace; }, 3s, &img))
        << e2e::hex(img.at(RefreshX - 45, ButtonY));
    size_t from = app.mark();
    ASSERT_TRUE(app.moveTo(EmptyX, EmptyY));
    ASSERT_TRUE(app.xdo({"mouseup", "1"}));
    EXPECT_TRUE(app.waitForImage(
        [](const RgbImage& i) { return i.at(RefreshX - 45, ButtonY) == ButtonFace; }, 3s, &img));
    app.collectFor(1500ms);
    EXPECT_EQ(app.count(LiveStart, from), 0u) << app.outputSince(from);
    // The press was taken, so the button is focused now: space activates it.
    ASSERT_TRUE(app.key("space"));
    EXPECT_TRUE(app.waitForOutput(LiveStart, from, 5s)) << app.outputSince(from);
}

TEST_F(InteractionTest, TableKeysMoveTheSelectionOnceTheTableIsFocused) {
    clickAndExpect(ExampleX, "selftest:");
    RgbImage img;
    ASSERT_TRUE(app.waitForImage([&](const RgbImage& i) { return rowSelected(i, 0); }, 3s, &img));
    // Not focused yet: Down does nothing.
    ASSERT_TRUE(app.moveTo(EmptyX, EmptyY));
    ASSERT_TRUE(app.key("Down"));
    app.collectFor(500ms);
    img = app.settledImage();
    EXPECT_TRUE(rowSelected(img, 0));

    // A click in the header band focuses the table and selects nothing.
    ASSERT_TRUE(app.click(800, 308));
    img = app.settledImage();
    EXPECT_TRUE(rowSelected(img, 0));
    ASSERT_TRUE(app.key("Down"));
    EXPECT_TRUE(app.waitForImage(
        [&](const RgbImage& i) { return !rowSelected(i, 0) && rowSelected(i, 1); }, 3s, &img));
    // At the last row Down keeps the selection; Up goes back.
    ASSERT_TRUE(app.key("Down"));
    app.collectFor(300ms);
    img = app.settledImage();
    EXPECT_TRUE(rowSelected(img, 1));
    EXPECT_EQ(e2e::countColour(img, e2e::tableRow(2), SelectionFill), 0u);
    ASSERT_TRUE(app.key("Up"));
    EXPECT_TRUE(app.waitForImage(
        [&](const RgbImage& i) { return rowSelected(i, 0) && !rowSelected(i, 1); }, 3s, &img));
    // A click on the second row selects it.
    ASSERT_TRUE(app.click(300, e2e::tableRow(1).y + 9));
    EXPECT_TRUE(app.waitForImage([&](const RgbImage& i) { return rowSelected(i, 1); }, 3s, &img));
}

// The exact top-left corner pixel of Refresh lies outside its rounded outline
// (radius 8), so with the rounded look the press misses the button.
TEST(ButtonCornerTest, CornerPixelHitsOnlyWithoutTheRoundedLook) {
    struct Case {
        const char* name;
        std::vector<std::string> env;
        bool taken;
    } cases[] = {
        {"rounded", {"PANELKIT_THEME", "PANELKIT_ROUNDED"}, false},
        {"rounded look off", {"PANELKIT_THEME", "PANELKIT_ROUNDED=off"}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AppSession app;
        ASSERT_TRUE(app.start({"--theme", "nord"}, c.env)) << app.diagnostics();
        size_t from = app.mark();
        ASSERT_TRUE(app.click(e2e::RefreshBox.x, e2e::RefreshBox.y));
        if (c.taken) {
            EXPECT_TRUE(app.waitForOutput(LiveStart, from, 5s)) << app.outputSince(from);
        } else {
            app.collectFor(1500ms);
            EXPECT_EQ(app.count(LiveStart, from), 0u) << app.outputSince(from);
            // The middle of the same edge is on the button.
            ASSERT_TRUE(app.click(RefreshX, e2e::RefreshBox.y));
            EXPECT_TRUE(app.waitForOutput(LiveStart, from, 5s)) << app.outputSince(from);
        }
        EXPECT_EQ(app.close(), 0);
    }
}

// A command that restarts all the time: a copy of sleep under its own name,
// run again and again by a shell loop.
class Flapper {
public:
    Flapper() {
        dir_ = std::filesystem::temp_directory_path() / ("fsflap." + std::to_string(getpid()));
        std::filesystem::create_directories(dir_);
        std::filesystem::copy_file("/bin/sleep", dir_ / "fsflapper",
                                   std::filesystem::copy_options::overwrite_existing);
        pid_ = fork();
        if (pid_ == 0) {
            setpgid(0, 0);
            std::string loop = "while :; do setsid '" + (dir_ / "fsflapper").string() + "' 0.3; done";
            execl("/bin/sh", "sh", "-c", loop.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
    }
    ~Flapper() {
        if (pid_ > 0) {
            kill(-pid_, SIGKILL);
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }

private:
    std::filesystem::path dir_;
    pid_t pid_ = -1;
};

TEST_F(InteractionTest, ChartKeysZoomPanAndResetOnceTheChartIsFocused) {
    // A history long enough to zoom into: live snapshots while a command
    // flaps, then Stop so that no tick resets the view.
    {
        Flapper flapper;
        ASSERT_TRUE(app.waitForOutput(LiveStart, 0, 1s));
        size_t from = app.mark();
        ASSERT_TRUE(app.waitForOutput("snapshot 14:", 0, 25s)) << app.outputSince(from);
        clickAndExpect(StopX, "flapscan: stopped after");
    }
    ASSERT_NE(app.child().out().find("fsflapper"), std::string::npos) << app.child().out();
    const e2e::Rect chart = e2e::ChartBox;
    auto chartOf = [&](const RgbImage& i) { return e2e::crop(i, chart).pixels; };

    // In the value-label column: inside the chart, outside the plot, so no crosshair.
    ASSERT_TRUE(app.moveTo(30, 180));
    const auto whole = chartOf(app.settledImage());
    ASSERT_TRUE(app.key("plus"));
    app.collectFor(500ms);
    EXPECT_EQ(chartOf(app.settledImage()), whole) << "zoomed before the chart had focus";

    ASSERT_TRUE(app.click(30, 180));
    RgbImage img = app.settledImage();
    ASSERT_EQ(chartOf(img), whole);
    ASSERT_TRUE(app.key("plus"));
    ASSERT_TRUE(app.waitForImage([&](const RgbImage& i) { return chartOf(i) != whole; }, 3s, &img));
    const auto zoomed = chartOf(app.settledImage());
    ASSERT_TRUE(app.key("r"));
    EXPECT_TRUE(app.waitForImage([&](const RgbImage& i) { return chartOf(i) == whole; }, 3s, &img));

    ASSERT_TRUE(app.key("equal"));
    EXPECT_TRUE(app.waitForImage([&](const RgbImage& i) { return chartOf(i) == zoomed; }, 3s, &img));
    ASSERT_TRUE(app.key("Right"));
    EXPECT_TRUE(app.waitForImage([&](const RgbImage& i) { return chartOf(i) != zoomed; }, 3s, &img));
    const auto panned = chartOf(app.settledImage());
    EXPECT_NE(panned, whole);

    // A click on the table's frame (no row chosen, no column sorted) takes
    // the keyboard from the chart.
    ASSERT_TRUE(app.click(21, 308));
    ASSERT_TRUE(app.moveTo(30, 180));
    ASSERT_TRUE(app.key("minus"));
    app.collectFor(500ms);
    EXPECT_EQ(chartOf(app.settledImage()), panned) << "the chart zoomed without the focus";
    // A click on the chart gives it back.
    ASSERT_TRUE(app.click(30, 180));
    ASSERT_TRUE(app.key("Left"));
    EXPECT_TRUE(app.waitForImage([&](const RgbImage& i) { return chartOf(i) == zoomed; }, 3s, &img));
    ASSERT_TRUE(app.key("minus"));
    EXPECT_TRUE(app.waitForImage([&](const RgbImage& i) { return chartOf(i) == whole; }, 3s, &img));
    ASSERT_TRUE(app.key("KP_Add"));
    app.collectFor(500ms);
    EXPECT_EQ(chartOf(app.settledImage()), whole) << "the keypad plus zoomed";
}

// The pointer over the plot draws the crosshair and readout over the chart
// the last frame left; nothing changes outside the plot, and once the
// pointer leaves, the chart is the one before, to the pixel.
TEST_F(InteractionTest, HoverChangesOnlyThePlotAndLeavesNothingBehind) {
    clickAndExpect(ExampleX, "selftest:");
    ASSERT_TRUE(app.moveTo(EmptyX, EmptyY));
    const RgbImage before = app.settledImage();
    // The plot of the default window: right of the value labels, left of the legend.
    const e2e::Rect plot{76, 76, 677, 189};
    auto outsidePlot = [&](const RgbImage& a, const RgbImage& b) {
        size_t n = 0;
        for (int y = 0; y < a.height; ++y)
            for (int x = 0; x < a.width; ++x) {
                bool in = x >= plot.x && x < plot.x + plot.width && y >= plot.y &&
                          y < plot.y + plot.height;
                n += !in && a.at(x, y) != b.at(x, y);
            }
        return n;
    };
    for (int x : {80, 300, 700, 750}) {
        SCOPED_TRACE("pointer at x " + std::to_string(x));
        ASSERT_TRUE(app.moveTo(x, 150));
        RgbImage over;
        ASSERT_TRUE(app.waitForImage(
            [&](const RgbImage& i) { return e2e::crop(i, plot).pixels != e2e::crop(before, plot).pixels; },
            3s, &over));
        over = app.settledImage();
        EXPECT_EQ(outsidePlot(before, over), 0u);
    }
    ASSERT_TRUE(app.moveTo(EmptyX, EmptyY));
    RgbImage after;
    EXPECT_TRUE(app.waitForImage(
        [&](const RgbImage& i) { return e2e::crop(i, plot).pixels == e2e::crop(before, plot).pixels; },
        3s, &after));
    EXPECT_EQ(e2e::compareImages(before, app.settledImage()).count, 0u);
}

TEST_F(InteractionTest, SnapshotsComeOnceASecondWhileIdleAndWhileThePointerMoves) {
    ASSERT_TRUE(app.waitForOutput("snapshot 1:", 0, 5s));
    // Idle: one snapshot line about every second.
    std::vector<std::chrono::steady_clock::time_point> seen;
    for (int k = 2; k <= 4; ++k) {
        ASSERT_TRUE(app.waitForOutput("snapshot " + std::to_string(k) + ":", 0, 5s));
        seen.push_back(std::chrono::steady_clock::now());
    }
    for (size_t i = 1; i < seen.size(); ++i) {
        auto gap = std::chrono::duration_cast<std::chrono::milliseconds>(seen[i] - seen[i - 1]);
        EXPECT_GE(gap.count(), 700) << "snapshots too close together";
        EXPECT_LE(gap.count(), 2500) << "snapshots too far apart";
    }

    // Right after a snapshot, keep moving the pointer every 200 ms for 3 s.
    ASSERT_TRUE(app.waitForOutput("snapshot 5:", 0, 5s));
    size_t from = app.mark();
    auto end = std::chrono::steady_clock::now() + 3s;
    for (int i = 0; std::chrono::steady_clock::now() < end; ++i) {
        ASSERT_TRUE(app.moveTo(EmptyX + (i % 2) * 10, EmptyY));
        app.collectFor(200ms);
    }
    // Input does not postpone the snapshots: about one a second goes on.
    EXPECT_GE(app.count("snapshot ", from), 2u) << app.outputSince(from);
    EXPECT_LE(app.count("snapshot ", from), 4u) << app.outputSince(from);
}

}  // namespace
