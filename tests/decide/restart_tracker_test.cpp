/*
 * Checks how a RestartTracker turns successive process listings into restart counts, a per-command
 * history and a ranked list. The comparison tests load one listing into previous, pass the next to
 * countRestarts and read counts. The snapshot tests go further, either making the calls by hand or
 * through step, and the order matters: count first, then replace previous, then record the history
 * point. Each test builds its own tracker, so no state passes from one test to another.
 */
#include "decide/restart_tracker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <string>

using namespace std::string_literals;

#include "run/watch_run.h"

namespace {

using Counts = std::map<std::string, std::int32_t>;

// Callers that start at 100 get names of equal length, so cmd100 to cmd169 sort by bytes in the
// same order as by number.
std::string numbered(const char* prefix, int n) {
    std::string name(prefix);
    name += std::to_string(n);
    return name;
}

// One comparison and its exact result. The whole map is compared, so an empty counts means that no
// entry may be created, not even one with a zero.
struct CompareCase {
    const char* what;
    Snapshot previous;
    Snapshot current;
    Counts counts;
};

class CountRestarts : public testing::TestWithParam<CompareCase> {};

TEST_P(CountRestarts, CountsReplacedProcesses) {
    const CompareCase& c = GetParam();
    RestartTracker tracker;
    // The old listing is set directly because countRestarts compares against previous but does not
    // replace it.
    tracker.previous = c.previous;
    tracker.countRestarts(c.current);
    EXPECT_EQ(tracker.counts, c.counts) << c.what;
    ASSERT_EQ(tracker.previous.size(), c.previous.size()) << "previous must not change";
}

// Entries read as command, pid, start time. A command gains at most one per comparison, and needs
// both a vanished process and a new one under the same name. In the shrink with a replacement, 100
// and 101 go, 102 survives and 103 is new, so A gains 1 although the pool fell from three to two.
// The string with the embedded zero needs the s suffix, or it would end at the zero and equal
// "ab".
INSTANTIATE_TEST_SUITE_P(
    Cases, CountRestarts,
    testing::Values(
        CompareCase{"same pid and start time", {{"A", 100, 5}}, {{"A", 100, 5}}, {}},
        CompareCase{"pid reused with a new start time", {{"A", 100, 5}}, {{"A", 100, 6}}, {{"A", 1}}},
        // A pool that shrinks is not a restart, whatever the order of previous.
        CompareCase{"shrink, gone pid first", {{"A", 100, 1}, {"A", 101, 2}}, {{"A", 101, 2}}, {}},
        CompareCase{"shrink, survivor first", {{"A", 101, 2}, {"A", 100, 1}}, {{"A", 101, 2}}, {}},
        CompareCase{"a survivor renamed by exec is no restart",
                    {{"sh", 100, 1}, {"A", 200, 1}}, {{"A", 100, 1}}, {}},
        CompareCase{"shrink with a replacement still counts",
                    {{"A", 100, 1}, {"A", 101, 2}, {"A", 102, 2}}, {{"A", 102, 2}, {"A", 103, 3}},
                    {{"A", 1}}},
        CompareCase{"extra instance", {{"A", 100, 1}}, {{"A", 100, 1}, {"A", 101, 2}}, {}},
        CompareCase{"old pid still present under another command",
                    {{"A", 100, 1}}, {{"A", 101, 2}, {"B", 100, 3}}, {}},
        CompareCase{"three successors are counted once",
                    {{"A", 100, 1}}, {{"A", 201, 2}, {"A", 202, 2}, {"A", 203, 2}}, {{"A", 1}}},
        CompareCase{"exit without successor", {{"A", 100, 1}, {"B", 200, 1}}, {{"B", 200, 1}}, {}},
        CompareCase{"first appearance", {{"B", 200, 1}}, {{"B", 200, 1}, {"A", 300, 1}}, {}},
        CompareCase{"empty current", {{"A", 100, 1}}, {}, {}},
        CompareCase{"empty previous", {}, {{"A", 100, 1}}, {}},
        CompareCase{"names compared by every byte",
                    {{"ab", 1, 1}}, {{"abc", 2, 1}, {"a", 3, 1}, {"ab\0"s, 4, 1}}, {}},
        CompareCase{"each command on its own",
                    {{"A", 1, 1}, {"B", 2, 1}, {"C", 3, 1}},
                    {{"A", 4, 1}, {"B", 2, 1}, {"C", 3, 9}}, {{"A", 1}, {"C", 1}}}));

// 70 commands whose single process is replaced: the first 64 are remembered,
// the rest are counted for every new process.
TEST(CountRestartsLimit, CommandsPastTheWorkingListCountEachProcess) {
    Snapshot previous, current;
    for (int i = 0; i < 70; ++i) {
        std::string name = numbered("cmd", 100 + i);
        previous.push_back({name, 1000 + i, 1});
        // Two successors for each lost process make the two ways of counting differ: a remembered
        // command gains 1, one past the limit gains 2.
        current.push_back({name, 2000 + i, 2});
        current.push_back({name, 3000 + i, 2});
    }
    RestartTracker tracker;
    tracker.previous = previous;
    tracker.countRestarts(current);
    ASSERT_EQ(tracker.counts.size(), 70u);
    // Commands cmd100 to cmd163 expect 1, and cmd164 to cmd169 expect 2.
    for (int i = 0; i < 70; ++i)
        EXPECT_EQ(tracker.counts[numbered("cmd", 100 + i)], i < 64 ? 1 : 2) << i;
}

// Twenty processes of one command, one killed, none started: no restart,
// whichever one it was and in whatever order the listing had them.
TEST(CountRestartsShrink, NoKilledPositionOrListingOrderCounts) {
    for (int killed = 0; killed < 20; ++killed) {
        for (bool reversed : {false, true}) {
            Snapshot previous, current;
            for (int i = 0; i < 20; ++i) {
                // Pid and start time both differ for each i, so no two pool members can be
                // mistaken for one another.
                ProcEntry entry{"pool", 500 + i, static_cast<std::uint64_t>(7 + i)};
                previous.push_back(entry);
                if (i != killed) current.push_back(entry);
            }
            // Only previous is turned round, so the two listings then run in opposite orders.
            if (reversed) std::reverse(previous.begin(), previous.end());
            RestartTracker tracker;
            tracker.previous = previous;
            tracker.countRestarts(current);
            EXPECT_TRUE(tracker.counts.empty()) << "killed " << killed << (reversed ? " reversed" : "");
        }
    }
}

// Spells out by hand the sequence of counting, replacing and recording, on snapshots where myapp
// restarts at indexes 1 and 3 and nginx at index 2.
TEST(RestartTrackerExample, FourSnapshotsGiveThreeRestarts) {
    RestartTracker tracker;
    for (std::size_t i = 0; i < ExampleSnapshots.size(); ++i) {
        // The first snapshot has nothing before it to compare with. Counting must also come before
        // the assignment below, or each snapshot would be compared with itself and show no change.
        if (i > 0) tracker.countRestarts(ExampleSnapshots[i]);
        tracker.previous = ExampleSnapshots[i];
        tracker.recordHistory(static_cast<std::int32_t>(i));
    }
    EXPECT_EQ(tracker.counts, (Counts{{"myapp", 2}, {"nginx", 1}}));
    EXPECT_EQ(tracker.totalRestarts(), 3);
    std::vector<RankedRow> rows = tracker.rankedCounts();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].command, "myapp");
    EXPECT_EQ(rows[0].count, 2);
    EXPECT_EQ(rows[1].command, "nginx");
    EXPECT_EQ(rows[1].count, 1);
    EXPECT_EQ(tracker.history["myapp"], (std::vector<std::int32_t>{0, 1, 1, 2}));
    // The two leading zeros stand for the snapshots before nginx was first counted, which keeps
    // its points level with those of myapp.
    EXPECT_EQ(tracker.history["nginx"], (std::vector<std::int32_t>{0, 0, 1, 1}));
}

// The step a watch takes per snapshot: the count of the interval, the
// snapshot kept as previous (the one before it readable for the facts),
// the history point; the first snapshot and one after an empty table count
// nothing.
TEST(RestartTrackerStep, CountsKeepsAndRecordsOncePerSnapshot) {
    const Snapshot tables[] = {
        {{"A", 100, 1}, {"B", 200, 1}},
        {{"A", 101, 2}, {"B", 200, 1}},
        {},
        {{"A", 102, 3}},
        {{"A", 103, 4}},
    };
    RestartTracker tracker;
    tracker.literal = true;
    std::vector<Sighting> none;
    // A is replaced at index 1 and again at index 4. At index 3 it returns after an empty table,
    // so there is no old process to succeed and the count stays at 1.
    const std::vector<std::int32_t> countsAfter = {0, 1, 1, 1, 2};
    for (std::int32_t i = 0; i < 5; ++i) {
        // Passing a copy leaves the table intact for the size check after the call.
        Snapshot current = tables[i];
        // Taken before the call because step replaces previous. Afterwards the old listing must be
        // found through intervalStart.
        const Snapshot before = tracker.previous;
        tracker.step(current, none, static_cast<double>(i), i);
        EXPECT_EQ(tracker.previous.size(), tables[i].size()) << i;
        EXPECT_EQ(tracker.intervalStart().size(), before.size()) << i;
        auto a = tracker.counts.find("A");
        EXPECT_EQ(a == tracker.counts.end() ? 0 : a->second, countsAfter[static_cast<std::size_t>(i)]) << i;
        // counted covers the latest interval alone: it holds one entry at the two restarts and is
        // empty again at the other steps, while counts keeps growing.
        EXPECT_EQ(tracker.counted.size(), i == 1 || i == 4 ? 1u : 0u) << i;
    }
    EXPECT_EQ(tracker.history.at("A"), (std::vector<std::int32_t>{0, 1, 1, 1, 2}));
    // After the last step the interval runs from the fourth table, with pid 102, to the fifth,
    // with pid 103.
    EXPECT_EQ(tracker.intervalStart()[0].pid, 102);
    EXPECT_EQ(tracker.previous[0].pid, 103);
}

// A run that ended but is not reaped yet (an init that reaps late, a
// supervisor that waits) is gone: its successor beside its zombie is a
// restart, in both counting modes.
TEST(RestartTrackerStep, AZombieLeftUnreapedIsAGoneRun) {
    // The pid doubles as the start time, so daemons with different pids differ in both.
    auto daemon = [](std::int32_t pid, char state = 'S', std::int32_t waitStatus = 0) {
        ProcEntry e{"dm", pid, static_cast<std::uint64_t>(pid), InitPid, pid, 0, pid};
        e.state = state;
        // A wait status carries the exit code in its second byte, so 256 is 1 shifted left by 8,
        // or exit code 1.
        e.waitStatus = waitStatus;
        return e;
    };
    // Present and unchanged in every table, so it must never add to counted.
    const ProcEntry bystander{"bash", 50, 1, InitPid, 50, 0, 50};
    for (bool literal : {true, false}) {
        SCOPED_TRACE(literal ? "literal" : "judged");
        const Snapshot tables[] = {
            {bystander, daemon(100)},
            {bystander, daemon(100, 'Z', 256), daemon(101)},  // exit 1, still listed
            {bystander, daemon(100, 'Z', 256), daemon(101)},  // not reaped yet
            {bystander, daemon(101)},                          // reaped at last
        };
        RestartTracker tracker;
        tracker.literal = literal;
        std::vector<Sighting> none;
        // The restart belongs to the step where 101 first appears beside the zombie. The repeated
        // listing and the final reaping must not count it again.
        const std::vector<std::size_t> countedAt = {0, 1, 0, 0};
        for (std::int32_t i = 0; i < 4; ++i) {
            Snapshot current = tables[i];
            tracker.step(current, none, 100.0 + i, i);
            EXPECT_EQ(tracker.counted.size(), countedAt[static_cast<std::size_t>(i)]) << i;
            // Zombies are left out of the stored listing. When 100 is finally reaped, it is
            // therefore not a process that vanished since the last step.
            EXPECT_TRUE(std::none_of(tracker.previous.begin(), tracker.previous.end(),
                                     [](const ProcEntry& e) { return e.state == 'Z'; }))
                << i;
        }
        EXPECT_EQ(tracker.counts.at("dm"), 1);
    }
}

// Index 700 is the 701st point, well past the window. A command first counted there must get a
// full window at once, 511 zeros and then its count, to stay level with the older one.
TEST(RecordHistory, BackFillsLateCommandsAndSlidesAt512) {
    RestartTracker tracker;
    tracker.counts["early"] = 1;
    for (int i = 0; i < 700; ++i) tracker.recordHistory(i);
    tracker.counts["late"] = 4;
    tracker.counts["early"] = 2;
    tracker.recordHistory(700);

    const std::vector<std::int32_t>& late = tracker.history["late"];
    ASSERT_EQ(late.size(), MaxHistoryPoints);
    EXPECT_EQ(std::count(late.begin(), late.end() - 1, 0), 511);
    EXPECT_EQ(late.back(), 4);
    const std::vector<std::int32_t>& early = tracker.history["early"];
    ASSERT_EQ(early.size(), MaxHistoryPoints);
    EXPECT_EQ(early.front(), 1);
    EXPECT_EQ(early.back(), 2);
}

TEST(RecordHistory, AFullWindowKeepsTheNewest512InOrder) {
    RestartTracker tracker;
    // 1300 points fill the window of 512 and push out 788 more, which is over one complete turn of
    // its contents.
    for (int i = 0; i < 1300; ++i) {
        tracker.counts["c"] = i;
        tracker.recordHistory(i);
    }
    std::vector<std::int32_t> expected(MaxHistoryPoints);
    // The oldest value kept is 1300 - 512 = 788, so the expected run is 788 to 1299.
    std::iota(expected.begin(), expected.end(), 1300 - static_cast<int>(MaxHistoryPoints));
    EXPECT_EQ(tracker.history["c"], expected);
}

// The point at index 0 creates no sequence, yet b later starts with a zero for it. Command a is
// first counted at index 2, so it gets two zeros, then 3, and 3 again at index 3 because its count
// did not change.
TEST(RecordHistory, SequencesLineUpAndEndAtTheCount) {
    RestartTracker tracker;
    tracker.recordHistory(0); // nothing restarted yet: no history
    EXPECT_TRUE(tracker.history.empty());
    tracker.counts["b"] = 1;
    tracker.recordHistory(1);
    tracker.counts["a"] = 3;
    tracker.counts["c"] = 1;
    tracker.recordHistory(2);
    tracker.counts["b"] = 2;
    tracker.recordHistory(3);
    EXPECT_EQ(tracker.history["a"], (std::vector<std::int32_t>{0, 0, 3, 3}));
    EXPECT_EQ(tracker.history["b"], (std::vector<std::int32_t>{0, 1, 1, 2}));
    EXPECT_EQ(tracker.history["c"], (std::vector<std::int32_t>{0, 0, 1, 1}));
    EXPECT_EQ(tracker.history.size(), tracker.counts.size());
}

// The five commands with count 2 test the tie-break: B (0x42) sorts before the lowercase names, ab
// before its extensions, and the 0xff byte last, which holds only if bytes compare as unsigned.
TEST(RankedCounts, CountDescendingThenBytewiseNamePrefixFirst) {
    RestartTracker tracker;
    tracker.counts = {{"abd", 2}, {"abc", 2}, {"ab", 2}, {"\xff", 2}, {"B", 2}, {"z", 7}, {"a", 1}};
    std::vector<std::string> order;
    for (const RankedRow& row : tracker.rankedCounts()) order.push_back(row.command);
    EXPECT_EQ(order, (std::vector<std::string>{"z", "B", "ab", "abc", "abd", "\xff", "a"}));
    EXPECT_EQ(tracker.totalRestarts(), 18);
}

// Both the sum over commands and the increment of a single count must stop at INT32_MAX, since
// going past it would overflow a signed 32-bit value.
TEST(RestartTrackerLimits, CountsAndTotalSaturate) {
    RestartTracker tracker;
    tracker.counts = {{"a", INT32_MAX}, {"b", INT32_MAX}};
    EXPECT_EQ(tracker.totalRestarts(), INT32_MAX);
    tracker.previous = {{"a", 1, 1}};
    // Pid 1 is replaced by pid 2, a genuine restart of a command already at the maximum.
    tracker.countRestarts({{"a", 2, 1}});
    EXPECT_EQ(tracker.counts["a"], INT32_MAX);
}

TEST(RestartTrackerReset, EmptiesEverything) {
    RestartTracker tracker;
    tracker.previous = ExampleSnapshots[0];
    tracker.counts["a"] = 1;
    // With a count present this creates a sequence, so reset has history to clear as well as
    // previous and counts.
    tracker.recordHistory(3);
    tracker.reset();
    EXPECT_TRUE(tracker.previous.empty());
    EXPECT_TRUE(tracker.counts.empty());
    EXPECT_TRUE(tracker.history.empty());
    EXPECT_EQ(tracker.totalRestarts(), 0);
}

// The working tables are reused: a large comparison followed by small ones
// must not see stale entries.
TEST(CountRestartsReuse, LaterComparisonsSeeNoStaleEntries) {
    RestartTracker tracker;
    Snapshot big;
    // Fills the tables with 50 commands of 100 processes each, w1 and w2 among them, so leftovers
    // would collide with the names used below.
    for (int i = 0; i < 5000; ++i) big.push_back({numbered("w", i % 50), i, 1});
    tracker.previous = big;
    tracker.countRestarts(big);
    EXPECT_TRUE(tracker.counts.empty());
    tracker.previous = {{"w1", 1, 1}};
    // w2 is new here. A leftover w2 process from the large listing would look like a lost
    // predecessor and produce a false restart.
    tracker.countRestarts({{"w1", 1, 1}, {"w2", 2, 1}});
    EXPECT_TRUE(tracker.counts.empty());
    // previous still holds w1 with pid 1. A leftover entry for that process in the current listing
    // would make it seem alive and hide this restart.
    tracker.countRestarts({{"w1", 7, 1}});
    EXPECT_EQ(tracker.counts, (Counts{{"w1", 1}}));
}

} // namespace
