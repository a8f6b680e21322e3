// Every output the app connects to a watch run hears every snapshot,
// whatever the order they were connected in: the events file, the metrics
// file, the restart lines and the view each subscribe beside the others.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/metrics_export.h"
#include "app/restart_events.h"
#include "run/watch_run.h"
#include "tests/support/fixture_tree.h"

namespace {

std::string fileText(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(WatchSubscribers, EachOutputHearsEverySnapshotWhateverTheOrder) {
    FixtureTree tree, out;
    tree.addProcess(100, "svc", 10);
    WatchRun run(tree.root());
    const std::string events = out.root() + "/events.jsonl", metrics = out.root() + "/flapscan.prom";
    std::vector<std::string> heard;
    // main connects metrics first; here the events come first, then the metrics.
    std::string error;
    ASSERT_TRUE(connectEventsFile(run, events, error)) << error;
    connectMetricsFile(run, metrics);
    run.view.snapshotTaken.add([&heard](WatchRun& r) { heard.push_back("snapshot " + std::to_string(r.snapshotCount())); });
    run.view.restarted.add([&heard](WatchRun&, const CountedRestart& c) { heard.push_back("restart " + c.command); });
    run.view.showState.add([&heard](WatchRun&) { heard.push_back("state"); });
    run.view.showState.add([&heard](WatchRun&) { heard.push_back("state again"); });
    run.view.showStopped.add([&heard](WatchRun&) { heard.push_back("stopped"); });

    run.startLive();
    tree.remove("100");
    tree.addProcess(200, "svc", 20);
    run.tick();
    run.stop();

    EXPECT_EQ(heard, (std::vector<std::string>{"state", "state again", "snapshot 1", "state", "state again",
                                               "restart svc", "snapshot 2", "state", "state again", "stopped"}));
    const std::string eventText = fileText(events);
    EXPECT_NE(eventText.find("\"command\":\"svc\""), std::string::npos) << eventText;
    EXPECT_EQ(std::count(eventText.begin(), eventText.end(), '\n'), 1) << eventText;
    const std::string metricsText = fileText(metrics);
    EXPECT_NE(metricsText.find("\nflapscan_snapshots_total 2\n"), std::string::npos) << metricsText;
}

}  // namespace
