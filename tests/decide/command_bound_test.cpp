// The bound on per-command state: past it the least restarted commands go,
// the longest ago first, from the counts, the history and the sources, and
// their restarts stay in the total.
#include "decide/command_bound.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct State {
    RestartTracker tracker;
    SourceBook sources;
    CommandBound bound{16};
    std::int32_t snapshot = 0;

    // One snapshot in which each of commands restarted once more.
    void restart(const std::vector<std::string>& commands) {
        tracker.counted.clear();
        for (const std::string& command : commands) {
            std::int32_t count = ++tracker.counts[command];
            tracker.counted.push_back(CountedRestart{command, count, {}, {}});
            sources.record(command, "unit " + command, true);
        }
        tracker.recordHistory(snapshot);
        bound.trim(tracker, sources, snapshot);
        ++snapshot;
    }
};

std::vector<std::string> names(const std::string& stem, int n) {
    std::vector<std::string> out;
    for (int i = 0; i < n; ++i) out.push_back(stem + std::to_string(i));
    return out;
}

TEST(CommandBound, NothingGoesUpToTheBound) {
    State s;
    s.restart(names("a", 16));
    EXPECT_EQ(s.tracker.counts.size(), 16u);
    EXPECT_EQ(s.tracker.history.size(), 16u);
    EXPECT_EQ(s.tracker.forgottenRestarts, 0);
    EXPECT_EQ(s.bound.forgottenCommands(), 0);
}

TEST(CommandBound, TheLeastRestartedGoFirstThenTheLongestAgo) {
    State s;
    // Three services restarting often, then junk names once each.
    for (int i = 0; i < 5; ++i) s.restart({"svc-a", "svc-b", "svc-c"});
    s.restart(names("old", 8));   // count 1, snapshot 5
    s.restart(names("new", 6));   // count 1, snapshot 6: 17 commands now, one past the bound
    EXPECT_EQ(s.tracker.counts.size(), 14u);  // seven eighths of 16
    EXPECT_EQ(s.bound.forgottenCommands(), 3);
    EXPECT_EQ(s.tracker.forgottenRestarts, 3);
    for (const char* kept : {"svc-a", "svc-b", "svc-c"}) EXPECT_EQ(s.tracker.counts.at(kept), 5) << kept;
    int oldKept = 0;
    for (const std::string& n : names("old", 8)) oldKept += static_cast<int>(s.tracker.counts.count(n));
    EXPECT_EQ(oldKept, 5) << "the three that went are of the older batch";
    for (const std::string& n : names("new", 6)) EXPECT_EQ(s.tracker.counts.count(n), 1u) << n;
    // Every kept command has its history and source; the forgotten have neither.
    EXPECT_EQ(s.tracker.history.size(), s.tracker.counts.size());
    for (const std::string& n : names("old", 8)) {
        bool kept = s.tracker.counts.count(n) > 0;
        EXPECT_EQ(s.tracker.history.count(n) > 0, kept) << n;
        EXPECT_EQ(s.sources.sourceOf(n).empty(), !kept) << n;
    }
    // The total still has every restart: 15 + 8 + 6.
    EXPECT_EQ(s.tracker.totalRestarts(), 29);
}

// A slow crash loop among names that each restarted once: forgotten at its
// first restart (nothing told it from them yet), it is kept from its next
// on, which adds up where the command goes each time otherwise.
TEST(CommandBound, ACommandForgottenBeforeIsKeptWhenItRestartsAgain) {
    State s;
    s.restart({"svc"});
    s.restart(names("once-a", 16));
    EXPECT_EQ(s.tracker.counts.count("svc"), 0u) << "the oldest of seventeen that restarted once";
    s.restart({"svc"});
    s.restart(names("once-b", 16));
    s.restart(names("once-c", 16));
    ASSERT_EQ(s.tracker.counts.count("svc"), 1u) << "forgotten before: it outweighs one-off restarts";
    EXPECT_EQ(s.tracker.counts.at("svc"), 1);
    s.restart({"svc"});
    EXPECT_EQ(s.tracker.counts.at("svc"), 2);
    EXPECT_EQ(s.tracker.totalRestarts(), 3 + 48);
}

// Any number of distinct names: what is kept stays at the bound.
TEST(CommandBound, ManyNamesStayWithinTheBound) {
    State s;
    for (int batch = 0; batch < 50; ++batch) {
        s.restart({"svc"});
        s.restart(names("junk" + std::to_string(batch) + "-", 10));
        EXPECT_LE(s.tracker.counts.size(), 16u);
        EXPECT_LE(s.tracker.history.size(), 16u);
    }
    EXPECT_EQ(s.tracker.counts.at("svc"), 50);
    EXPECT_EQ(s.tracker.totalRestarts(), 50 + 500);
    s.tracker.reset();
    s.bound.clear();
    EXPECT_EQ(s.tracker.forgottenRestarts, 0);
    EXPECT_EQ(s.bound.forgottenCommands(), 0);
}

}  // namespace
