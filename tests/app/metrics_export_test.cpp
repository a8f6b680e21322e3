// The metrics sample of a watch: past the bound on kept commands, the
// restarts of forgotten commands stay in the sum of the series.
#include "app/metrics_export.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/fixture_tree.h"
#include "run/watch_run.h"

namespace {

TEST(MetricsSample, ForgottenCommandsStayInTheSum) {
    const int names = static_cast<int>(MaxKeptCommands) + 100;
    FixtureTree tree;
    for (int i = 0; i < names; ++i) tree.addProcess(1000 + i, std::string("n").append(std::to_string(i)), 10);
    WatchRun run(tree.root());
    run.startLive();
    for (int i = 0; i < names; ++i) {
        tree.remove(std::to_string(1000 + i));
        tree.addProcess(10000 + i, std::string("n").append(std::to_string(i)), 20);
    }
    run.tick();
    ASSERT_GT(run.tracker().forgottenRestarts, 0);
    ASSERT_LE(run.tracker().counts.size(), MaxKeptCommands);
    CommandSeriesBook book;
    MetricsSample sample = metricsSample(run, book, 1797933607.0);
    std::int64_t sum = sample.other.restarts;
    for (const auto& series : sample.commands) sum += series.restarts;
    EXPECT_EQ(sum, names);
    EXPECT_EQ(run.tracker().totalRestarts(), names);
    EXPECT_TRUE(sample.hasOther);
    run.stop();
}

// Zombies are processes the table lists: the gauge gives the number the
// console line gives, though the count leaves them out.
TEST(MetricsSample, ProcessesGaugeCountsWhatTheConsoleLineCounts) {
    FixtureTree tree;
    for (int pid = 10; pid < 13; ++pid) tree.addProcess(pid, "live", 5);
    for (int pid = 100; pid < 105; ++pid) {
        std::string stat = statLine(pid, "gone", 5);
        stat.replace(stat.find(") S "), 4, ") Z ");
        tree.writeStat(std::to_string(pid), stat);
    }
    std::string lines;
    WatchRun run(tree.root(), [&](const ConsoleLine& line) { lines += line.text; });
    run.startLive();
    run.tick();
    EXPECT_NE(lines.find("snapshot 1: 8 processes\n"), std::string::npos) << lines;
    EXPECT_EQ(run.current().size(), 3u) << "zombies are not counted as runs";
    CommandSeriesBook book;
    EXPECT_EQ(metricsSample(run, book, 1797933607.0).processes, 8u);
    run.stop();
}

}  // namespace
