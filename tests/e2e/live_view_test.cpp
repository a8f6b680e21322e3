// The live view against real restarts: a small supervisor restarts two
// children at once whenever they end; their source shows in the table's third
// column, and a zoomed chart and a chosen row survive the next snapshots until
// r (the chart) or Refresh (everything) puts them back. The watch and the
// supervisor share a pid namespace of the test's own, so the table's visible
// rows are theirs.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/e2e/app_session.h"
#include "tests/support/pid_namespace.h"
#include "tests/support/temp_dir.h"
#include "app/table_columns.h"
#include "decide/source.h"

using namespace std::chrono_literals;
using e2e::AppSession;
using e2e::Rect;
using e2e::rgb;
using testsupport::RgbImage;

namespace {

constexpr uint32_t TextColour = rgb(20, 20, 20);
constexpr uint32_t SelectionFill = rgb(180, 205, 240);

// Under the chart's category axis (y 264): tick marks and labels, right of
// where the legend may reach down when many commands restart. With all points
// shown they move with every snapshot; a zoomed view keeps them in place.
constexpr Rect LabelStrip{240, 265, 698, 23};
constexpr int ChartX = 480, ChartY = 180;

const std::string Alpha = "fsrc-alpha";
const std::string Beta = "fsrc-beta";

// Both children live shorter than a snapshot interval and are replaced at
// once, so every snapshot meets new ones. The loops run inside ns and end
// with it, even if the test dies without killing them.
class Supervisor {
public:
    Supervisor(const testsupport::PidNamespace& ns, const testsupport::TempDir& dir) {
        std::string sleepPath = std::filesystem::exists("/bin/sleep") ? "/bin/sleep" : "/usr/bin/sleep";
        std::filesystem::create_symlink(sleepPath, dir / Alpha);
        std::filesystem::create_symlink(sleepPath, dir / Beta);
        const char* script =
            "cd \"$1\" || exit 1\n"
            "while :; do setsid \"./$2\" 0.1; done &\n"
            "while :; do setsid \"./$3\" 0.2; done &\n"
            "wait\n";
        pid_ = ns.fork();
        if (pid_ == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            setpgid(0, 0);
            execl("/bin/sh", "sh", "-c", script, "sh", dir.path().c_str(), Alpha.c_str(), Beta.c_str(),
                  static_cast<char*>(nullptr));
            _exit(127);
        }
        if (pid_ > 0) setpgid(pid_, pid_);  // either side may win the race
    }
    ~Supervisor() {
        if (pid_ <= 0) return;
        kill(-pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    bool started() const { return pid_ > 0; }

private:
    pid_t pid_ = -1;
};

// What the third column should read for the children: the cgroup they
// inherit from this test, and their parent, the supervisor's loop shell.
std::string expectedSource() {
    std::ifstream in("/proc/self/cgroup", std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return composeSource({cgroupSource(text.str()), "sh", 2, false});
}

bool sameImage(const RgbImage& a, const RgbImage& b) {
    return a.width == b.width && a.height == b.height && a.pixels == b.pixels;
}

class LiveViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(ns.ok()) << ns.error();
        ASSERT_TRUE(supervisor.started());
        ASSERT_TRUE(app.start({}, {"PANELKIT_THEME"}, {&ns})) << app.diagnostics();
    }
    void TearDown() override { EXPECT_EQ(app.close(), 0) << app.diagnostics(); }

    // The visible row showing command, or -1.
    int rowOf(const RgbImage& img, const std::string& command) {
        for (int r = 0; r < 11; ++r)
            if (e2e::findText(img, {22, e2e::tableRow(r).y, 400, 18}, command, TextColour)) return r;
        return -1;
    }
    bool highlighted(const RgbImage& img, int row) {
        return row >= 0 && e2e::countColour(img, e2e::tableRow(row), SelectionFill) > 2000;
    }
    RgbImage strip(const RgbImage& img) { return e2e::crop(img, LabelStrip); }
    // Two snapshots in a row, settled: does the chart's point axis move?
    bool axisFollowsSnapshots() {
        RgbImage first = strip(afterSnapshots(1));
        return !sameImage(first, strip(afterSnapshots(1)));
    }
    // The selected row of those shown, or -1.
    int highlightedRow(const RgbImage& img) {
        for (int r = 0; r < 11; ++r)
            if (highlighted(img, r)) return r;
        return -1;
    }
    // Waits for n more snapshot lines, then for the window to settle.
    RgbImage afterSnapshots(int n) {
        for (int i = 0; i < n; ++i) {
            size_t from = app.mark();
            EXPECT_TRUE(app.waitForOutput("snapshot ", from, 5s)) << app.outputSince(from);
            app.collectFor(100ms);
        }
        return app.settledImage();
    }
    // Waits until the console shows snapshot number k of the current watch.
    void untilSnapshot(long k, size_t from) {
        ASSERT_TRUE(app.waitForOutput("snapshot " + std::to_string(k) + ":", from, 20s))
            << app.outputSince(from);
    }
    // Clicks command's row until the selection shows on it. The selection
    // follows its command from one snapshot to the next, so it is looked for
    // on the command's row of each read, not on the row clicked. A snapshot
    // between the read of the row and the click may move another command under
    // the pointer: that one is then chosen, and the click is made again.
    bool choose(const std::string& command) {
        for (int attempt = 0; attempt < 3; ++attempt) {
            RgbImage img = app.settledImage();
            int row = rowOf(img, command);
            if (row < 0 || !app.click(300, e2e::tableRow(row).y + 9)) return false;
            int shown = -1;
            bool on = app.waitForImage(
                [&](const RgbImage& i) {
                    shown = highlightedRow(i);
                    return shown >= 0 && shown == rowOf(i, command);
                },
                3s);
            if (on) return true;
            std::printf("clicked row %d for %s; the selection shows on row %d\n", row,
                        command.c_str(), shown);
            if (shown < 0) return false;  // the click chose nothing
        }
        return false;
    }
    void zoomIn() {
        for (int i = 0; i < 5; ++i) ASSERT_TRUE(app.key("plus"));
    }

    testsupport::PidNamespace ns;
    testsupport::TempDir dir;
    Supervisor supervisor{ns, dir};
    AppSession app;
};

TEST_F(LiveViewTest, SourceColumnAndAViewThatSurvivesSnapshots) {
    // Both children restarted and ranked, with their source beside them.
    RgbImage img;
    ASSERT_TRUE(app.waitForImage(
        [&](const RgbImage& i) { return rowOf(i, Alpha) >= 0 && rowOf(i, Beta) >= 0; },
        20s, &img))
        << app.diagnostics();
    img = app.settledImage();
    const std::string source = expectedSource();
    // A long cgroup id shows its first 12 digits; the parent is never cut.
    const std::string shown = shortenIds(source);
    // SOURCE's column at 960 pixels: right of the six others (588 pixels).
    const e2e::Rect column{22 + 588, 0, 316, 18};
    for (const std::string& command : {Alpha, Beta}) {
        int row = rowOf(img, command);
        ASSERT_GE(row, 0) << command;
        EXPECT_TRUE(e2e::findText(img, {column.x, e2e::tableRow(row).y, column.width, 18}, shown, TextColour))
            << command << ": expected '" << shown << "' (from '" << source << "') in the SOURCE column";
    }
    EXPECT_TRUE(e2e::findText(img, {column.x, 301, column.width, 19}, "SOURCE", TextColour));

    // No user action: all points, new ones joining, and the first row selected.
    untilSnapshot(7, 0);
    EXPECT_TRUE(axisFollowsSnapshots());
    EXPECT_EQ(highlightedRow(app.settledImage()), 0);

    // Zoom in, then choose the one of the two that is not on the first row:
    // normally Beta, which restarts less often than Alpha.
    ASSERT_TRUE(app.click(ChartX, ChartY));
    zoomIn();
    img = app.settledImage();
    std::string chosen = rowOf(img, Beta) >= 1 ? Beta : Alpha;
    ASSERT_GE(rowOf(img, chosen), 1);
    ASSERT_TRUE(choose(chosen)) << chosen << " not selected by a click on its row";
    img = app.settledImage();
    RgbImage zoomedStrip = strip(img);

    // Three more snapshots: the view and the row stay.
    for (int i = 0; i < 3; ++i) {
        img = afterSnapshots(1);
        SCOPED_TRACE("snapshot " + std::to_string(i + 1) + " after the zoom");
        EXPECT_TRUE(sameImage(strip(img), zoomedStrip)) << "the chart's view moved";
        int now = rowOf(img, chosen);
        EXPECT_GE(now, 0);
        EXPECT_EQ(highlightedRow(img), now) << chosen << " lost the selection";
    }

    // r (the chart has the keyboard again after a click on it): all points
    // again, and the next snapshots add theirs to the view.
    ASSERT_TRUE(app.click(ChartX, ChartY));
    ASSERT_TRUE(app.key("r"));
    EXPECT_TRUE(axisFollowsSnapshots()) << "new points did not join the view after r";
    img = app.settledImage();
    EXPECT_EQ(highlightedRow(img), rowOf(img, chosen)) << "r changed the selection";

    // Zoom again, then Refresh: a new watch with all points and the first row.
    zoomIn();
    size_t from = app.mark();
    ASSERT_TRUE(app.click(80, 562));
    ASSERT_TRUE(app.waitForOutput("flapscan: watching (live", from, 5s)) << app.outputSince(from);
    untilSnapshot(4, from);
    EXPECT_TRUE(axisFollowsSnapshots()) << "the zoom outlived Refresh";
    img = app.settledImage();
    ASSERT_GE(rowOf(img, chosen), 0) << "no restarts counted after Refresh";
    EXPECT_EQ(highlightedRow(img), 0);
}

}  // namespace
