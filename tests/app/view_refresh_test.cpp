// The view refresh against widgets made without a display: the SOURCE column,
// and what a live watch keeps of the chart view and the table selection that
// the user chose.
// gtest before Xlib: Xlib's macros (None, Bool) break gtest's templates.
#include <gtest/gtest.h>

#include "app/view_refresh.h"
#include "app/view_table.h"
#include "base/clock.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include <unistd.h>

#include "tests/support/fixture_tree.h"
#include "toolkit/render_settings.h"
#include "run/watch_run.h"
#include "widgets/graph.h"
#include "widgets/list_view.h"

namespace {

// Processes that a test restarts by name; each restart is a new pid and
// start time, with a cgroup file.
struct Flappers {
    FixtureTree tree;
    std::map<std::string, std::int32_t> pids;
    std::int32_t nextPid = 1000;

    void start(const std::string& command, const std::string& cgroup = "0::/system.slice/x.service\n") {
        auto it = pids.find(command);
        if (it != pids.end()) tree.remove(std::to_string(it->second));
        std::int32_t pid = nextPid++;
        pids[command] = pid;
        tree.addProcess(pid, command, 10000 + static_cast<std::uint64_t>(pid));
        std::ofstream(std::filesystem::path(tree.root()) / std::to_string(pid) / "cgroup") << cgroup;
    }
};

struct ViewRefresh : testing::Test {
    StyleTable styles;
    Graph chart{nullptr, 0, 0, nullptr, styles, 20, 70, 920, 220};
    ListView table{nullptr, 0, 0, nullptr, styles, 20, 300, 920, 230};
    WatchWidgets widgets;
    Flappers procs;
    WatchRun run{procs.tree.root()};

    void SetUp() override {
        resetRenderSettings();
        // As the window's layout makes them.
        chart.series.clear();
        table.columns.clear();
        table.rows.clear();
        prepareRestartTable(table);
        widgets.chart = &chart;
        widgets.table = &table;
        run.view.showState.add([this](WatchRun& r) { showState(r, widgets); });
        run.view.showStopped.add([this](WatchRun& r) { showStopped(r, widgets); });
    }

    // One tick in which each of commands restarts once.
    void tickWith(std::initializer_list<const char*> commands) {
        for (const char* c : commands) procs.start(c);
        run.tick();
    }
    // Live with alpha, beta, gamma running and n ticks of alpha restarting.
    void liveWithPoints(int n) {
        for (const char* c : {"alpha", "beta", "gamma"}) procs.start(c);
        run.startLive();
        for (int i = 1; i < n; ++i) tickWith({"alpha"});
    }
    std::string selectedCommand() const {
        return table.selectedRow >= 0 && table.selectedRow < static_cast<int>(table.rows.size())
                   ? table.rows[table.selectedRow][0]
                   : "";
    }
    // A click in the middle of visible row k of the report.
    void clickRow(int k) { ASSERT_TRUE(table.mousePress(300, 300 + 20 + 2 + 18 * k + 9, 1)); }
};

double wallNow() { return wallSeconds(); }

std::vector<std::string> titlesOf(const ListView& table) {
    std::vector<std::string> titles;
    for (const ListColumn& c : table.columns) titles.push_back(c.title);
    return titles;
}

TEST_F(ViewRefresh, TheColumnsOfTheFactsWithSourceInTheRestOfTheWidth) {
    procs.start("alpha");
    run.startLive();
    procs.start("alpha", "0::/user.slice/user-1000.slice/tty\x1b[31m\x7f.scope\n");
    run.tick();
    const double before = wallNow();
    run.tick();
    const double after = wallNow();
    EXPECT_EQ(titlesOf(table), (std::vector<std::string>{"COMMAND", "RESTARTS", "STATE", "LAST", "PER MIN",
                                                         "ENDED", "RAN", "SOURCE"}));
    int used = 0;
    for (const ListColumn& c : table.columns) used += c.width;
    EXPECT_EQ(used, 920 - 4 - table.scrollbarWidth);  // SOURCE takes the rest
    EXPECT_GE(table.columns.back().width, 200);  // what STATE and the facts leave at 920
    ASSERT_EQ(table.rows.size(), 1u);
    const ListRow& row = table.rows[0];
    ASSERT_EQ(row.size(), 8u);
    EXPECT_EQ(row[0], "alpha");
    EXPECT_EQ(row[1], "1");
    EXPECT_EQ(row[2], "flapping");
    // The age of the new process's start, as the refresh's clock read it.
    const auto* restarts = run.facts().find("alpha");
    ASSERT_TRUE(restarts && !restarts->empty());
    const double started = restarts->back().wallSeconds;
    EXPECT_TRUE(row[3] == ageText(before - started) || row[3] == ageText(after - started)) << row[3];
    EXPECT_EQ(row[4], "30");      // one restart in the two seconds watched
    EXPECT_EQ(row[5], "-");       // the fixture says nothing of how runs end
    // The source's control bytes are masked in the window only.
    EXPECT_EQ(row[7], "tty?[31m?.scope");
    EXPECT_EQ(run.sourceOf("alpha"), "tty\x1b[31m\x7f.scope");
    run.runExample();
    ASSERT_EQ(table.columns.size(), 8u);
    EXPECT_EQ(table.rows[0][0], "myapp");
    EXPECT_EQ(table.rows[0][1], "2");
    EXPECT_EQ(table.rows[0][2], "flapping");
    EXPECT_EQ(table.rows[0][7], "");
    EXPECT_EQ(composeSummaryText(run), "mock: 4 snapshots; 3 restarts total (myapp 2, nginx 1)");
    // Narrower, the columns give way in their order and SOURCE keeps room.
    table.x1 = table.x0 + 600;
    refillTable(table);
    // STATE, whether it still flaps, is the last to go.
    EXPECT_EQ(titlesOf(table), (std::vector<std::string>{"COMMAND", "RESTARTS", "STATE", "SOURCE"}));
    EXPECT_EQ(table.rows[0].size(), 4u);
    EXPECT_EQ(table.rows[0][0], "myapp");
}

// The STATE column after a quiet time of 0.2 s: a command that still runs
// is calm since its last restart, one that runs no more is gone.
TEST_F(ViewRefresh, StateColumnTurnsCalmOrGoneAfterTheQuietTime) {
    run.stateRule.quietSeconds = 0.2;
    procs.start("stays");
    procs.start("leaves");
    run.startLive();
    tickWith({"stays", "leaves"});
    const int state = 2;
    ASSERT_EQ(titlesOf(table)[state], "STATE");
    ASSERT_EQ(table.rows.size(), 2u);
    for (const ListRow& row : table.rows) EXPECT_EQ(row[state], "flapping") << row[0];
    procs.tree.remove(std::to_string(procs.pids["leaves"]));
    run.tick();
    EXPECT_EQ(run.stateOf("leaves")->state, CommandState::Flapping) << "within the quiet time";
    usleep(300 * 1000);
    run.tick();
    std::map<std::string, std::string> states;
    for (const ListRow& row : table.rows) states[row[0]] = row[state];
    EXPECT_EQ(states["stays"], "calm 0s");
    EXPECT_EQ(states["leaves"], "gone");
    ASSERT_EQ(run.stateChanges().size(), 2u);
    run.tick();
    EXPECT_TRUE(run.stateChanges().empty()) << "a change is told once";
    tickWith({"stays"});
    EXPECT_EQ(run.stateOf("stays")->state, CommandState::Flapping);
}

TEST_F(ViewRefresh, WithoutUserActionEveryRefreshShowsAllPointsAndTheFirstRow) {
    liveWithPoints(4);
    tickWith({"beta"});
    EXPECT_EQ(chart.viewStart, 0);
    EXPECT_EQ(chart.viewSpan, 0);
    EXPECT_TRUE(chart.autoRange);
    EXPECT_EQ(chart.pointCount(), 5);
    EXPECT_EQ(table.selectedRow, 0);
    EXPECT_EQ(table.topRow, 0);
    EXPECT_FALSE(table.selectionChosen);
    EXPECT_EQ(selectedCommand(), "alpha");
}

TEST_F(ViewRefresh, ZoomAndPanSurviveLiveSnapshotsUntilResetOrRefresh) {
    liveWithPoints(10);
    for (int i = 0; i < 4; ++i) chart.zoom(0.8, 0.5);
    chart.pan(+1);
    double start = chart.viewStart;
    ASSERT_EQ(chart.viewSpan, 5);
    ASSERT_GT(start, 2.5);
    for (int i = 0; i < 3; ++i) tickWith({"alpha"});
    EXPECT_EQ(chart.pointCount(), 13);
    EXPECT_EQ(chart.viewStart, start);
    EXPECT_EQ(chart.viewSpan, 5);
    EXPECT_TRUE(chart.autoRange);

    // r: all points, and new ones follow again.
    chart.resetView();
    EXPECT_EQ(chart.viewSpan, 13);
    tickWith({"alpha"});
    EXPECT_EQ(chart.viewSpan, 0);
    EXPECT_EQ(chart.viewStart, 0);
    tickWith({"alpha"});
    EXPECT_EQ(chart.visibleCount(), 15);

    // Zoomed out to everything is the same as no zoom.
    chart.zoom(0.8, 0.5);
    chart.zoom(1.25, 0.5);
    chart.zoom(1.25, 0.5);
    tickWith({"alpha"});
    EXPECT_EQ(chart.viewSpan, 0);

    // Refresh starts over.
    chart.zoom(0.8, 0.0);
    chart.pan(+1);
    run.startLive();
    EXPECT_EQ(chart.viewStart, 0);
    EXPECT_EQ(chart.viewSpan, 0);
}

TEST_F(ViewRefresh, StopKeepsTheViewAndTheExampleStartsOver) {
    liveWithPoints(10);
    chart.zoom(0.5, 1.0);
    tickWith({"beta"});
    clickRow(1);
    run.stop();
    EXPECT_EQ(chart.viewSpan, 5);
    EXPECT_EQ(table.selectedRow, 1);
    run.runExample();
    EXPECT_EQ(chart.viewSpan, 0);
    EXPECT_EQ(chart.viewStart, 0);
    EXPECT_EQ(table.selectedRow, 0);
    EXPECT_FALSE(table.selectionChosen);
}

TEST_F(ViewRefresh, ChosenSelectionFollowsItsCommandWhenTheRankingChanges) {
    liveWithPoints(3);  // alpha 2
    tickWith({"beta"});  // beta 1
    ASSERT_EQ(table.rows.size(), 2u);
    clickRow(1);
    EXPECT_EQ(selectedCommand(), "beta");
    tickWith({"beta"});  // alpha 2, beta 2: alpha first by name
    EXPECT_EQ(table.selectedRow, 1);
    tickWith({"beta"});  // beta 3 first now
    EXPECT_EQ(table.rows[0][0], "beta");
    EXPECT_EQ(table.selectedRow, 0);
    EXPECT_EQ(selectedCommand(), "beta");
    EXPECT_TRUE(table.selectionChosen);
    // Even the first row, once chosen, follows its command.
    tickWith({"alpha"});
    tickWith({"alpha"});  // alpha 4, beta 3
    EXPECT_EQ(selectedCommand(), "beta");
    EXPECT_EQ(table.selectedRow, 1);
}

TEST_F(ViewRefresh, HeaderSortAndFilterReorderTheTableAndTheLegend) {
    table.onSort = table.onFilter = [this] { reorderView(run, widgets); };
    liveWithPoints(4);                   // alpha 3
    tickWith({"beta", "gamma"});         // beta 1, gamma 1
    tickWith({"gamma"});                 // gamma 2
    auto rowsText = [this] {
        std::string text;
        for (const ListRow& r : table.rows) text += (text.empty() ? "" : " ") + r[0];
        return text;
    };
    auto legendText = [this] {
        std::string text;
        for (const Series& s : chart.series) text += (text.empty() ? "" : " ") + s.title;
        return text;
    };
    EXPECT_EQ(rowsText(), "alpha gamma beta");
    EXPECT_EQ(table.sortKey, static_cast<int>(ColumnId::Restarts));
    // A click on COMMAND's header: by name; again: reversed.
    const int commandX = table.x0 + 10, headerY = table.y0 + 5;
    clickRow(2);  // beta chosen: the selection follows it
    ASSERT_TRUE(table.mousePress(commandX, headerY, 1));
    EXPECT_EQ(rowsText(), "alpha beta gamma");
    EXPECT_EQ(legendText(), "alpha beta gamma");
    EXPECT_EQ(selectedCommand(), "beta");
    ASSERT_TRUE(table.mousePress(commandX, headerY, 1));
    EXPECT_EQ(rowsText(), "gamma beta alpha");
    EXPECT_EQ(legendText(), "gamma beta alpha");
    EXPECT_EQ(selectedCommand(), "beta");
    // The order holds through the next snapshots.
    tickWith({"alpha"});
    EXPECT_EQ(rowsText(), "gamma beta alpha");
    // The filter: what is typed, against command and source.
    table.focused = true;
    ASSERT_TRUE(table.keyPress('m'));
    ASSERT_TRUE(table.keyPress('m'));
    EXPECT_EQ(rowsText(), "gamma");
    EXPECT_EQ(legendText(), "gamma");
    EXPECT_EQ(table.filterNote, "1 of 3 commands; Escape clears");
    ASSERT_TRUE(table.keyPress('x'));
    EXPECT_EQ(rowsText(), "");
    EXPECT_EQ(legendText(), "");
    EXPECT_EQ(table.emptyText, "no command matches the filter");
    tickWith({"gamma"});  // a snapshot keeps the filter
    EXPECT_EQ(rowsText(), "");
    ASSERT_TRUE(table.keyPress(KeyEscape));
    EXPECT_EQ(rowsText(), "gamma beta alpha");
    EXPECT_EQ(legendText(), "gamma beta alpha");
    EXPECT_TRUE(table.emptyText.empty());
}

TEST_F(ViewRefresh, ChosenRowWhoseCommandIsGoneKeepsItsNumber) {
    liveWithPoints(3);
    tickWith({"beta"});
    tickWith({"gamma"});
    clickRow(2);
    table.rows[2][0] = "vanished";  // as if its command had left the ranking
    tickWith({"gamma"});
    EXPECT_EQ(table.selectedRow, 2);
    EXPECT_EQ(selectedCommand(), "beta");
}

TEST_F(ViewRefresh, ScrolledSelectionBelowTheVisibleRowsIsKept) {
    std::vector<std::string> names;
    for (int i = 0; i < 20; ++i) names.push_back("cmd" + std::to_string(10 + i));
    for (const std::string& n : names) procs.start(n);
    run.startLive();
    for (const std::string& n : names) procs.start(n);
    run.tick();
    ASSERT_EQ(table.rows.size(), 20u);
    table.focused = true;
    for (int i = 0; i < 15; ++i) ASSERT_TRUE(table.keyPress(KeyDown));
    ASSERT_EQ(table.selectedRow, 15);
    ASSERT_EQ(table.topRow, 5);
    run.tick();
    run.tick();
    EXPECT_EQ(table.selectedRow, 15);
    EXPECT_EQ(table.topRow, 5);
    EXPECT_EQ(selectedCommand(), "cmd25");
    // Its command climbs to the top: the view scrolls to keep it in sight.
    procs.start("cmd25");
    run.tick();
    EXPECT_EQ(table.selectedRow, 0);
    EXPECT_EQ(table.topRow, 0);
    // Refresh puts everything back.
    ASSERT_TRUE(table.keyPress(KeyDown));
    run.startLive();
    EXPECT_EQ(table.selectedRow, 0);
    EXPECT_EQ(table.topRow, 0);
    EXPECT_FALSE(table.selectionChosen);
}

// The chart's lines in the table's order, each command in the colour it got
// first for the whole watch, however many commands come after it.
TEST_F(ViewRefresh, SeriesRankedLikeTheTableWithColoursKeptForTheWatch) {
    // Every command runs from the start: a first appearance is no restart.
    procs.start("aaa-new");
    for (int k = 0; k < 9; ++k) procs.start("zz" + std::to_string(k));
    liveWithPoints(2);  // alpha restarted once
    tickWith({"beta"});
    tickWith({"beta"});
    auto titles = [this] {
        std::vector<std::string> t;
        for (const Series& s : chart.series) t.push_back(s.title);
        return t;
    };
    auto colourOf = [this](const std::string& command) {
        for (const Series& s : chart.series)
            if (s.title == command) return s.lineColour;
        ADD_FAILURE() << command << " has no series";
        return Colour{};
    };
    EXPECT_EQ(titles(), (std::vector<std::string>{"beta", "alpha"}));
    const Colour alpha = colourOf("alpha"), beta = colourOf("beta");
    EXPECT_NE(alpha, beta);
    // A new command that overtakes both, and nine more below them.
    for (int i = 0; i < 3; ++i) tickWith({"aaa-new"});
    for (int k = 0; k < 9; ++k) tickWith({("zz" + std::to_string(k)).c_str()});
    ASSERT_GE(titles().size(), 3u);
    EXPECT_EQ(titles()[0], "aaa-new");
    EXPECT_EQ(titles()[1], "beta");
    EXPECT_EQ(titles()[2], "alpha");
    EXPECT_EQ(colourOf("alpha"), alpha);
    EXPECT_EQ(colourOf("beta"), beta);
    // The first eight in distinct palette colours, the rest muted; what the
    // legend does not list is only counted.
    ASSERT_GT(chart.series.size(), 8u);
    EXPECT_EQ(chart.series.size() + chart.unlistedSeries, 12u);
    for (size_t i = 0; i < 8; ++i) {
        EXPECT_NE(chart.series[i].lineColour, MutedSeriesColour) << chart.series[i].title;
        for (size_t j = 0; j < i; ++j)
            EXPECT_NE(chart.series[i].lineColour, chart.series[j].lineColour) << i << " " << j;
    }
    for (size_t i = 8; i < chart.series.size(); ++i)
        EXPECT_EQ(chart.series[i].lineColour, MutedSeriesColour) << chart.series[i].title;
    // Refresh starts a new watch, and the colours over.
    run.startLive();
    tickWith({"zz8"});
    ASSERT_EQ(chart.series.size(), 1u);
    EXPECT_EQ(colourOf("zz8"), SeriesPalette[0]);
}

TEST(SeriesColours, AColourStaysWithItsCommandUntilItLeavesTheTop) {
    SeriesColours colours;
    std::vector<std::string> ranked;
    for (int k = 0; k < 8; ++k) ranked.push_back("c" + std::to_string(k));
    std::vector<int> first = assignSeriesColours(colours, ranked);
    EXPECT_EQ(first, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));
    // A ninth command, still ninth: muted; the others keep theirs in a new order.
    std::vector<std::string> reordered{"c7", "c3", "c0", "c1", "c2", "c4", "c5", "c6", "late"};
    EXPECT_EQ(assignSeriesColours(colours, reordered), (std::vector<int>{7, 3, 0, 1, 2, 4, 5, 6, -1}));
    // It rises into the top eight: it takes the colour of the one that fell out.
    std::vector<std::string> risen{"late", "c7", "c3", "c0", "c1", "c2", "c4", "c5", "c6"};
    EXPECT_EQ(assignSeriesColours(colours, risen), (std::vector<int>{6, 7, 3, 0, 1, 2, 4, 5, -1}));
}

// After the history's 512 points have slid, the labels tell the elapsed
// time of the points still shown, not the time since the first kept point.
TEST_F(ViewRefresh, TimeLabelsAfterTheHistorySlid) {
    liveWithPoints(520);
    ASSERT_EQ(run.snapshotCount(), 520);
    ASSERT_EQ(chart.xLabels.size(), 512u);
    EXPECT_EQ(chart.firstPointNumber, 8);
    EXPECT_EQ(chart.xLabels.front(), "8s");
    EXPECT_EQ(chart.xLabels[52], "1m");
    EXPECT_EQ(chart.xLabels.back(), "8m39s");
    EXPECT_TRUE(chart.wholeCounts);
}

TEST(ElapsedLabel, Forms) {
    struct Case {
        long seconds;
        const char* text;
    } cases[] = {{0, "0s"}, {59, "59s"}, {60, "1m"}, {61, "1m01s"}, {3599, "59m59s"},
                 {3600, "1h00m"}, {3661, "1h01m"}, {90061, "25h01m"}, {-3, "0s"}};
    for (const Case& c : cases) EXPECT_EQ(elapsedLabel(c.seconds), c.text) << c.seconds;
}

// Only the commands the legend lists (and the chosen one) become series;
// the rest are counted in the legend's "+N more": many restarted commands
// cost the chart no more than a few.
TEST_F(ViewRefresh, OnlyListedAndChosenCommandsBecomeSeries) {
    for (int k = 0; k < 30; ++k) procs.start("cmd" + std::to_string(100 + k));
    run.startLive();
    for (int k = 0; k < 30; ++k) tickWith({("cmd" + std::to_string(100 + k)).c_str()});
    chart.highlightTitle = "cmd129";
    tickWith({"cmd100"});
    const PlotArea plot = chart.plotArea();
    const size_t listed = legendLayout(30, chart.y0, plot.y + plot.height).entries;
    ASSERT_GT(listed, 3u);
    ASSERT_LT(listed, 29u);
    ASSERT_EQ(chart.series.size(), listed + 1);
    EXPECT_EQ(chart.series.size() + chart.unlistedSeries, 30u);
    EXPECT_EQ(chart.series[0].title, "cmd100");  // two restarts, the others one
    EXPECT_EQ(chart.series.back().title, "cmd129");
    for (const Series& s : chart.series) EXPECT_EQ(s.values.size(), 32u) << s.title;
    EXPECT_EQ(chart.drawnSeriesCount(), listed);
    EXPECT_EQ(run.detailsOf("cmd100").rfind("cmd100\nsource: x.service\n", 0), 0u) << run.detailsOf("cmd100");
    EXPECT_EQ(run.detailsOf("never"), "");
}

TEST_F(ViewRefresh, ARowBelowTheLegendChosenAfterStopGetsItsLine) {
    for (int k = 0; k < 30; ++k) procs.start("cmd" + std::to_string(100 + k));
    run.startLive();
    for (int k = 0; k < 30; ++k) tickWith({("cmd" + std::to_string(100 + k)).c_str()});
    tickWith({"cmd100"});
    chart.zoom(0.5, 1.0);
    run.stop();
    const size_t before = chart.series.size();
    ASSERT_LT(before, 29u);
    const std::string firstTitle = chart.series[0].title;
    const Colour firstColour = chart.series[0].upColour;
    const double span = chart.viewSpan;

    showChosenSeries(run, widgets, "cmd128");  // ranked below the legend's entries
    ASSERT_EQ(chart.series.size(), before + 1);
    EXPECT_EQ(chart.series.back().title, "cmd128");
    EXPECT_EQ(chart.series.back().values.size(), 32u);
    EXPECT_EQ(chart.series[0].title, firstTitle);
    EXPECT_EQ(chart.series[0].upColour, firstColour);
    EXPECT_EQ(chart.viewSpan, span);

    showChosenSeries(run, widgets, firstTitle);  // a listed one: nothing to add
    EXPECT_EQ(chart.series.size(), before + 1);
}

TEST(ShowsAllPoints, SpanAndStartRules) {
    StyleTable styles;
    Graph chart{nullptr, 0, 0, nullptr, styles, 20, 70, 920, 220};
    chart.series.clear();
    chart.addSeries("a", Colour{1, 2, 3}, std::vector<double>(10, 1.0));
    struct Case {
        double start, span;
        bool all;
    } cases[] = {{0, 0, true}, {0, 10, true}, {0, 12, true}, {0, -1, true},
                 {0, 9.5, false}, {0, 5, false}, {0.5, 0, false}, {2, 10, false}};
    for (const Case& c : cases) {
        chart.viewStart = c.start;
        chart.viewSpan = c.span;
        EXPECT_EQ(showsAllPoints(chart), c.all) << c.start << " " << c.span;
    }
}

} // namespace
