// The counting rules beyond the snapshot comparison, on scripted
// observations: which generations are supervised, chains of generations,
// the memory of gone commands, and whole intervals through the tracker
// (pauses, runs between snapshots, noise, dedup between the sources).
#include "watch/restart_rules.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "watch/restart_tracker.h"

namespace {

using Counts = std::map<std::string, std::int32_t>;

constexpr std::int32_t Supervisor = 40;

// A service's process: a session leader started by the supervisor.
ProcEntry service(const char* command, std::int32_t pid, std::uint64_t start,
                  std::int32_t parent = Supervisor) {
    return ProcEntry{command, pid, start, parent, pid, 0};
}

// A shell's child: in the shell's session, not leading one.
ProcEntry shellChild(const char* command, std::int32_t pid, std::uint64_t start, std::int32_t shell = 30) {
    return ProcEntry{command, pid, start, shell, shell, 0};
}

Sighting seen(const ProcEntry& process, double at, std::string cgroup = {}) {
    Sighting s;
    s.process = process;
    s.seenAt = at;
    s.cgroup = std::move(cgroup);
    return s;
}

/* Which generations may count */

struct KindCase {
    const char* what;
    ProcEntry process;
    bool thread;
    bool supervised;
};

TEST(SupervisedGeneration, SessionLeaderOrChildOfInitUnderItsOwnName) {
    const KindCase cases[] = {
        {"session leader", service("svc", 100, 1), false, true},
        {"child of init", ProcEntry{"svc", 100, 1, 1, 7, 0}, false, true},
        {"shell child", shellChild("sleep", 100, 1), false, false},
        {"thread of a session leader", service("svc", 100, 1), true, false},
        {"kernel thread", ProcEntry{"kworker/0:1", 100, 1, 1, 0, TaskKernelThread}, false, false},
        {"forked, not yet exec'd", ProcEntry{"svc", 100, 1, 1, 100, TaskForkNoExec}, false, false},
        {"other flags do not matter", ProcEntry{"svc", 100, 1, 1, 100, 0x00400100}, false, true},
    };
    for (const KindCase& c : cases)
        EXPECT_EQ(supervisedGeneration(c.process, c.thread), c.supervised) << c.what;
}

TEST(SameParent, EqualOrUnknown) {
    EXPECT_TRUE(sameParent(5, 5));
    EXPECT_TRUE(sameParent(0, 5));
    EXPECT_TRUE(sameParent(5, 0));
    EXPECT_FALSE(sameParent(5, 6));
}

/* Chains of generations within one interval */

Generation generation(const ProcEntry& process, bool alive) {
    return Generation{process, false, alive, 0.0, {}, true, {}};
}

TEST(ChainRestarts, EachGenerationFollowsTheOneBefore) {
    // Predecessor gone, three short runs, the last one still running.
    std::vector<Generation> runs = {generation(service("svc", 101, 1), false),
                                    generation(service("svc", 102, 2), false),
                                    generation(service("svc", 103, 3), true)};
    EXPECT_EQ(chainRestarts({GoneProcess{100, Supervisor, 0}}, runs), (std::vector<std::size_t>{0, 1, 2}));
    // No predecessor: the first is a first appearance, the rest follow it.
    EXPECT_EQ(chainRestarts({}, runs), (std::vector<std::size_t>{1, 2}));
}

TEST(ChainRestarts, GrowthAndOtherParentsAreNoRestarts) {
    // Two new instances alive at the end, one predecessor: one restart only.
    std::vector<Generation> grown = {generation(service("svc", 101, 1), true),
                                     generation(service("svc", 102, 1), true)};
    EXPECT_EQ(chainRestarts({GoneProcess{100, Supervisor, 0}}, grown), (std::vector<std::size_t>{0}));
    // The predecessor had another parent.
    std::vector<Generation> other = {generation(service("svc", 101, 1, 77), true)};
    EXPECT_TRUE(chainRestarts({GoneProcess{100, Supervisor, 0}}, other).empty());
    // Parent not known on one side: matched.
    EXPECT_EQ(chainRestarts({GoneProcess{100, 0, 0}}, other), (std::vector<std::size_t>{0}));
}

TEST(ChainRestarts, UnsupervisedGenerationsTakeTheirPredecessorButAreNotCounted) {
    std::vector<Generation> noise = {generation(shellChild("sleep", 101, 1), false),
                                     generation(shellChild("sleep", 102, 2), false),
                                     generation(shellChild("sleep", 103, 3), true)};
    EXPECT_TRUE(chainRestarts({GoneProcess{100, 30, 0}}, noise).empty());
}

/* Memory of gone commands */

TEST(GoneCommands, RememberedForTheKeepTimeThenForgotten) {
    GoneCommands memory(10, 300.0);
    memory.remember("svc", GoneProcess{100, 40, 1000.0});
    std::optional<GoneProcess> back = memory.take("svc", 1300.0);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->pid, 100);
    EXPECT_EQ(back->ppid, 40);
    EXPECT_FALSE(memory.take("svc", 1300.0)) << "taken means forgotten";

    memory.remember("svc", GoneProcess{100, 40, 1000.0});
    EXPECT_FALSE(memory.take("svc", 1300.5)) << "past the keep time";
    EXPECT_EQ(memory.size(), 0u);

    memory.remember("svc", GoneProcess{100, 40, 1000.0});
    memory.forget("svc");
    EXPECT_FALSE(memory.take("svc", 1000.0));
}

TEST(GoneCommands, BoundedOldestForgottenFirst) {
    GoneCommands memory(3, 300.0);
    memory.remember("a", GoneProcess{1, 0, 1.0});
    memory.remember("b", GoneProcess{2, 0, 2.0});
    memory.remember("c", GoneProcess{3, 0, 3.0});
    memory.remember("a", GoneProcess{4, 0, 4.0}); // renewed: now the newest
    memory.remember("d", GoneProcess{5, 0, 5.0}); // pushes out b
    EXPECT_EQ(memory.size(), 3u);
    EXPECT_FALSE(memory.take("b", 5.0));
    ASSERT_TRUE(memory.take("a", 5.0));
    EXPECT_TRUE(memory.take("c", 5.0));
    EXPECT_TRUE(memory.take("d", 5.0));
}

TEST(GoneCommands, DefaultKeepsFiveMinutesAndAFewThousandCommands) {
    GoneCommands memory;
    for (int i = 0; i < 5000; ++i) memory.remember("c" + std::to_string(i), GoneProcess{i, 0, 0.0});
    EXPECT_EQ(memory.size(), MaxRememberedCommands);
    EXPECT_FALSE(memory.take("c0", 1.0)) << "the oldest went first";
    EXPECT_TRUE(memory.take("c4999", 300.0));
}

/* Whole intervals through the tracker */

// Feeds snapshots as the live tick does: one interval per snapshot, at
// one-second steps unless told otherwise.
struct Watch {
    RestartTracker tracker;
    double now = 100.0;
    bool first = true;

    const std::vector<CountedRestart>& tick(const Snapshot& current, const std::vector<Sighting>& sightings = {},
                                            double step = 1.0) {
        now += step;
        tracker.counted.clear();
        if (!first && !tracker.previous.empty()) tracker.countInterval(current, sightings, now);
        tracker.previous = current;
        first = false;
        return tracker.counted;
    }
    std::int32_t count(const std::string& command) const {
        auto found = tracker.counts.find(command);
        return found == tracker.counts.end() ? 0 : found->second;
    }
};

const ProcEntry Bystander{"init", 1, 1, 0, 1, 0};

TEST(CountInterval, PauseBridgedWhileRemembered) {
    Watch watch;
    watch.tick({Bystander, service("svc", 100, 10)});
    for (int i = 0; i < 60; ++i) watch.tick({Bystander}); // down for a minute
    EXPECT_EQ(watch.count("svc"), 0);
    const std::vector<CountedRestart>& counted = watch.tick({Bystander, service("svc", 101, 70)});
    EXPECT_EQ(watch.count("svc"), 1);
    ASSERT_EQ(counted.size(), 1u);
    EXPECT_EQ(counted[0].process.pid, 101);
    EXPECT_EQ(counted[0].count, 1);
    watch.tick({Bystander, service("svc", 101, 70)});
    EXPECT_EQ(watch.count("svc"), 1) << "a running process is counted once";
}

TEST(CountInterval, PauseLongerThanTheMemoryIsNotARestart) {
    Watch watch;
    watch.tick({Bystander, service("svc", 100, 10)});
    watch.tick({Bystander});
    watch.tick({Bystander}, {}, RememberSeconds + 2.0);
    watch.tick({Bystander, service("svc", 101, 70)});
    EXPECT_EQ(watch.count("svc"), 0);
    // Just inside the memory it is one.
    watch.tick({Bystander});
    watch.tick({Bystander}, {}, RememberSeconds - 2.0);
    watch.tick({Bystander, service("svc", 102, 80)});
    EXPECT_EQ(watch.count("svc"), 1);
}

TEST(CountInterval, FirstAppearanceNeverCounts) {
    Watch watch;
    watch.tick({Bystander});
    watch.tick({Bystander, service("svc", 100, 10)});
    watch.tick({Bystander, service("svc", 100, 10), service("other", 101, 11)});
    // Seen only by the looker, lived and died between two snapshots.
    watch.tick({Bystander, service("svc", 100, 10), service("other", 101, 11)},
               {seen(service("brief", 102, 12), watch.now + 0.5)});
    EXPECT_TRUE(watch.tracker.counts.empty());
}

TEST(CountInterval, ShrinkAndGrowthOfSupervisedPoolsAreNoRestarts) {
    Watch watch;
    Snapshot pool{Bystander};
    for (int i = 0; i < 20; ++i) pool.push_back(service("worker", 200 + i, 5));
    watch.tick(pool);
    Snapshot shrunk = pool;
    shrunk.erase(shrunk.begin() + 1); // the lowest pid, met first by a walk
    watch.tick(shrunk);
    Snapshot grown = shrunk;
    grown.push_back(service("worker", 300, 9));
    grown.push_back(service("worker", 301, 9));
    watch.tick(grown, {seen(service("worker", 300, 9), watch.now + 0.5)});
    EXPECT_TRUE(watch.tracker.counts.empty());
}

TEST(CountInterval, RunsBetweenSnapshotsFollowEachOther) {
    Watch watch;
    watch.tick({Bystander, service("svc", 100, 10)});
    // Three runs of 0.2 s in one second, the last still running.
    const std::vector<CountedRestart>& counted = watch.tick(
        {Bystander, service("svc", 103, 13)},
        {seen(service("svc", 101, 11), 101.2, "0::/system.slice/svc.service\n"),
         seen(service("svc", 102, 12), 101.5), seen(service("svc", 103, 13), 101.8)});
    EXPECT_EQ(watch.count("svc"), 3) << "the last run is seen twice, counted once";
    ASSERT_EQ(counted.size(), 3u);
    std::vector<std::int32_t> order;
    for (const CountedRestart& r : counted) order.push_back(r.process.pid);
    EXPECT_EQ(order, (std::vector<std::int32_t>{101, 102, 103})) << "in start order";
    EXPECT_EQ(counted[0].cgroup, "0::/system.slice/svc.service\n");
    EXPECT_EQ(counted[0].count, 1);
    EXPECT_EQ(counted[2].count, 3);
    // The running one seen again by the looker in the next interval: not again.
    watch.tick({Bystander, service("svc", 103, 13)}, {seen(service("svc", 103, 13), 102.1)});
    EXPECT_EQ(watch.count("svc"), 3);
}

TEST(CountInterval, RunsDuringAPauseBridgeAcrossIntervals) {
    Watch watch;
    watch.tick({Bystander, service("svc", 100, 10)});
    // Every run dies before a snapshot sees it.
    for (int i = 1; i <= 5; ++i)
        watch.tick({Bystander}, {seen(service("svc", 100 + i, 10 + i), watch.now + 0.3)});
    EXPECT_EQ(watch.count("svc"), 5);
}

TEST(CountInterval, SightingsOfThreadsKernelThreadsAndForkedChildrenAreNotGenerations) {
    Watch watch;
    watch.tick({Bystander, service("svc", 100, 10)});
    Sighting thread = seen(service("svc", 101, 11), 101.1);
    thread.thread = true;
    ProcEntry kernel{"kworker/1:0", 102, 12, 2, 0, TaskKernelThread};
    ProcEntry forked{"svc", 103, 13, 100, 103, TaskForkNoExec}; // the service's child before exec
    watch.tick({Bystander, service("svc", 100, 10)}, {thread, seen(kernel, 101.2), seen(forked, 101.3)});
    watch.tick({Bystander}, {}); // the service stops
    watch.tick({Bystander}, {thread, seen(forked, 103.3)});
    watch.tick({Bystander, ProcEntry{"kworker/1:0", 104, 14, 2, 0, TaskKernelThread}});
    EXPECT_TRUE(watch.tracker.counts.empty());
}

TEST(CountInterval, AForkedChildSeenAgainAfterExecCountsUnderItsOwnName) {
    Watch watch;
    watch.tick({Bystander, service("flap", 100, 10)});
    ProcEntry beforeExec{"runner", 101, 11, Supervisor, 101, TaskForkNoExec};
    watch.tick({Bystander}, {seen(beforeExec, 101.1), seen(service("flap", 101, 11), 101.102)});
    EXPECT_EQ(watch.tracker.counts, (Counts{{"flap", 1}}));
}

TEST(CountInterval, ShellLoopNoiseIsCountedOnlyLiterally) {
    // sleep 0.2 in a shell loop: each second the comparison finds one
    // replaced sleep, and the looker four more runs. Jobs, not restarts;
    // the literal comparison counts one a second.
    for (bool literal : {false, true}) {
        Watch watch;
        watch.tracker.literal = literal;
        const ProcEntry shell = shellChild("bash", 30, 1, 20);
        watch.tick({Bystander, shell, shellChild("sleep", 100, 10)});
        int pid = 101;
        for (int second = 0; second < 5; ++second) {
            std::vector<Sighting> runs;
            for (int k = 0; k < 4; ++k, ++pid) runs.push_back(seen(shellChild("sleep", pid, pid), watch.now + 0.2 * k));
            watch.tick({Bystander, shell, shellChild("sleep", pid, pid)}, runs);
            ++pid;
        }
        EXPECT_EQ(watch.count("sleep"), literal ? 5 : 0) << literal;
    }
}

TEST(CountInterval, OtherParentIsNotTheSameService) {
    Watch watch;
    watch.tick({Bystander, service("svc", 100, 10, 40)});
    watch.tick({Bystander});
    watch.tick({Bystander, service("svc", 101, 11, 41)});
    EXPECT_EQ(watch.count("svc"), 0);
}

// A process read while it exits, or after its parent changed, shows another
// parent than the one that started it: the first one known is matched.
TEST(CountInterval, TheParentMatchedIsTheOneItWasStartedBy) {
    Watch exiting;
    exiting.tick({Bystander, service("svc", 100, 10)});
    exiting.tick({Bystander});
    exiting.tick({Bystander, ProcEntry{"svc", 101, 11, 1, 101, TaskExiting}});
    EXPECT_EQ(exiting.count("svc"), 1);

    Watch reparented;
    reparented.tick({Bystander, service("svc", 100, 10)});
    reparented.tick({Bystander});
    reparented.tick({Bystander, ProcEntry{"svc", 101, 11, 77, 101, 0}},
                    {seen(service("svc", 101, 11), reparented.now + 0.5)});
    EXPECT_EQ(reparented.count("svc"), 1);
}

TEST(CountInterval, TheLiteralComparisonCountsAsBefore) {
    // A shell's job and a service of one name, both replaced: the literal
    // comparison counts the command once, the rule the service only.
    for (bool literal : {false, true}) {
        Watch watch;
        watch.tracker.literal = literal;
        watch.tick({Bystander, shellChild("bash", 30, 1, 20), shellChild("job", 100, 10), service("job", 200, 10)});
        watch.tick({Bystander, shellChild("bash", 30, 1, 20), shellChild("job", 101, 11), service("job", 201, 11)});
        EXPECT_EQ(watch.count("job"), 1) << literal;
        EXPECT_EQ(watch.tracker.counted.at(0).process.pid, literal ? 101 : 201);
    }
    // Past the working list every replaced entry counts, as before.
    Snapshot before{Bystander}, after{Bystander};
    std::vector<std::string> names;
    for (int i = 0; i < 70; ++i) names.push_back("c" + std::to_string(100 + i));
    for (int i = 0; i < 70; ++i) {
        before.push_back(shellChild(names[i].c_str(), 1000 + i, 1));
        after.push_back(shellChild(names[i].c_str(), 2000 + i, 2));
        after.push_back(shellChild(names[i].c_str(), 3000 + i, 2));
    }
    Watch many;
    many.tracker.literal = true;
    many.tick(before);
    many.tick(after);
    for (int i = 0; i < 70; ++i) EXPECT_EQ(many.count(names[i]), i < 64 ? 1 : 2) << i;
}

// A run seen twice between snapshots (its exec chain settling) is named by
// the later look and matched by the parent of the first.
TEST(CountInterval, ASettledRunKeepsTheParentItWasStartedBy) {
    Watch watch;
    watch.tick({Bystander, service("svc", 100, 10)});
    watch.tick({Bystander});
    ProcEntry first = service("setsid", 101, 11);
    first.session = 20; // before its setsid
    ProcEntry settled = service("svc", 101, 11, 1); // read again after its supervisor went
    watch.tick({Bystander}, {seen(first, watch.now + 0.1), seen(settled, watch.now + 0.2)});
    EXPECT_EQ(watch.tracker.counts, (Counts{{"svc", 1}}));
    ASSERT_EQ(watch.tracker.counted.size(), 1u);
    EXPECT_EQ(watch.tracker.counted[0].process.ppid, Supervisor);
}

TEST(CountInterval, ResetForgetsGoneCommands) {
    Watch watch;
    watch.tick({Bystander, service("svc", 100, 10)});
    watch.tick({Bystander});
    watch.tracker.reset();
    watch.first = true;
    watch.tick({Bystander});
    watch.tick({Bystander, service("svc", 101, 11)});
    EXPECT_EQ(watch.count("svc"), 0);
}

} // namespace
