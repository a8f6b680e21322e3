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

}  // namespace
