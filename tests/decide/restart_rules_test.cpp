// The counting rules beyond the snapshot comparison, on scripted
// observations: which generations are supervised, chains of generations,
// the memory of gone commands, and whole intervals through the tracker
// (pauses, runs between snapshots, noise, dedup between the sources).
#include "decide/restart_rules.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "decide/restart_tracker.h"
#include "proc/wait_status.h"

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

// The one supervised rule and its two uses: a generation (exec'd, session
// leader or child of init) and the looker's wider net for cgroup reads
// (also a group leader, also before its exec).
TEST(SupervisedRule, GenerationsAndTheLookersCandidates) {
    ProcEntry groupLeader = shellChild("svc", 100, 1);
    groupLeader.pgid = 100;
    struct Case {
        const char* what;
        ProcEntry process;
        bool thread;
        bool supervised, generation, candidate;
    } cases[] = {
        {"session leader", service("svc", 100, 1), false, true, true, true},
        {"child of init", ProcEntry{"svc", 100, 1, InitPid, 7, 0}, false, true, true, true},
        {"group leader only", groupLeader, false, false, false, true},
        {"session leader before its exec", ProcEntry{"sh", 100, 1, Supervisor, 100, TaskForkNoExec}, false, true,
         false, true},
        {"shell child", shellChild("sleep", 100, 1), false, false, false, false},
        {"thread", service("svc", 100, 1), true, false, false, false},
        {"kernel thread under init", ProcEntry{"kworker/0:1", 100, 1, InitPid, 100, TaskKernelThread}, false,
         false, false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(supervisedProcess(c.process, c.thread, false), c.supervised) << c.what;
        EXPECT_EQ(supervisedGeneration(c.process, c.thread), c.generation) << c.what;
        EXPECT_EQ(isSupervisedCandidate(c.process, c.thread), c.candidate) << c.what;
    }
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

// The chain's links whose generation the supervised rule alone would count.
std::vector<std::size_t> chainRestarts(std::vector<GoneProcess> pool, std::span<const Generation> generations) {
    std::vector<std::size_t> restarts;
    for (const ChainLink& link : chainRuns(std::move(pool), generations))
        if (supervisedGeneration(generations[link.at].process, generations[link.at].thread))
            restarts.push_back(link.at);
    return restarts;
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

// The latest run remembered of command, taking the command out.
std::optional<GoneProcess> take(GoneCommands& memory, std::string_view command, double now) {
    std::vector<GoneProcess> runs = memory.takeAll(command, now);
    if (runs.empty()) return std::nullopt;
    return runs.back();
}

TEST(GoneCommands, RememberedForTheKeepTimeThenForgotten) {
    GoneCommands memory(10, 300.0);
    memory.remember("svc", GoneProcess{100, 40, 1000.0});
    std::optional<GoneProcess> back = take(memory, "svc", 1300.0);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->pid, 100);
    EXPECT_EQ(back->ppid, 40);
    EXPECT_FALSE(take(memory, "svc", 1300.0)) << "taken means forgotten";

    memory.remember("svc", GoneProcess{100, 40, 1000.0});
    EXPECT_FALSE(take(memory, "svc", 1300.5)) << "past the keep time";
    EXPECT_EQ(memory.size(), 0u);

    memory.remember("svc", GoneProcess{100, 40, 1000.0});
    memory.takeAll("svc", 0.0);  // taken out, whatever its age
    EXPECT_FALSE(take(memory, "svc", 1000.0));
}

TEST(GoneCommands, BoundedOldestForgottenFirst) {
    GoneCommands memory(3, 300.0);
    memory.remember("a", GoneProcess{1, 0, 1.0});
    memory.remember("b", GoneProcess{2, 0, 2.0});
    memory.remember("c", GoneProcess{3, 0, 3.0});
    memory.remember("a", GoneProcess{4, 0, 4.0}); // renewed: now the newest
    memory.remember("d", GoneProcess{5, 0, 5.0}); // pushes out b
    EXPECT_EQ(memory.size(), 3u);
    EXPECT_FALSE(take(memory, "b", 5.0));
    ASSERT_TRUE(take(memory, "a", 5.0));
    EXPECT_TRUE(take(memory, "c", 5.0));
    EXPECT_TRUE(take(memory, "d", 5.0));
}

TEST(GoneCommands, DefaultKeepsFiveMinutesAndAFewThousandCommands) {
    GoneCommands memory;
    for (int i = 0; i < 5000; ++i) memory.remember(std::string("c").append(std::to_string(i)), GoneProcess{i, 0, 0.0});
    EXPECT_EQ(memory.size(), MaxRememberedCommands);
    EXPECT_FALSE(take(memory, "c0", 1.0)) << "the oldest went first";
    EXPECT_TRUE(take(memory, "c4999", 300.0));
}

// Thousands of one-off names (jobs named uniquely) go first: a command that
// went before, a crash loop's, stays remembered through them; one forgotten
// at its first end (nothing yet told it from a one-off) is known again at
// its next.
TEST(GoneCommands, OneOffNamesCannotPushOutACommandThatRepeats) {
    GoneCommands memory;
    memory.remember("svc", GoneProcess{100, 40, 1.0});
    ASSERT_TRUE(take(memory, "svc", 2.0));
    memory.remember("svc", GoneProcess{101, 40, 3.0});
    for (int i = 0; i < 10000; ++i) memory.remember("job-" + std::to_string(i), GoneProcess{1000 + i, 30, 4.0});
    EXPECT_EQ(memory.size(), MaxRememberedCommands);
    std::optional<GoneProcess> back = take(memory, "svc", 5.0);
    ASSERT_TRUE(back) << "a repeating command outlives the flood";
    EXPECT_EQ(back->pid, 101);
    EXPECT_FALSE(take(memory, "job-0", 5.0)) << "the oldest one-off went first";
    EXPECT_TRUE(take(memory, "job-9999", 5.0));

    GoneCommands small(4, 300.0);
    auto flood = [&small](const char* stem) {
        for (int i = 0; i < 10; ++i) small.remember(stem + std::to_string(i), GoneProcess{i + 1, 30, 1.0});
    };
    small.remember("svc", GoneProcess{100, 40, 1.0});
    flood("a");
    EXPECT_FALSE(take(small, "svc", 2.0)) << "at its first end it is one name among many";
    small.remember("svc", GoneProcess{101, 40, 2.0});
    flood("b");
    EXPECT_TRUE(take(small, "svc", 3.0)) << "gone before, though forgotten since";
    // Only repeating ones left: the oldest of them goes.
    GoneCommands full(2, 300.0);
    for (const char* name : {"x", "y", "x", "y", "z", "z"}) full.remember(name, GoneProcess{1, 30, 1.0});
    EXPECT_EQ(full.size(), 2u);
    EXPECT_FALSE(take(full, "x", 2.0));
    EXPECT_TRUE(take(full, "y", 2.0));
    EXPECT_TRUE(take(full, "z", 2.0));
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

// A service restarted every 40 s while 10,000 jobs with names of their own
// run and end between its runs (250 a second, seen by the looker): its gap
// is bridged and each restart counted.
TEST(CountInterval, ASlowCrashLoopIsCountedThroughAFloodOfOneOffNames) {
    Watch watch;
    std::int32_t jobPid = 5000;
    auto down = [&](int seconds, int jobsPerSecond) {
        for (int s = 0; s < seconds; ++s) {
            std::vector<Sighting> jobs;
            for (int j = 0; j < jobsPerSecond; ++j, ++jobPid)
                jobs.push_back(seen(shellChild(("job-" + std::to_string(jobPid)).c_str(), jobPid, jobPid),
                                    watch.now + 0.5));
            watch.tick({Bystander}, jobs);
        }
    };
    watch.tick({Bystander, service("svc", 100, 10)});
    down(40, 0);
    watch.tick({Bystander, service("svc", 101, 60)});
    EXPECT_EQ(watch.count("svc"), 1);
    down(40, 250);
    EXPECT_EQ(jobPid - 5000, 10000);
    watch.tick({Bystander, service("svc", 102, 110)});
    EXPECT_EQ(watch.count("svc"), 2) << "remembered through the flood";
    down(40, 250);
    watch.tick({Bystander, service("svc", 103, 160)});
    EXPECT_EQ(watch.count("svc"), 3);
    for (int job : {5000, 9000, 14999})
        EXPECT_EQ(watch.count("job-" + std::to_string(job)), 0) << "a one-off name is never a restart";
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

    // A shell's job orphaned by its shell's end, read while exiting.
    Watch orphan;
    const ProcEntry shell = shellChild("bash", 30, 1, 20);
    orphan.tick({Bystander, shell, shellChild("sleep", 100, 10)});
    orphan.tick({Bystander, ProcEntry{"sleep", 101, 11, 1, 20, TaskExiting}});
    EXPECT_EQ(orphan.count("sleep"), 0);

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
    for (int i = 0; i < 70; ++i) names.push_back(std::string("c").append(std::to_string(100 + i)));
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

// The snapshot is read after the sightings of its interval are taken, so
// one of them is the earlier read even when the looker saw it a moment
// after the tick began: its parent is the one the run was started by, not
// the later read's (init, once the supervisor went).
TEST(CountInterval, ARunInTheSnapshotKeepsTheParentOfItsEarlierSighting) {
    Watch watch;
    watch.tick({Bystander, service("svc", 100, 10)});
    ProcEntry reparented = service("svc", 101, 11, InitPid);
    const double now = watch.now + 1.0;
    for (double lag : {-0.1, 0.0, 0.001}) {
        Watch w = watch;
        w.tick({Bystander, reparented}, {seen(service("svc", 101, 11), now + lag)});
        ASSERT_EQ(w.tracker.counted.size(), 1u) << lag;
        EXPECT_EQ(w.tracker.counted[0].process.ppid, Supervisor) << lag;
    }
}

// Two supervisors crash-looping one command (two containers of an image):
// each one's runs follow its own, seen only between snapshots.
TEST(CountInterval, TwoSupervisorsOfOneCommandEachKeepTheirChain) {
    Watch watch;
    watch.tick({Bystander});
    std::int32_t pid = 100;
    for (int second = 0; second < 6; ++second, pid += 2)
        watch.tick({Bystander}, {seen(service("svc", pid, pid, 40), watch.now + 0.2),
                                 seen(service("svc", pid + 1, pid + 1, 41), watch.now + 0.6)});
    EXPECT_EQ(watch.count("svc"), 10) << "each run after each supervisor's first";
    // Runs of 3 s, seen by the snapshots, the two supervisors out of step.
    Watch slow;
    std::int32_t a = 200, b = 300;
    slow.tick({Bystander, service("svc", a, a, 40), service("svc", b, b, 41)});
    for (int step = 0; step < 8; ++step) {
        if (step % 2) ++a; else ++b;
        slow.tick({Bystander, service("svc", a, a, 40), service("svc", b, b, 41)});
    }
    EXPECT_EQ(slow.count("svc"), 8);
    GoneCommands memory(10, 300.0);
    memory.remember("svc", GoneProcess{100, 40, 1.0});
    memory.remember("svc", GoneProcess{101, 41, 2.0});
    memory.remember("svc", GoneProcess{102, 40, 3.0}); // renews parent 40's
    std::vector<GoneProcess> both = memory.takeAll("svc", 4.0);
    ASSERT_EQ(both.size(), 2u);
    EXPECT_EQ(both[0].pid, 101);
    EXPECT_EQ(both[1].pid, 102);
    EXPECT_TRUE(memory.takeAll("svc", 4.0).empty());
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

namespace {

/* The rule on the facts of one matched run */

ProcEntry runOf(std::int32_t pid, std::int32_t ppid, std::int32_t session, std::int32_t pgid,
                std::uint32_t flags = 0, std::int32_t foreground = -1) {
    ProcEntry p{"x", pid, 1, ppid, session, flags};
    p.pgid = pgid;
    p.foregroundGroup = foreground;
    return p;
}

struct VerdictCase {
    const char* what;
    ProcEntry process;
    ParentKind parent;
    bool byShell = false;
    std::size_t loopRestarts = 0; // what shell_loops.h tells of a shell's child
    bool pastExecWindow = true;
    bool thread = false;
    RunVerdict verdict;
};

TEST(JudgeRun, ServicesOfSupervisorsAndKeepAliveLoopsJobsOfShellsDaemonsAndRunners) {
    using enum RunVerdict;
    using enum ParentKind;
    const VerdictCase cases[] = {
        {"supervisord's program: a group leader", runOf(100, 40, 20, 100), Supervisor, false, false, true, false, Service},
        {"a session leader (service manager, setsid prog)", runOf(100, 40, 100, 100), Supervisor, false, false, true, false, Service},
        {"setsid prog in a shell loop", runOf(100, 30, 100, 100), Shell, false, false, true, false, Service},
        {"runit's service: a plain child of runsv", runOf(100, 40, 20, 20), Supervisor, false, false, true, false, Service},
        {"runit's finish: a shell script of runsv", runOf(100, 40, 20, 20), Supervisor, true, false, true, false, Job},
        {"a polling loop's sleep", runOf(100, 30, 20, 20), Shell, false, false, true, false, Job},
        {"a job of a shell with job control, no terminal", runOf(100, 30, 20, 100), Shell, false, false, true, false, Job},
        {"an interactive shell's foreground job", runOf(100, 30, 20, 100, 0, 100), Shell, false, false, true, false, Job},
        {"another program's foreground job: as its plain child", runOf(100, 30, 20, 100, 0, 100), JobRunner, false, false, true, false, Job},
        {"make's compiler", runOf(100, 50, 20, 20), JobRunner, false, false, true, false, Job},
        {"a python3 agent's df", runOf(100, 50, 20, 20), JobRunner, false, false, true, false, Job},
        {"a plain child whose parent went", runOf(100, 50, 20, 20), Gone, false, false, true, false, Job},
        {"parent not known (the example data)", runOf(100, 0, 0, 0), NotKnown, false, false, true, false, Service},
        {"a child of init", runOf(100, 1, 20, 20), Supervisor, false, false, true, false, Service},
        {"a pool's forked worker", runOf(100, 50, 20, 20, TaskForkNoExec), JobRunner, false, false, true, false, NotARun},
        {"a shell's subshell", runOf(100, 30, 20, 20, TaskForkNoExec), Shell, false, false, true, false, NotARun},
        {"a daemon's detached child past the exec window", runOf(100, 1, 100, 100, TaskForkNoExec), Shell, false, false, true, false, Service},
        {"a child killed after setsid, before its exec", runOf(100, 40, 100, 100, TaskForkNoExec), Supervisor, false, false, false, false, NotARun},
        {"a thread", runOf(100, 40, 100, 100), Supervisor, false, false, true, true, NotARun},
        {"a kernel thread", runOf(100, 2, 0, 0, TaskKernelThread), Supervisor, false, false, true, false, NotARun},
        {"a shell's keep-alive loop's program", runOf(100, 30, 20, 20), Shell, false, true, true, false, Service},
        {"the same under job control (a tmux loop)", runOf(100, 30, 20, 100, 0, 100), Shell, false, true, true, false, Service},
        {"a keep-alive loop's subshell", runOf(100, 30, 20, 20, TaskForkNoExec), Shell, false, true, true, false, NotARun},
        {"a daemon's check program (true, ip -o link)", runOf(100, 60, 20, 20), Daemon, false, false, true, false, Job},
        {"a custom supervisor's program in its own group", runOf(100, 60, 20, 100), Daemon, false, false, true, false, Service},
        {"a container shim's plain child", runOf(100, 70, 20, 20), Supervisor, false, false, true, false, Service},
    };
    for (const VerdictCase& c : cases) {
        RunFacts facts;
        facts.process = c.process;
        facts.parent = c.parent;
        facts.byShell = c.byShell;
        facts.loopRestarts = c.loopRestarts;
        facts.pastExecWindow = c.pastExecWindow;
        facts.thread = c.thread;
        EXPECT_EQ(judgeRun(facts), c.verdict) << c.what;
    }
}

// A keep-alive loop's held-back first restart is added only where the loop
// alone made the run a service: `setsid prog` in a loop counted it already.
TEST(JudgeRun, AKeepAliveLoopsHeldRestartIsAddedOnlyWhereTheLoopAloneCounts) {
    using enum ParentKind;
    struct Case {
        const char* what;
        ProcEntry process;
        ParentKind parent;
        std::size_t loopRestarts;
        std::size_t restarts;
    } cases[] = {
        {"the loop's second run: its first was held back", runOf(100, 30, 20, 20), Shell, 2, 2},
        {"the loop's later runs", runOf(100, 30, 20, 20), Shell, 1, 1},
        {"setsid prog in a loop: counted as a session leader from the first", runOf(100, 30, 100, 100), Shell, 2, 1},
        {"a group leader under a shell with job control is still the loop's", runOf(100, 30, 20, 100), Shell, 2, 2},
        {"a supervisor's program", runOf(100, 40, 20, 100), Supervisor, 0, 1},
    };
    for (const Case& c : cases) {
        RunFacts facts;
        facts.process = c.process;
        facts.parent = c.parent;
        facts.loopRestarts = c.loopRestarts;
        ASSERT_EQ(judgeRun(facts), RunVerdict::Service) << c.what;
        EXPECT_EQ(restartsOfService(facts), c.restarts) << c.what;
    }
}

TEST(JudgeRun, TheCommandLineIsAskedForOnlyWhenTheVerdictHangsOnIt) {
    RunFacts plain;
    plain.process = runOf(100, 40, 20, 20);
    plain.parent = ParentKind::Supervisor;
    EXPECT_TRUE(needsCommandLine(plain));
    RunFacts leader = plain;
    leader.process = runOf(100, 40, 20, 100);
    EXPECT_FALSE(needsCommandLine(leader)) << "a group leader counts whatever runs it";
    RunFacts job = plain;
    job.parent = ParentKind::Shell;
    EXPECT_FALSE(needsCommandLine(job));
    RunFacts daemons = plain;
    daemons.parent = ParentKind::Daemon;
    EXPECT_FALSE(needsCommandLine(daemons)) << "a daemon's plain child is a job whatever runs it";
}

/* Facts from names, command lines and wait statuses */

TEST(RunNames, InterpretersByTheirScript) {
    struct Case {
        const char* command;
        std::string cmdline;
        const char* name;
    };
    using namespace std::string_literals;
    std::string accents;
    for (int i = 0; i < 30; ++i) accents += "\xc3\xa9";
    const std::string longAccented = "python3 a" + accents.substr(0, 54);  // 63 bytes: the next one would tear
    const Case cases[] = {
        {"python3", "/usr/bin/python3\0/srv/billing.py\0"s, "python3 billing.py"},
        {"python3", "python3\0a"s + accents + ".py\0"s, longAccented.c_str()},
        {"python3", "python3\0-u\0mailer.py\0--port\0"s, "python3 mailer.py"},
        {"python3.11", "python3.11\0-m\0http.server\0"s, "python3.11 http.server"},
        {"perl", "perl\0-w\0/opt/job.pl\0"s, "perl job.pl"},
        {"node", "node\0server.js\0"s, "node server.js"},
        {"python3", "python3\0-c\0print(1)\0"s, ""},
        {"python3", "python3\0"s, ""},
        {"python3", ""s, ""},
        {"python3 billing.py", "python3\0other.py\0"s, ""}, // already named
        {"sleep", "sleep\0script.py\0"s, ""},               // not an interpreter
        {"python3", "python3\0"s + std::string(200, 'a') + "\0"s, nullptr},
    };
    for (const Case& c : cases) {
        std::string name = scriptRunName(c.command, c.cmdline);
        if (c.name)
            EXPECT_EQ(name, c.name) << c.command;
        else
            EXPECT_EQ(name.size(), MaxRunNameBytes) << "bounded";
    }
}

TEST(RunNames, ACutNameByTheWholeNameItsCommandLineGives) {
    struct Case {
        const char* command;
        std::string cmdline;
        const char* name; // empty: the kernel's name stays
    };
    using namespace std::string_literals;
    const Case cases[] = {
        {"prometheus-node", "/usr/bin/prometheus-node-exporter\0--web.listen-address=:9100\0"s,
         "prometheus-node-exporter"},
        {"averyveryverylo", "./averyveryverylongservicename\0"s, "averyveryverylongservicename"},
        {"averyveryverylo", "averyveryverylongservicetwo\0-x\0"s, "averyveryverylongservicetwo"},
        // A script: the kernel's name is the script's, the first argument its shell.
        {"averyveryverylo", "/bin/bash\0/srv/averyveryverylongservicename\0"s, "averyveryverylongservicename"},
        {"averyveryverylo", "averyveryverylo\0"s, ""},            // exactly 15 bytes long
        {"averyveryverylo", "myapp: worker process\0"s, ""},     // a title set over argv
        {"averyveryverylo", ""s, ""},                              // gone, or a zombie
        {"short", "/usr/bin/shorter\0"s, ""},                     // not cut
        {"averyveryverylo", "/x/averyveryverylo"s + std::string(100, 'n') + "\0"s, nullptr},
    };
    for (const Case& c : cases) {
        std::string name = runNameOf(c.command, c.cmdline);
        if (c.name)
            EXPECT_EQ(name, c.name) << c.cmdline;
        else
            EXPECT_EQ(name.size(), MaxRunNameBytes) << "bounded";
    }
    EXPECT_TRUE(namedByCommandLine("prometheus-node"));
    EXPECT_TRUE(namedByCommandLine("python3"));
    EXPECT_FALSE(namedByCommandLine("python3 billing.py"));
    EXPECT_FALSE(namedByCommandLine("prometheus-node-exporter"));
    EXPECT_FALSE(namedByCommandLine("nginx"));
}

TEST(RunNames, ShellsByNameOrByTheirScriptsFirstArgument) {
    using namespace std::string_literals;
    EXPECT_TRUE(runByShell("finish", "/bin/sh\0./finish\0"s + "0\0"s));
    EXPECT_TRUE(runByShell("sh", ""));
    EXPECT_FALSE(runByShell("rn-fast", "./rn-fast\0"s + "0.05\0"s));
    EXPECT_EQ(parentKindByCommandLine(ParentKind::Daemon, "poll.sh", "/bin/sh\0./poll.sh\0"s), ParentKind::Shell);
    EXPECT_EQ(parentKindByCommandLine(ParentKind::Daemon, "agent.py", "/usr/bin/python3\0./agent.py\0"s),
              ParentKind::JobRunner);
    EXPECT_EQ(parentKindByCommandLine(ParentKind::Daemon, "monitord", "monitord\0-f\0"s), ParentKind::Daemon);
    EXPECT_EQ(parentKindByCommandLine(ParentKind::Daemon, "monitord", ""), ParentKind::Daemon);
    EXPECT_EQ(parentKindByCommandLine(ParentKind::Supervisor, "runsv", "/bin/sh\0x\0"s), ParentKind::Supervisor)
        << "a supervisor by name is not asked";
    EXPECT_EQ(parentKindOf(30, nullptr), ParentKind::Gone);
    EXPECT_EQ(parentKindOf(0, nullptr), ParentKind::NotKnown);
    const std::string bash = "bash", make = "make", python = "python3.11", runsv = "runsv";
    EXPECT_EQ(parentKindOf(30, &bash), ParentKind::Shell);
    EXPECT_EQ(parentKindOf(30, &make), ParentKind::JobRunner);
    EXPECT_EQ(parentKindOf(30, &python), ParentKind::JobRunner);
    EXPECT_EQ(parentKindOf(30, &runsv), ParentKind::Supervisor);
    for (std::string name : {"tini", "containerd-shim", "supervise", "s6-supervise", "conmon"})
        EXPECT_EQ(parentKindOf(30, &name), ParentKind::Supervisor) << name;
    for (std::string name : {"monitord", "start-stop-daem", "xdotool", "flapscan"})
        EXPECT_EQ(parentKindOf(30, &name), ParentKind::Daemon) << name;
    for (std::string name : {"apt-get", "dpkg", "unattended-upgr"})
        EXPECT_EQ(parentKindOf(30, &name), ParentKind::JobRunner) << name;
}

TEST(WaitStatus, AZombiesStatusDecoded) {
    struct Case {
        std::int32_t status;
        int exitStatus, signal;
    };
    const Case cases[] = {
        {0x0100, 1, 0},  // exit 1
        {0x0009, 0, 9},  // SIGKILL
        {0x0086, 0, 6},  // SIGABRT with a core
        {0x0000, 0, 0},  // exit 0, or hidden from who may not trace it
    };
    for (const Case& c : cases) {
        Ending decoded = endingOfWaitStatus(static_cast<std::uint32_t>(c.status));
        EXPECT_EQ(decoded.code, c.exitStatus) << c.status;
        EXPECT_EQ(decoded.signal, c.signal) << c.status;
    }
}

} // namespace

namespace {

/* Whole structures, scripted as the looker and the snapshots see them */

ProcEntry plainChild(const char* command, std::int32_t pid, std::uint64_t start, std::int32_t parent) {
    ProcEntry p{command, pid, start, parent, 20, 0};
    p.pgid = 20;
    return p;
}

TEST(Structures, RunitServiceCountedItsFinishScriptAndItsSleepNot) {
    using namespace std::string_literals;
    Watch watch;
    std::map<std::int32_t, std::string> cmdlines;
    watch.tracker.readCmdline = [&](std::int32_t pid) { return cmdlines.count(pid) ? cmdlines[pid] : ""; };
    const ProcEntry runsv = plainChild("runsv", 40, 1, 39);
    cmdlines[40] = "runsv\0rn-kill\0"s;
    watch.tick({Bystander, runsv, plainChild("rn-kill", 100, 10, 40)});
    std::int32_t pid = 101;
    for (int cycle = 0; cycle < 4; ++cycle) {
        // The run script execs the service: seen as "run", then as itself.
        std::int32_t service = pid++;
        watch.tick({Bystander, runsv},
                   {seen(plainChild("run", service, service, 40), watch.now + 0.1),
                    seen(plainChild("rn-kill", service, service, 40), watch.now + 0.12)});
        // Then finish, a shell script, sleeps 2 s.
        std::int32_t finish = pid++, sleeper = pid++;
        cmdlines[finish] = "/bin/sh\0./finish\0-1\0"s + "9\0"s;
        watch.tick({Bystander, runsv, plainChild("finish", finish, finish, 40), plainChild("sleep", sleeper, sleeper, finish)});
        watch.tick({Bystander, runsv, plainChild("finish", finish, finish, 40), plainChild("sleep", sleeper, sleeper, finish)});
    }
    EXPECT_EQ(watch.tracker.counts, (Counts{{"rn-kill", 4}}));
}

TEST(Structures, InterpretersAreCountedByTheirScripts) {
    using namespace std::string_literals;
    Watch watch;
    std::map<std::int32_t, std::string> cmdlines;
    int reads = 0;
    watch.tracker.readCmdline = [&](std::int32_t pid) {
        ++reads;
        return cmdlines.count(pid) ? cmdlines[pid] : "";
    };
    const ProcEntry supervisord = plainChild("supervisord", 40, 1, 1);
    auto python = [&](std::int32_t pid, const char* script) {
        cmdlines[pid] = "/usr/bin/python3\0"s + script + "\0"s;
        ProcEntry p = service("python3", pid, pid);
        p.pgid = pid;
        return p;
    };
    auto tick = [&](Snapshot current, std::vector<Sighting> sightings = {}) {
        watch.tracker.nameRuns(current, sightings);
        watch.tick(current, sightings);
    };
    tick({Bystander, supervisord, python(100, "billing.py"), python(200, "mailer.py")});
    tick({Bystander, supervisord, python(100, "billing.py"), python(200, "mailer.py")});
    EXPECT_EQ(reads, 2) << "read once per new run";
    tick({Bystander, supervisord, python(101, "billing.py"), python(200, "mailer.py")});
    // A short run the looker saw, with the command line it read.
    Sighting brief = seen(python(201, "mailer.py"), watch.now + 0.3);
    brief.cmdline = cmdlines[201];
    tick({Bystander, supervisord, python(101, "billing.py"), python(202, "mailer.py")}, {brief});
    EXPECT_EQ(watch.tracker.counts, (Counts{{"python3 billing.py", 1}, {"python3 mailer.py", 2}}));
}

// 1,500 one-off scripts a second, each its own session, from one loop: far
// more new interpreter runs than command-line reads an interval may make.
// Those left unread are no restarts of the bare interpreter, and a real
// crash loop beside them is read first and counted.
TEST(Structures, AFloodOfOneOffScriptsIsNoRestartOfTheInterpreter) {
    using namespace std::string_literals;
    RestartTracker tracker;
    std::map<std::int32_t, std::string> cmdlines;
    tracker.readCmdline = [&](std::int32_t pid) { return cmdlines.count(pid) ? cmdlines[pid] : ""s; };
    const ProcEntry loop = plainChild("sh", 30, 1, 1);
    const ProcEntry supervisord = plainChild("supervisord", 40, 1, 1);
    std::int32_t pid = 1000;
    constexpr int Seconds = 6;
    for (int second = 0; second < Seconds; ++second) {
        Snapshot current{Bystander, loop, supervisord};
        for (int job = 0; job < 1500; ++job, ++pid) {
            cmdlines[pid] = "python3\0job"s + std::to_string(pid) + ".py\0"s;
            current.push_back(service("python3", pid, static_cast<std::uint64_t>(pid), 30));
            current.back().pgid = pid;
        }
        // Listed last, as a new pid is: the reads must not all be spent before it.
        cmdlines[pid] = "/usr/bin/python3\0/srv/billing.py\0"s;
        current.push_back(plainChild("python3", pid, static_cast<std::uint64_t>(pid), 40));
        ++pid;
        std::vector<Sighting> none;
        tracker.step(current, none, 100.0 + second, second);
    }
    EXPECT_EQ(tracker.counts, (Counts{{"python3 billing.py", Seconds - 1}}));
}

// Two services the kernel cuts to one name are two rows under their whole
// names, read once per new run; a kernel thread of that length is not read.
TEST(Structures, TwoCutNamesAreTwoServicesUnderTheirWholeNames) {
    using namespace std::string_literals;
    Watch watch;
    std::map<std::int32_t, std::string> cmdlines;
    std::vector<std::int32_t> reads;
    watch.tracker.readCmdline = [&](std::int32_t pid) {
        reads.push_back(pid);
        return cmdlines.count(pid) ? cmdlines[pid] : "";
    };
    auto longName = [&](std::int32_t pid, const char* whole) {
        cmdlines[pid] = "/opt/bin/"s + whole + "\0--serve\0"s;
        return service("averyveryverylo", pid, pid);
    };
    ProcEntry worker{"kworker/u64:2-ev", 2, 1, 0, 0, TaskKernelThread};
    worker.command = "kworker/u64:2-e"; // 15 bytes, like a long service
    auto tick = [&](Snapshot current, std::vector<Sighting> sightings = {}) {
        watch.tracker.nameRuns(current, sightings);
        watch.tick(current, sightings);
    };
    tick({Bystander, worker, longName(100, "averyveryverylongservicename"), longName(200, "averyveryverylongservicetwo")});
    tick({Bystander, worker, longName(100, "averyveryverylongservicename"), longName(200, "averyveryverylongservicetwo")});
    EXPECT_EQ(reads, (std::vector<std::int32_t>{100, 200})) << "once per new run, never a kernel thread";
    for (std::int32_t i = 1; i <= 3; ++i) {
        // The second service's short runs the looker saw between snapshots, with their command lines.
        Sighting brief = seen(longName(200 + 2 * i - 1, "averyveryverylongservicetwo"), watch.now + 0.5);
        brief.cmdline = cmdlines[brief.process.pid];
        tick({Bystander, worker, longName(100 + i, "averyveryverylongservicename"),
              longName(200 + 2 * i, "averyveryverylongservicetwo")},
             {brief});
    }
    EXPECT_EQ(watch.tracker.counts,
              (Counts{{"averyveryverylongservicename", 3}, {"averyveryverylongservicetwo", 6}}));
    for (const CountedRestart& restart : watch.tracker.counted)
        EXPECT_EQ(restart.process.command, restart.command) << "the counted process carries the same name";
}

TEST(Structures, LoopsOfScriptsRunByTheirShebangAreJobs) {
    using namespace std::string_literals;
    Watch watch;
    watch.tracker.readCmdline = [](std::int32_t pid) {
        return pid == 30 ? "/bin/sh\0./poll.sh\0"s : pid == 50 ? "/usr/bin/python3\0./agent.py\0"s : ""s;
    };
    const ProcEntry poll = plainChild("poll.sh", 30, 1, 29), agent = plainChild("agent.py", 50, 1, 29);
    std::int32_t pid = 100;
    for (int i = 0; i < 5; ++i, pid += 2)
        watch.tick({Bystander, poll, agent, plainChild("sleep", pid, pid, 30), plainChild("df", pid + 1, pid + 1, 50)});
    EXPECT_TRUE(watch.tracker.counts.empty());
}

TEST(Structures, ADetachingDaemonIsCountedOnceAPauseNotItsStarter) {
    Watch watch;
    const ProcEntry loop = shellChild("sh", 30, 1, 20);
    std::int32_t pid = 100;
    auto cycle = [&] {
        std::int32_t starter = pid++, daemon = pid++;
        ProcEntry forked{"dm-daemon", daemon, static_cast<std::uint64_t>(daemon), 1, daemon, TaskForkNoExec};
        forked.pgid = daemon;
        // The starter lives a moment; its forked child detaches and lives on.
        watch.tick({Bystander, loop, forked}, {seen(shellChild("dm-daemon", starter, starter), watch.now + 0.1)});
        watch.tick({Bystander, loop});
        for (int i = 0; i < 4; ++i) watch.tick({Bystander, loop}); // the 5 s pause
    };
    watch.tick({Bystander, loop});
    for (int i = 0; i < 4; ++i) cycle();
    EXPECT_EQ(watch.tracker.counts, (Counts{{"dm-daemon", 3}}));
}

// A runit run script (#!/bin/bash, then exec prog) that a snapshot caught
// before its exec is no run of "run": it is still there, under the name it
// exec'd, at the next snapshot. Its command line, read late, is the
// program's already.
TEST(Structures, ARunScriptCaughtBeforeItsExecIsNoRunOfItsOwn) {
    using namespace std::string_literals;
    Watch watch;
    watch.tracker.readCmdline = [](std::int32_t) { return "/srv/rn-bash\0"s + "0.3\0"s; };
    const ProcEntry runsv = plainChild("runsv", 40, 1, 39);
    watch.tick({Bystander, runsv});
    for (std::int32_t pid = 100; pid < 110; pid += 2) {
        watch.tick({Bystander, runsv, plainChild("run", pid, pid, 40)});
        watch.tick({Bystander, runsv, plainChild("rn-bash", pid, pid, 40)});
        // It ended; runsv starts it again a second later.
        watch.tick({Bystander, runsv});
    }
    EXPECT_EQ(watch.tracker.counts, (Counts{{"rn-bash", 4}}));
}

// A Node.js service whose manager sets process.title a moment after exec:
// counted under its title, whether a snapshot caught it before the title
// (the look that saw the title then comes with the next snapshot), after
// it, or only the looks saw it.
TEST(Structures, AServiceThatSetsItsTitleCountsUnderIt) {
    enum class Seen { SnapshotBeforeTitle, SnapshotAfterTitle, LooksOnly };
    for (Seen how : {Seen::SnapshotBeforeTitle, Seen::SnapshotAfterTitle, Seen::LooksOnly}) {
        Watch watch;
        const ProcEntry manager = plainChild("node", Supervisor, 1, 1);
        watch.tick({Bystander, manager});
        std::vector<Sighting> late; // what the looks report after the snapshot
        for (std::int32_t pid = 100; pid < 106; ++pid) {
            ProcEntry before = service("node title.js", pid, pid), titled = service("ti-service", pid, pid);
            std::vector<Sighting> sightings = std::move(late);
            late.clear();
            Snapshot current{Bystander, manager};
            if (how == Seen::SnapshotBeforeTitle) {
                current.push_back(before);
                late.push_back(seen(titled, watch.now + 1.2));
            } else if (how == Seen::SnapshotAfterTitle) {
                current.push_back(titled);
            } else {
                sightings.push_back(seen(titled, watch.now + 0.5));
            }
            watch.tick(current, sightings);
        }
        watch.tick({Bystander, manager}, late);
        EXPECT_EQ(watch.tracker.counts, (Counts{{"ti-service", 5}})) << static_cast<int>(how);
    }
}

// A service started through wrappers that fork and wait (supervisord's
// command=setsid -w prog, sudo -u, timeout ...): counted under its own name
// as the supervisor's, the wrappers never.
TEST(Structures, AServiceBehindForkingWrappersIsTheSupervisors) {
    struct Case {
        const char* what;
        std::vector<const char*> wrappers; // outermost first
        bool wrappersInSnapshot;           // else only sighted
        bool serviceInSnapshot;
    };
    const Case cases[] = {
        {"setsid -w, all in the snapshots", {"setsid"}, true, true},
        {"setsid -w, a short run sighted only", {"setsid"}, false, false},
        {"the wrapper sighted, the service in the snapshot", {"setsid"}, false, true},
        {"sudo -u, then timeout", {"sudo", "timeout"}, true, true},
        {"su -c", {"su"}, false, false},
        {"runuser, flock, nice, ionice, chpst", {"runuser", "flock", "nice", "ionice"}, true, false},
    };
    constexpr int Starts = 5;
    for (const Case& c : cases) {
        Watch watch;
        const ProcEntry sup = plainChild("supervisord", Supervisor, 1, 1);
        std::int32_t index = 0;
        auto tick = [&](Snapshot current, std::vector<Sighting> sightings = {}) {
            watch.tracker.step(current, sightings, watch.now += 1.0, index++);
        };
        tick({Bystander, sup});
        std::int32_t pid = 100;
        for (int start = 0; start < Starts; ++start) {
            Snapshot current{Bystander, sup};
            std::vector<Sighting> sightings;
            std::int32_t parent = Supervisor;
            for (const char* wrapper : c.wrappers) {
                ProcEntry w = plainChild(wrapper, pid, static_cast<std::uint64_t>(pid), parent);
                w.pgid = pid; // supervisord's program leads its group
                if (c.wrappersInSnapshot) current.push_back(w);
                else sightings.push_back(seen(w, watch.now + 0.1));
                parent = pid++;
            }
            ProcEntry prog = service("wr-service", pid, static_cast<std::uint64_t>(pid), parent);
            ++pid;
            if (c.serviceInSnapshot) current.push_back(prog);
            else sightings.push_back(seen(prog, watch.now + 0.2));
            tick(current, sightings);
            tick({Bystander, sup}); // all ended; supervisord starts it again
        }
        EXPECT_EQ(watch.tracker.counts, (Counts{{"wr-service", Starts - 1}})) << c.what;
    }
}

// A self-daemonizing service (its starter forks, the child calls setsid and
// never execs, the starter exits) under each supervisor's shape, however
// much of each start the looks saw: one restart per start.
TEST(Structures, ASelfDaemonizingServiceCountsOncePerStart) {
    enum class Seen {
        Both,          // the starter and its child at its fork, the child in the snapshot under init
        ChildOnly,     // the starter went unseen; the child in the snapshot under init
        StarterOnly,   // the child went before any look
        ChildHandedOn, // the starter sighted, the child only in the snapshot, under init
        AcrossTicks,   // the starter in one snapshot, its child in the next
        SubReaper,     // as Both, the child handed to a subreaper (pid 7), not init
        Overlapping,   // as Both, restarted at once: each child lives on through two more starts
        RunScript,     // as Both, the starter last seen as its run script, before its exec
    };
    struct Case {
        const char* what;
        bool groupLeader; // supervisord's programs lead their group; runsv's, supervise's are plain children
        const char* supervisor;
        Seen seen;
    };
    const Case cases[] = {
        {"runit, both seen", false, "runsv", Seen::Both},
        {"runit, child only", false, "runsv", Seen::ChildOnly},
        {"runit, starter only", false, "runsv", Seen::StarterOnly},
        {"runit, child handed on", false, "runsv", Seen::ChildHandedOn},
        {"runit, across ticks", false, "runsv", Seen::AcrossTicks},
        {"runit, subreaper", false, "runsv", Seen::SubReaper},
        {"runit, restarted while its children live", false, "runsv", Seen::Overlapping},
        {"runit, the starter seen as ./run", false, "runsv", Seen::RunScript},
        {"daemontools, both seen", false, "supervise", Seen::Both},
        {"s6, child handed on", false, "s6-supervise", Seen::ChildHandedOn},
        {"supervisord, both seen", true, "supervisord", Seen::Both},
        {"supervisord, across ticks", true, "supervisord", Seen::AcrossTicks},
    };
    constexpr int Starts = 6;
    for (const Case& c : cases) {
        Watch watch;
        const ProcEntry sup{c.supervisor, Supervisor, 1, 39, 39, 0};
        const std::int32_t reaper = c.seen == Seen::SubReaper ? 7 : InitPid;
        std::int32_t pid = 100;
        auto starter = [&](std::int32_t p) {
            ProcEntry e = plainChild("dm-svc", p, static_cast<std::uint64_t>(p), Supervisor);
            if (c.groupLeader) e.pgid = p;
            return e;
        };
        auto child = [&](std::int32_t p, std::int32_t parent) {
            ProcEntry e{"dm-svc", p, static_cast<std::uint64_t>(p), parent, p, TaskForkNoExec};
            e.pgid = p;
            return e;
        };
        watch.tick({Bystander, sup});
        std::vector<ProcEntry> living; // Overlapping: the children still running
        for (int start = 0; start < Starts; ++start) {
            std::int32_t first = pid++, second = pid++;
            const ProcEntry atFork = child(second, first), handedOn = child(second, reaper);
            if (c.seen == Seen::Overlapping) {
                living.push_back(handedOn);
                if (living.size() > 3) living.erase(living.begin());
                Snapshot now{Bystander, sup};
                now.insert(now.end(), living.begin(), living.end());
                watch.tick(now, {seen(starter(first), watch.now + 0.1), seen(atFork, watch.now + 0.12)});
                continue;
            }
            switch (c.seen) {
            case Seen::Both:
            case Seen::SubReaper:
                watch.tick({Bystander, sup, handedOn},
                           {seen(starter(first), watch.now + 0.1), seen(atFork, watch.now + 0.12)});
                break;
            case Seen::RunScript: {
                ProcEntry script = starter(first);
                script.command = "run";
                watch.tick({Bystander, sup, handedOn}, {seen(script, watch.now + 0.1), seen(atFork, watch.now + 0.12)});
                break;
            }
            case Seen::ChildOnly: watch.tick({Bystander, sup, handedOn}); break;
            case Seen::StarterOnly:
                watch.tick({Bystander, sup}, {seen(starter(first), watch.now + 0.1), seen(atFork, watch.now + 0.12)});
                break;
            case Seen::ChildHandedOn:
                watch.tick({Bystander, sup, handedOn}, {seen(starter(first), watch.now + 0.1)});
                break;
            case Seen::AcrossTicks:
                watch.tick({Bystander, sup, starter(first)});
                watch.tick({Bystander, sup, handedOn});
                break;
            case Seen::Overlapping: break;
            }
            if (c.seen != Seen::StarterOnly) watch.tick({Bystander, sup}); // the daemon crashed
        }
        EXPECT_EQ(watch.tracker.counts, (Counts{{"dm-svc", Starts - 1}})) << c.what;
    }
}

// A shell's loop as the looker sees it: each second one run of program
// (lifeTicks long, ticks of 10 ms), then a sleep for the rest of the second
// unless pause is false; the runs are sighted between the snapshots. Returns
// the program's count.
struct LoopCase {
    const char* what;
    const char* program;
    std::uint64_t lifeTicks;
    bool pause;
    const char* alsoRuns; // another command the script runs each cycle, or null
    std::int32_t expected;
    bool ownSession = false; // setsid prog: the program leads a session of its own
};

std::int32_t shellLoopCount(const LoopCase& c, bool snapshotsShowTheSleep) {
    Watch watch;
    const ProcEntry shell = shellChild("sh", 30, 1, 20);
    watch.tick({Bystander, shell});
    std::int32_t pid = 100;
    std::uint64_t ticks = 1000;
    for (int cycle = 0; cycle < 6; ++cycle, ticks += 100) {
        std::vector<Sighting> runs;
        double at = watch.now + 0.05;
        ProcEntry program = shellChild(c.program, pid++, ticks);
        if (c.ownSession) program.session = program.pgid = program.pid;
        runs.push_back(seen(program, at));
        std::uint64_t next = ticks + c.lifeTicks;
        if (c.alsoRuns) {
            ProcEntry other = shellChild(c.alsoRuns, pid++, next++);
            if (shellName(c.alsoRuns)) other.flags = TaskForkNoExec;
            runs.push_back(seen(other, at + 0.01));
        }
        Snapshot current = {Bystander, shell};
        if (c.pause) {
            ProcEntry sleeper = shellChild("sleep", pid++, next);
            if (snapshotsShowTheSleep) current.push_back(sleeper);
            else runs.push_back(seen(sleeper, at + 0.02));
        }
        watch.tick(current, runs);
    }
    return watch.count(c.program);
}

// Keep-alive loops against polling loops under one shell, told by the
// start times and names alone: what a root and an unprivileged watcher
// both see.
TEST(Structures, AShellsKeepAliveLoopCountsItsPollingLoopsDoNot) {
    const LoopCase cases[] = {
        {"entrypoint: ./app (0.3 s), sleep 1", "app", 30, true, nullptr, 5},
        {"entrypoint: ./app (50 ms), sleep 1", "app", 5, true, nullptr, 5},
        {"setsid ./app in the loop: a session leader, each restart once", "app", 20, true, nullptr, 5, true},
        {"just long enough: 40 ms", "app", MinKeptAliveTicks, true, nullptr, 5},
        {"grep -q on a file, sleep 0.5", "grep", 0, true, nullptr, 0},
        {"curl -f to a closed port, sleep 0.5", "curl", 1, true, nullptr, 0},
        {"just too short: 30 ms", "app", MinKeptAliveTicks - 1, true, nullptr, 0},
        {"a loop of one program and no pause (a sleep's copy)", "nz-sleep", 20, false, nullptr, 0},
        {"a script that does something else too", "app", 30, true, "date", 0},
        {"a child between, seen only before its exec", "grep", 5, true, "sh", 0},
        {"make again and again", "make", 30, true, nullptr, 0},
        {"a shell script again and again", "bash", 30, true, nullptr, 0},
    };
    for (const LoopCase& c : cases)
        for (bool inSnapshot : {false, true})
            EXPECT_EQ(shellLoopCount(c, inSnapshot), c.expected) << c.what << (inSnapshot ? ", sleep in snapshots" : "");
}

TEST(KeepAlive, TheRuleOnOneShellsChildren) {
    const LoopChild app1{100, 1000, "app"}, sleep1{101, 1030, "sleep"}, app2{102, 1130, "app"},
        sleep2{103, 1160, "sleep"}, app3{104, 1260, "app"}, sleep3{105, 1290, "sleep"}, app4{106, 1390, "app"},
        other{107, 1395, "ls"};
    struct Case {
        const char* what;
        std::vector<LoopChild> children;
        std::size_t previous, next;
        std::size_t restarts;
    } cases[] = {
        {"the first restart is held back", {app1, sleep1, app2}, 0, 2, 0},
        {"the second tells both", {app1, sleep1, app2, sleep2, app3}, 2, 4, 2},
        {"then one each", {app1, sleep1, app2, sleep2, app3, sleep3, app4}, 4, 6, 1},
        {"what ran before the loop began",
         {LoopChild{98, 800, "ls"}, LoopChild{99, 900, "vim"}, app1, sleep1, app2, sleep2, app3}, 4, 6, 2},
        {"two sleeps in a row: a run too short to be seen", {app1, sleep1, sleep2, app2}, 0, 3, 0},
        {"the same earlier in the loop",
         {app1, sleep1, LoopChild{110, 1100, "sleep"}, app2, sleep2, app3, sleep3, app4}, 5, 7, 0},
        {"a short run earlier in the loop (a poll, once slow)",
         {LoopChild{90, 900, "app"}, LoopChild{91, 901, "sleep"}, app1, sleep1, app2, sleep2, app3}, 4, 6, 0},
        {"just long enough", {app1, LoopChild{101, 1000 + MinKeptAliveTicks, "sleep"}, app2, sleep2, app3}, 2, 4, 2},
        {"just too short", {app1, LoopChild{101, 1000 + MinKeptAliveTicks - 1, "sleep"}, app2, sleep2, app3}, 2, 4, 0},
        {"not the one just before", {app1, sleep1, app2, sleep2, app3}, 0, 4, 0},
        {"something else between", {app1, sleep1, app2, sleep2, other, app3}, 2, 5, 0},
        {"something else: the loop starts over", {app1, other, sleep1, app2, sleep2, app3}, 3, 5, 0},
        {"no pause", {app1, app2, app3}, 1, 2, 0},
        {"another program", {app1, sleep1, app2, sleep2, LoopChild{104, 1260, "app2"}}, 2, 4, 0},
        {"a build again and again", {LoopChild{100, 1000, "make"}, sleep1, LoopChild{102, 1130, "make"}, sleep2,
                                     LoopChild{104, 1260, "make"}}, 2, 4, 0},
        {"order reversed", {app1, sleep1, app2, sleep2, app3}, 4, 2, 0},
        {"past the end", {app1, sleep1, app2, sleep2, app3}, 4, 6, 0},
        {"a sleep loop", {sleep1, sleep2, sleep3}, 0, 2, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(loopRestarts(c.children, c.previous, c.next), c.restarts) << c.what;
}

TEST(KeepAlive, ShellChildrenInStartOrderOnceEachAndBounded) {
    ShellChildren shells;
    // Seen out of order and twice (a sighting and then its snapshot entry).
    shells.note(30, LoopChild{104, 1260, "app"});
    shells.note(30, LoopChild{102, 1130, "app"});
    shells.note(30, LoopChild{100, 1000, "app"});
    shells.note(30, LoopChild{101, 1030, "sh"}); // before its exec
    shells.note(30, LoopChild{101, 1030, "sleep"});
    shells.note(30, LoopChild{103, 1160, "sleep"});
    EXPECT_EQ(shells.loopRestarts(30, 102, 104), 2u);
    EXPECT_EQ(shells.loopRestarts(31, 102, 104), 0u) << "another shell";
    shells.note(31, LoopChild{200, 1000, "x"});
    shells.prune([](std::int32_t shell) { return shell == 30; });
    EXPECT_EQ(shells.shells(), 1u);
    // The oldest go past the bound: the first run is forgotten.
    for (std::int32_t i = 0; i < static_cast<std::int32_t>(MaxLoopChildren); ++i)
        shells.note(30, LoopChild{300 + i, 2000 + static_cast<std::uint64_t>(i), "sleep"});
    EXPECT_EQ(shells.loopRestarts(30, 102, 104), 0u);
}

// How the run before ended is no reason: a zombie's exit 1 (which only its
// own user or root sees) or a connector's report does not make a failing
// job a crash loop, and a keep-alive loop counts however its runs end.
TEST(Structures, HowTheRunBeforeEndedDoesNotCount) {
    for (bool zombie : {false, true}) {
        Watch watch;
        const ProcEntry shell = shellChild("bash", 30, 1, 20);
        watch.tick({Bystander, shell, shellChild("grep", 100, 10)});
        ProcEntry failed = shellChild("grep", 100, 10);
        if (zombie) {
            failed.state = 'Z';
            failed.waitStatus = 0x0100; // exit 1
        }
        Snapshot current = {Bystander, shell, failed};
        std::vector<Sighting> none;
        watch.tracker.step(current, none, watch.now += 1.0, 1);
        Snapshot again = {Bystander, shell, shellChild("grep", 101, 11)};
        watch.tracker.step(again, none, watch.now += 1.0, 2);
        EXPECT_TRUE(watch.tracker.counts.empty()) << zombie;
    }
}

// Check programs a daemon runs each cycle are its jobs; the same shape
// under a supervisor by name is its service's crash loop.
TEST(Structures, ADaemonsChecksAreJobsASupervisorsChildIsItsService) {
    for (const char* parent : {"monitord", "runsv"}) {
        Watch watch;
        const ProcEntry daemon = plainChild(parent, 40, 1, 1);
        watch.tick({Bystander, daemon});
        std::int32_t pid = 100;
        for (int cycle = 0; cycle < 5; ++cycle, pid += 2)
            watch.tick({Bystander, daemon}, {seen(plainChild("true", pid, pid, 40), watch.now + 0.1),
                                              seen(plainChild("ip", pid + 1, pid + 1, 40), watch.now + 0.2)});
        Counts expected;
        if (std::string(parent) == "runsv") expected = {{"true", 4}, {"ip", 4}};
        EXPECT_EQ(watch.tracker.counts, expected) << parent;
    }
}
} // namespace
