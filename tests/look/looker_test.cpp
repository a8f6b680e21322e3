/*
 * Tests the process looker from the inside out: first the pure decision functions with tables of
 * cases, then PidWalk on a fake process table, then ProcessLooker with its own thread, and last
 * real child processes. The walk reads the newest pid from loadavg, visits the pids allocated
 * since its last look and appends a Sighting once a name has settled. Walk tests pass the clock in
 * as a number, so their timing is exact; looker tests run in real time and poll takeSightings
 * until a deadline. Fixture tests usually write a task's files before moving loadavg to its pid,
 * because a look that sees the new number goes straight to those files.
 */
#include "look/looker.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/fixture_tree.h"

namespace {

namespace fs = std::filesystem;

// What nextFollowAt returns when no followed pid asks for a look of its own.
constexpr double Inf = std::numeric_limits<double>::infinity();

/* Pure parts */

TEST(ParseLastPid, TakesTheFifthField) {
    struct Case {
        const char* text;
        std::optional<std::int32_t> pid;
    } cases[] = {
        {"0.02 0.40 0.29 1/235 9807\n", 9807},
        {"0.02 0.40 0.29 1/235 9807", 9807},
        {"  0.02   0.40 0.29 1/235   42\n", 42},
        {"0.02 0.40 0.29 1/235\n", std::nullopt},
        {"0.02 0.40 0.29 1/235 \n", std::nullopt},
        {"0.02 0.40 0.29 1/235 98x7\n", std::nullopt},
        {"0.02 0.40 0.29 1/235 -5\n", std::nullopt},
        {"0.02 0.40 0.29 1/235 99999999999\n", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(parseLastPid(c.text), c.pid) << c.text;
}

// Pids come back oldest first, in at most two ranges: the rest of the old run up to pidMax - 1,
// then the new run from where numbering restarts. The restart is at 300 in a table of 32768 but at
// 1 in one of 100. When more than cap pids are new, the oldest are given up and counted in
// skipped.
TEST(PidsSince, WalksNewPidsAcrossTheWrap) {
    struct Case {
        const char* what;
        std::int32_t last, newest, pidMax, cap;
        // Both ends are inclusive. Last 32700 and newest 800 leave 67 pids in the old run and 501
        // in the new one, 568 together; a cap of 512 skips 56, so the old run keeps its last 11,
        // 32757 to 32767.
        std::vector<std::pair<std::int32_t, std::int32_t>> ranges;
        std::int64_t skipped;
    } cases[] = {
        {"nothing new", 500, 500, 32768, 512, {}, 0},
        {"one new", 500, 501, 32768, 512, {{501, 501}}, 0},
        {"a run", 500, 520, 32768, 512, {{501, 520}}, 0},
        {"wrapped", 32760, 305, 32768, 512, {{32761, 32767}, {300, 305}}, 0},
        {"wrapped from the top pid", 32767, 301, 32768, 512, {{300, 301}}, 0},
        {"wrapped in a small table", 90, 5, 100, 512, {{91, 99}, {1, 5}}, 0},
        {"capped: the newest kept", 1000, 3000, 32768, 512, {{2489, 3000}}, 1488},
        {"capped across the wrap: the old run cut first", 32700, 800, 32768, 512, {{32757, 32767}, {300, 800}}, 56},
        {"capped across the wrap: the old run dropped", 32700, 900, 32768, 512, {{389, 900}}, 156},
        {"capped inside the old run", 32000, 310, 32768, 512, {{32267, 32767}, {300, 310}}, 266},
        {"exactly the cap", 0, 512, 32768, 512, {{1, 512}}, 0},
        {"negative newest", 10, -1, 32768, 512, {}, 0},
    };
    for (const Case& c : cases) {
        PidSpan span = pidsSince(c.last, c.newest, c.pidMax, c.cap);
        // Fatal on a mismatch, because the loop below indexes the expected ranges by span.count.
        ASSERT_EQ(span.count, int(c.ranges.size())) << c.what;
        for (int r = 0; r < span.count; ++r) {
            EXPECT_EQ(span.ranges[r].first, c.ranges[r].first) << c.what;
            EXPECT_EQ(span.ranges[r].last, c.ranges[r].second) << c.what;
        }
        EXPECT_EQ(span.skipped, c.skipped) << c.what;
        // Counts the pids again from the returned ranges, so the cap is checked apart from the
        // expected values in the table.
        std::int64_t walked = 0;
        for (int r = 0; r < span.count; ++r) walked += span.ranges[r].last - span.ranges[r].first + 1;
        EXPECT_LE(walked, c.cap) << c.what;
    }
}

// A candidate is a process that leads its session or its process group, or whose parent is pid 1.
// Threads and kernel threads are ruled out even when one of those holds, as in the row where the
// tid equals the session and in the kernel thread parented by init.
TEST(SupervisedCandidate, SessionOrGroupLeadersAndChildrenOfInitOnly) {
    struct Case {
        const char* what;
        // The initializers give command, pid, start time, parent, session and flags in that order;
        // the process group is not among them and is set by name further down.
        ProcEntry process;
        bool thread;
        bool candidate;
    } cases[] = {
        {"session leader", {"svc", 700, 1, 650, 700, 0}, false, true},
        {"child of init", {"svc", 700, 1, 1, 600, 0}, false, true},
        {"shell child", {"sed", 700, 1, 650, 600, 0}, false, false},
        {"thread of a child of init", {"worker", 701, 1, 1, 600, 0}, true, false},
        {"thread whose tid equals its session", {"worker", 700, 1, 650, 700, 0}, true, false},
        {"kernel thread child of kthreadd", {"kworker", 800, 1, 1, 0, TaskKernelThread}, false, false},
        {"kernel thread parented by init", {"kthreadd", 2, 1, 1, 0, TaskKernelThread}, false, false},
        {"pre-exec session leader", {"supervisor", 700, 1, 650, 700, TaskForkNoExec}, false, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(isSupervisedCandidate(c.process, c.thread), c.candidate) << c.what;
    ProcEntry groupLeader{"svc", 700, 1, 650, 600, 0}; // supervisord's programs lead a group
    groupLeader.pgid = 700;
    EXPECT_TRUE(isSupervisedCandidate(groupLeader, false));
    // With group 600, session 600 and parent 650, nothing about pid 700 makes it a leader or a
    // child of init any more.
    groupLeader.pgid = 600;
    EXPECT_FALSE(isSupervisedCandidate(groupLeader, false));
}

// A pid that was never visible is retried until InvisibleRetrySeconds have passed and then
// forgotten, since there is nothing to report. One that was seen before its exec is reported even
// when it vanishes or outstays PreExecWatchSeconds, because its last known entry is still worth
// naming.
TEST(StepFor, RetriesInvisibleForAWhileAndFollowsPreExec) {
    struct Case {
        const char* what;
        bool visible, preExec, seenBefore;
        // Counts the looks that found nothing, the current one included, so a first failure
        // arrives here as 1.
        int invisibleLooks;
        double watched;
        PidStep step;
    } cases[] = {
        {"named at once", true, false, false, 0, 0.0, PidStep::Report},
        {"not yet visible", false, false, false, 1, 0.0, PidStep::LookAgain},
        {"still not visible, just allocated", false, false, false, 2, 0.001, PidStep::LookAgain},
        {"still not visible: gone", false, false, false, 2, InvisibleRetrySeconds, PidStep::Forget},
        {"visible on the retry", true, false, false, 1, 0.001, PidStep::Report},
        {"pre-exec", true, true, false, 0, 0.0, PidStep::LookAgain},
        {"still pre-exec", true, true, true, 0, 0.05, PidStep::LookAgain},
        {"exec'd", true, false, true, 0, 0.003, PidStep::Report},
        {"pre-exec for too long", true, true, true, 0, PreExecWatchSeconds, PidStep::Report},
        {"died before exec", false, false, true, 1, 0.004, PidStep::Report},
    };
    for (const Case& c : cases)
        EXPECT_EQ(stepFor(c.visible, c.preExec, c.seenBefore, c.invisibleLooks, c.watched), c.step)
            << c.what;
}

TEST(FollowDelay, ShortFirstThenTheLookInterval) {
    // The wait doubles from 2 ms and stops at 20 ms: 16 ms would become 32 ms but is cut to 20.
    double expected[] = {0.002, 0.002, 0.004, 0.008, 0.016, 0.02, 0.02, 0.02};
    for (int looks = 0; looks < 8; ++looks)
        EXPECT_DOUBLE_EQ(followDelay(looks), expected[looks]) << looks;
    // A large count must stay at the ceiling too; a delay doubled without a bound would overflow
    // long before 1000 looks.
    EXPECT_DOUBLE_EQ(followDelay(1000), 0.02);
}

/* The walk on a fixture tree */

// A stat text with the fields the looker reads set as given.
std::string taskStat(std::int32_t pid, std::string_view command, std::uint64_t start, std::int32_t ppid,
                     std::int32_t session, std::uint32_t flags, int exitSignal) {
    // The session is written twice because the process group stands just before it, so a task that
    // leads its session here also leads its group. The state is S, sleeping, which lets a name
    // settle at the second look; a running task would be followed for longer. The numbers between
    // the parameters only keep each field at its place in the stat format.
    std::string line = std::to_string(pid) + " (" + std::string(command) + ") S " + std::to_string(ppid) +
                       " " + std::to_string(session) + " " + std::to_string(session) + " 0 -1 " +
                       std::to_string(flags) + " 1187 0 0 0 3 1 0 0 20 0 1 0 " + std::to_string(start) +
                       " 18612224 2816 18446744073709551615 1 1 0 0 0 0 0 4096 16386 0 0 0 " +
                       std::to_string(exitSignal) + " 3 0 0 0 0 0 0 0 0 0 0 0 0 0 0\n";
    return line;
}

// A fake process table in a temporary directory, with just the files the walk reads: loadavg,
// pid_max and a stat and a cgroup for each task. The constructor writes the first two, so a walk
// can be opened right away and takes lastPid as its starting point.
class Table {
public:
    Table(std::int32_t lastPid, std::int32_t pidMax = 32768) {
        setLastPid(lastPid);
        write("sys/kernel/pid_max", std::to_string(pidMax) + "\n");
    }
    const std::string& root() const { return tree_.root(); }
    // This is what announces new tasks: the walk goes by this number and not by a directory
    // listing, so a task above it stays unseen until it is raised.
    void setLastPid(std::int32_t pid) { write("loadavg", "0.10 0.20 0.30 2/180 " + std::to_string(pid) + "\n"); }
    // Calling this again for the same pid overwrites its files, which is how a test plays an exec,
    // with the same start time, or a reused pid, with another one. An exitSignal of -1 marks a
    // thread; the default 17 is SIGCHLD on common Linux platforms.
    void task(std::int32_t pid, std::string_view command, std::int32_t ppid, std::int32_t session,
              std::uint32_t flags = 0, int exitSignal = 17, std::uint64_t start = 5000) {
        tree_.writeStat(std::to_string(pid), taskStat(pid, command, start, ppid, session, flags, exitSignal));
        write(std::to_string(pid) + "/cgroup", "0::/svc/" + std::string(command) + "\n");
    }
    // Creates missing parent directories and replaces the old text, so it serves for first writes
    // and for updates alike.
    void write(const std::string& rel, const std::string& text) {
        fs::path file = fs::path(tree_.root()) / rel;
        fs::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
    }
    void remove(std::int32_t pid) { tree_.remove(std::to_string(pid)); }

private:
    FixtureTree tree_;
};

// Keeps the order of the sightings, so comparisons with the result also check the order in which
// they were reported.
std::vector<std::int32_t> pidsOf(const std::vector<Sighting>& seen) {
    std::vector<std::int32_t> pids;
    for (const Sighting& s : seen) pids.push_back(s.process.pid);
    return pids;
}

// One look at now and the one that finds the exec'd names settled.
void lookSettled(PidWalk& walk, double now, std::vector<Sighting>& out) {
    // Sightings from both looks land in out, so a thread, which is reported at the first look,
    // comes before processes with lower pids that had to settle.
    walk.look(now, out);
    walk.look(now + SettleLookSeconds, out);
}

// Returns the first match, or null. The pointer goes into seen itself, so it must not be used
// after the vector is cleared or has grown.
const Sighting* find(const std::vector<Sighting>& seen, std::int32_t pid) {
    for (const Sighting& s : seen)
        if (s.process.pid == pid) return &s;
    return nullptr;
}

TEST(PidWalk, OpenNeedsTheRootAndALoadavgWithAPid) {
    EXPECT_FALSE(PidWalk("/nonexistent/flapscan").open());
    FixtureTree empty;
    EXPECT_FALSE(PidWalk(empty.root()).open());
    // A sound table whose loadavg is then cut to four fields, so the missing pid is the only
    // reason for open to fail.
    Table broken(0);
    broken.write("loadavg", "0.10 0.20 0.30 2/180\n");
    PidWalk walk(broken.root());
    EXPECT_FALSE(walk.open());
    std::vector<Sighting> out;
    // A look after a failed open must do nothing rather than read from a table it never opened.
    walk.look(1.0, out);
    EXPECT_TRUE(out.empty());
}

TEST(PidWalk, NamesWhatWasAllocatedSinceTheLastLook) {
    Table table(100);
    table.task(90, "older", 1, 90);   // there before the looker: the snapshot's
    PidWalk walk(table.root());
    ASSERT_TRUE(walk.open());
    std::vector<Sighting> out;
    walk.look(1.0, out);
    EXPECT_TRUE(out.empty());

    // Parent 50 and session 101: a candidate through leading its session, whereas 102 is one
    // through its parent, pid 1, and 103 is neither.
    table.task(101, "leader", 50, 101);
    table.task(102, "orphan", 1, 60);
    table.task(103, "sed", 80, 70);
    table.task(104, "worker", 1, 60, 0, -1);               // a thread of a child of init
    table.task(105, "kworker/0:1", 2, 0, TaskKernelThread);
    // The name holds a closing bracket, a space and an opening one, so the parser has to end it at
    // the last bracket of the line. The escape byte and the percent sign must come through
    // unchanged.
    table.task(106, "a) (%s\x1b[2J", 80, 106);               // bytes are data
    table.setLastPid(106);
    lookSettled(walk, 2.0, out);
    // 105 is absent because kernel threads are not reported. 104 stands first as a thread is not
    // held back to settle, while the other four wait for the second look.
    EXPECT_EQ(pidsOf(out), (std::vector<std::int32_t>{104, 101, 102, 103, 106})) << "a thread at once, the rest settled";
    const Sighting* leader = find(out, 101);
    ASSERT_NE(leader, nullptr);
    EXPECT_EQ(leader->process.command, "leader");
    EXPECT_EQ(leader->process.ppid, 50);
    EXPECT_EQ(leader->process.session, 101);
    EXPECT_EQ(leader->process.startTime, 5000u);
    EXPECT_FALSE(leader->thread);
    EXPECT_DOUBLE_EQ(leader->seenAt, 2.0 + SettleLookSeconds);
    EXPECT_EQ(leader->cgroup, "0::/svc/leader\n");
    EXPECT_EQ(find(out, 102)->cgroup, "0::/svc/orphan\n");
    EXPECT_EQ(find(out, 103)->cgroup, "") << "not supervised: cgroup not read";
    EXPECT_TRUE(find(out, 104)->thread);
    EXPECT_EQ(find(out, 104)->cgroup, "");
    EXPECT_EQ(find(out, 106)->process.command, "a) (%s\x1b[2J");
    // The three candidates 101, 102 and 106; neither the thread nor the plain child costs a read.
    EXPECT_EQ(walk.stats().cgroupsRead, 3);

    out.clear();
    walk.look(3.0, out);
    EXPECT_TRUE(out.empty()) << "each pid is named once";
}

TEST(PidWalk, CgroupReadIsBounded) {
    Table table(10);
    PidWalk walk(table.root());
    ASSERT_TRUE(walk.open());
    table.task(11, "svc", 1, 11);
    // Lines of 100 bytes, none of which starts with 0:: as the unified hierarchy's line does,
    // repeated until the file is at least three times the read bound.
    std::string line = std::string(99, 'c') + "\n";
    std::string lines;
    while (lines.size() < 3 * MaxCgroupBytes) lines += line;
    table.write("11/cgroup", lines);
    table.setLastPid(11);
    std::vector<Sighting> out;
    lookSettled(walk, 1.0, out);
    ASSERT_EQ(out.size(), 1u);
    // Cut by the bound and without a unified line: nothing, never a part.
    EXPECT_EQ(out[0].cgroup, "");
}

TEST(PidWalk, RetriesAPidNotYetVisibleOnceAtTheNextLook) {
    Table table(200);
    PidWalk walk(table.root());
    ASSERT_TRUE(walk.open());
    table.setLastPid(203);
    // Ends inside the brackets, so no field after the name can be parsed; it is treated the same
    // as the missing 201 and 203.
    table.write("202/stat", "202 (broken");  // malformed: skipped like a gone pid
    std::vector<Sighting> out;
    walk.look(1.0, out);
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(walk.followed(), 3u);
    // Infinity here means that the pids wait for whatever look comes next. Waking for each of them
    // would cost looks for processes that have mostly gone already.
    EXPECT_EQ(walk.nextFollowAt(), Inf) << "no look of their own: most are gone";

    table.task(201, "late", 1, 201);
    lookSettled(walk, 1.0001, out);
    EXPECT_EQ(pidsOf(out), (std::vector<std::int32_t>{201}));
    EXPECT_EQ(walk.followed(), 0u) << "202 and 203 stayed invisible: forgotten after one retry";

    // The stat appears too late: the pid is no longer followed and loadavg still says 203, so no
    // look comes back to it.
    table.task(203, "later", 1, 203);
    walk.look(1.1, out);
    EXPECT_EQ(pidsOf(out), (std::vector<std::int32_t>{201})) << "retried once only";
}

TEST(PidWalk, FollowsAChildUntilItsExecdNameAppears) {
    Table table(300);
    PidWalk walk(table.root());
    ASSERT_TRUE(walk.open());
    // Three children between fork and exec: 301 leads its session, 302 is a child of init and 303
    // is neither, so a cgroup is kept for the first two only. The start times differ so that each
    // can be told from a later user of its pid.
    table.task(301, "supervisor", 1, 301, TaskForkNoExec, 17, 7000);
    table.task(302, "supervisor", 1, 250, TaskForkNoExec, 17, 7001);
    table.task(303, "supervisor", 250, 250, TaskForkNoExec, 17, 7002);
    table.setLastPid(303);
    std::vector<Sighting> out;
    walk.look(1.0, out);
    EXPECT_TRUE(out.empty()) << "a pre-exec child still has its parent's name";
    EXPECT_EQ(walk.followed(), 3u);

    // Same pid and same start time with the flag cleared, which makes this an exec of the followed
    // child and not a new process.
    table.task(301, "crashy", 1, 301, 0, 17, 7000);  // exec'd
    table.remove(302);                                // died before exec
    // 303 stays pre-exec
    walk.look(1.002, out);
    ASSERT_EQ(out.size(), 1u) << "the exec'd one is followed until its name settles";
    const Sighting* died = find(out, 302);
    ASSERT_NE(died, nullptr);
    EXPECT_EQ(died->process.command, "supervisor");
    EXPECT_NE(died->process.flags & TaskForkNoExec, 0u);
    EXPECT_EQ(died->cgroup, "0::/svc/supervisor\n") << "kept from before it died";
    // Tells a child that ended before its exec from one still there, unexec'd, when the watch ran
    // out; both keep the pre-exec flag.
    EXPECT_FALSE(died->pastExecWindow) << "went before its exec";

    // Also invalidates died, which pointed into out.
    out.clear();
    walk.look(1.002 + SettleLookSeconds, out);
    ASSERT_EQ(out.size(), 1u);
    const Sighting* execd = find(out, 301);
    ASSERT_NE(execd, nullptr);
    EXPECT_EQ(execd->process.command, "crashy");
    EXPECT_EQ(execd->process.flags & TaskForkNoExec, 0u);
    EXPECT_EQ(execd->cgroup, "0::/svc/crashy\n") << "read again after the exec";

    out.clear();
    double now = 1.002;
    while (walk.followed() > 0 && now < 2.0) {
        // Steps the clock to the time the walk itself asks for. Taking the maximum keeps it from
        // going backwards, and the limit of 2.0 in the loop condition ends the test if 303 were
        // followed for ever.
        now = std::max(now, walk.nextFollowAt());
        walk.look(now, out);
    }
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].process.pid, 303);
    EXPECT_NE(out[0].process.flags & TaskForkNoExec, 0u) << "never exec'd: named as it is";
    EXPECT_TRUE(out[0].pastExecWindow);
    EXPECT_GE(now - 1.0, PreExecWatchSeconds);
    // Follow-up looks are at most 20 ms apart, so the one that closes the window can overshoot by
    // about that much; 30 ms leaves a little room.
    EXPECT_LT(now - 1.0, PreExecWatchSeconds + 0.03);
    EXPECT_EQ(out[0].cgroup, "") << "not a candidate";
}

TEST(PidWalk, AReusedPidIsNotTheFollowedChild) {
    // A small pid_max makes it plausible that pid 11 comes round again so soon.
    Table table(10, 20);
    PidWalk walk(table.root());
    ASSERT_TRUE(walk.open());
    table.task(11, "parent", 1, 11, TaskForkNoExec, 17, 100);
    table.setLastPid(11);
    std::vector<Sighting> out;
    walk.look(1.0, out);
    // Only the start time, 200 instead of 100, shows that this is another process. The followed
    // child must be reported with its own last known entry, not with the newcomer's name.
    table.task(11, "other", 1, 11, 0, 17, 200);  // the child died and the pid came round again
    walk.look(1.002, out);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].process.command, "parent");
    EXPECT_EQ(out[0].process.startTime, 100u);
}

TEST(PidWalk, WrapsAtPidMax) {
    Table table(398, 400);
    PidWalk walk(table.root());
    ASSERT_TRUE(walk.open());
    // Numbering goes from 398 to 399 and restarts at 300. The tasks 1, 299, 303 and 398 lie just
    // outside that path or far from it and must stay unnamed although their files exist.
    for (std::int32_t pid : {1, 299, 300, 301, 302, 303, 398, 399}) table.task(pid, std::string("t").append(std::to_string(pid)), 5, 5);
    table.setLastPid(302);
    std::vector<Sighting> out;
    lookSettled(walk, 1.0, out);
    EXPECT_EQ(pidsOf(out), (std::vector<std::int32_t>{399, 300, 301, 302}));
}

TEST(PidWalk, AHugeJumpWalksOnlyTheNewestPids) {
    Table table(1000);
    PidWalk walk(table.root());
    ASSERT_TRUE(walk.open());
    table.task(1001, "oldest", 5, 5);
    // The lowest pid still inside the newest MaxPidsPerLook; together with 3000 it pins both ends
    // of the range that is walked.
    table.task(3000 - MaxPidsPerLook + 1, "kept", 5, 5);
    table.task(3000, "newest", 5, 5);
    table.setLastPid(3000);
    std::vector<Sighting> out;
    lookSettled(walk, 1.0, out);
    EXPECT_EQ(pidsOf(out), (std::vector<std::int32_t>{3000 - MaxPidsPerLook + 1, 3000}));
    // From 1001 to 3000 there are 2000 new pids, and those beyond the bound are counted as skipped
    // rather than put off to a later look.
    EXPECT_EQ(walk.stats().skipped, 2000 - MaxPidsPerLook);
    EXPECT_LE(walk.stats().statsRead, 2 * MaxPidsPerLook) << "a look and the settled look";
    EXPECT_LE(walk.followed(), MaxFollowedPids);
}

TEST(PidWalk, AMissingPidMaxStillWraps) {
    Table table(50);
    // Without this file open must still succeed and the walk must go on with some limit of its
    // own. Pid 51 has no task and is passed over.
    fs::remove(fs::path(table.root()) / "sys/kernel/pid_max");
    PidWalk walk(table.root());
    ASSERT_TRUE(walk.open());
    table.task(52, "x", 5, 5);
    table.setLastPid(52);
    std::vector<Sighting> out;
    lookSettled(walk, 1.0, out);
    EXPECT_EQ(pidsOf(out), (std::vector<std::int32_t>{52}));
}

/* The looker */


double now() {
    timespec ts;
    // The same clock as the looker's seenAt has to use, since a test compares the two; wall time
    // could jump in between.
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

// Waits until the looker's thread has queued a sighting of pid, taking them
// as the main thread does.
const Sighting* waitFor(ProcessLooker& looker, std::vector<Sighting>& seen, std::int32_t pid,
                        int timeoutMs) {
    // Measured on a steady clock so that a change of the system time neither cuts the wait short
    // nor stretches it.
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < end) {
        // Adds to what seen already holds, so a pid taken by an earlier call is found at once. The
        // returned pointer is good only until the next sightings are taken into the same vector.
        looker.takeSightings(seen);
        if (const Sighting* s = find(seen, pid)) return s;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // A last take after the deadline, for a sighting that was queued during the final sleep.
    looker.takeSightings(seen);
    return find(seen, pid);
}

TEST(ProcessLooker, OpenFailsWithoutAProcessTable) {
    LookerSettings settings;
    settings.procRoot = "/nonexistent/flapscan";
    ProcessLooker looker(settings);
    EXPECT_FALSE(looker.open());
    std::vector<Sighting> out;
    looker.takeSightings(out);
    EXPECT_TRUE(out.empty());
}

TEST(ProcessLooker, TheThreadHandsSightingsOver) {
    Table table(500);
    LookerSettings settings;
    settings.procRoot = table.root();
    // Leaves the timed looks as the only way to notice the task.
    settings.wakeOnOpen = false;
    ProcessLooker looker(settings);
    ASSERT_TRUE(looker.open());
    std::vector<Sighting> seen;
    looker.takeSightings(seen);
    EXPECT_TRUE(seen.empty());

    table.task(501, "svc", 1, 501);
    table.setLastPid(501);
    const Sighting* s = waitFor(looker, seen, 501, 5000);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->process.command, "svc");
    EXPECT_EQ(s->cgroup, "0::/svc/svc\n");
    EXPECT_LE(s->seenAt, now());
    std::size_t named = seen.size();
    looker.takeSightings(seen);
    EXPECT_EQ(seen.size(), named) << "each sighting is handed over once";
    EXPECT_GT(looker.stats().looks, 0);
}

// The open is what the watch hears; the byte read does not matter, and the file is closed again at
// the end of the statement.
void openForReading(const fs::path& file) { std::ifstream(file).get(); }

// Only the wake-ups can bring the looks: the timed one is half a minute away.
TEST(ProcessLooker, OpensWakeTheThreadBeforeItsLook) {
    Table table(600);
    FixtureTree lib, bin;
    fs::path libc = fs::path(lib.root()) / "libc.so.6";
    std::ofstream(libc) << "x";
    LookerSettings settings;
    settings.procRoot = table.root();
    // Far longer than the 5 second waits below, so a sighting within them proves that a wake-up
    // caused the look.
    settings.lookEverySeconds = 30.0;
    settings.wakeFiles = {libc.string()};
    settings.watchExecDirs = true;
    settings.execDirs = {bin.root()};
    ProcessLooker looker(settings);
    ASSERT_TRUE(looker.open());
    ASSERT_EQ(looker.stats().wakeFiles, 1);
    ASSERT_EQ(looker.stats().execDirs, 1);
    std::vector<Sighting> seen;

    table.task(601, "svc", 1, 601);
    table.setLastPid(601);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    looker.takeSightings(seen);
    EXPECT_EQ(find(seen, 601), nullptr) << "no look yet";
    // Lies in the same directory as the watched library, so this also checks that events are told
    // apart by file.
    std::ofstream(fs::path(lib.root()) / "libm.so.6") << "x";  // another file: no wake-up
    openForReading(fs::path(lib.root()) / "libm.so.6");
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    looker.takeSightings(seen);
    EXPECT_EQ(find(seen, 601), nullptr) << "no look for another file";
    openForReading(libc);
    EXPECT_NE(waitFor(looker, seen, 601, 5000), nullptr) << "the C library's open";

    table.task(602, "svc", 1, 602);
    table.setLastPid(602);
    // Creating a file opens it too, which is enough to wake the thread.
    std::ofstream(fs::path(bin.root()) / "tool") << "x";
    EXPECT_NE(waitFor(looker, seen, 602, 5000), nullptr) << "an open in an executables' dir";

    // An upgrade puts a new file under the name; its opens still wake.
    fs::path fresh = fs::path(lib.root()) / "libc.so.6.new";
    std::ofstream(fresh) << "y";
    // The rename puts another inode under the name, and an inotify watch on a file stays with the
    // old inode, so the watch must be set anew. The pause that follows gives the thread time for
    // that before the open that has to be heard.
    fs::rename(fresh, libc);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    table.task(603, "svc", 1, 603);
    table.setLastPid(603);
    openForReading(libc);
    EXPECT_NE(waitFor(looker, seen, 603, 5000), nullptr) << "the replaced C library's open";
    // One look each for the library, the tool and the replaced library; the open of libm must not
    // have added a fourth.
    EXPECT_EQ(looker.stats().wakeLooks, 3);
}

TEST(ProcessLooker, StopsCleanlyAtOnce) {
    Table table(700);
    for (int i = 0; i < 20; ++i) {
        LookerSettings settings;
        settings.procRoot = table.root();
        // Intervals of 1, 2 and 3 ms in turn, and a short sleep in every other round, make the
        // destructor meet the thread at different points: just started, waiting or in a look.
        settings.lookEverySeconds = 0.001 * (i % 3 + 1);
        ProcessLooker looker(settings);
        ASSERT_TRUE(looker.open());
        table.task(701 + i, "svc", 1, 701 + i);
        table.setLastPid(701 + i);
        if (i % 2) std::this_thread::sleep_for(std::chrono::milliseconds(3));
    }
    // Destroying a looker that was never opened must work as well, with no thread to stop.
    ProcessLooker unopened(table.root());
}

// Where the looks may be calm the executables' directories are watched
// from the start and stay watched: switching between calm and busy removes
// no watch, so no IN_IGNORED comes to be taken for a replaced library.
TEST(ProcessLooker, CalmWatchesShowAndStayThroughBusySpells) {
    Table table(900);
    FixtureTree lib, bin;
    fs::path libc = fs::path(lib.root()) / "libc.so.6";
    std::ofstream(libc) << "x";
    LookerSettings settings;
    settings.procRoot = table.root();
    settings.lookEverySeconds = 0.005;
    settings.calmLookEverySeconds = 30.0;  // calm: only the wake-ups bring looks
    settings.calmAfterSeconds = 0.02;
    settings.wakeFiles = {libc.string()};
    settings.execDirs = {bin.root()};
    ProcessLooker looker(settings);
    ASSERT_TRUE(looker.open());
    EXPECT_EQ(looker.stats().wakeFiles, 1);
    EXPECT_EQ(looker.stats().execDirs, 1) << "the calm looks' watches";
    std::vector<Sighting> seen;
    for (std::int32_t pid = 901; pid <= 905; ++pid) {
        table.task(pid, "svc", 1, pid);
        table.setLastPid(pid);
        openForReading(libc);  // busy until calmAfterSeconds later
        ASSERT_NE(waitFor(looker, seen, pid, 5000), nullptr);
        // Three times calmAfterSeconds, so each round starts from calm again and the five rounds
        // cross between calm and busy repeatedly.
        std::this_thread::sleep_for(std::chrono::milliseconds(60));  // calm again
    }
    LookerStats stats = looker.stats();
    // A nonzero count would mean that the looker took its own change of watches for a replaced
    // library and set the watch again.
    EXPECT_EQ(stats.rearms, 0) << "no replacement happened";
    EXPECT_EQ(stats.wakeFiles, 1);
    EXPECT_EQ(stats.execDirs, 1);
    table.task(906, "svc", 1, 906);
    table.setLastPid(906);
    std::ofstream(fs::path(bin.root()) / "tool") << "x";  // an open in the directory, heard while calm
    EXPECT_NE(waitFor(looker, seen, 906, 5000), nullptr);
}

// After a batch the thread hands its sightings over by the queue alone: on
// a calm table every wake-up of the thread is a look.
TEST(ProcessLooker, EveryWakeUpOnACalmTableIsALook) {
    Table table(950);
    FixtureTree lib, bin;
    fs::path libc = fs::path(lib.root()) / "libc.so.6";
    std::ofstream(libc) << "x";
    LookerSettings settings;
    settings.procRoot = table.root();
    settings.wakeFiles = {libc.string()};
    settings.execDirs = {bin.root()};
    ProcessLooker looker(settings);
    ASSERT_TRUE(looker.open());
    // Lets the thread get through its start before the counters are first read, so only steady
    // running is compared.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    LookerStats before = looker.stats();
    table.task(951, "svc", 1, 951);
    table.setLastPid(951);
    std::vector<Sighting> seen;
    ASSERT_NE(waitFor(looker, seen, 951, 5000), nullptr);
    // Long enough for extra wake-ups to show. A thread that woke itself to hand over its sightings
    // would raise wakeUps without raising looks.
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    LookerStats after = looker.stats();
    EXPECT_GT(after.looks, before.looks);
    EXPECT_EQ(after.wakeUps - before.wakeUps, after.looks - before.looks);
    // Nothing opens the library or a file in the watched directory here, so the looks counted
    // above came from the timer and the follow-ups.
    EXPECT_EQ(after.wakeLooks, 0);
}

// A wait that fails (here: more descriptors to wait on than the limit
// allows) is counted and tried again; the looks go on once it passes.
TEST(ProcessLooker, AFailedWaitIsCountedAndTheLooksGoOn) {
    Table table(800);
    FixtureTree lib;
    fs::path libc = fs::path(lib.root()) / "libc.so.6";
    std::ofstream(libc) << "x";
    LookerSettings settings;
    settings.procRoot = table.root();
    settings.wakeFiles = {libc.string()};
    ProcessLooker looker(settings);
    ASSERT_TRUE(looker.open());
    ASSERT_EQ(looker.stats().wakeFiles, 1) << "two descriptors to wait on";
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit one = saved;
    // poll refuses a descriptor count above the soft limit, so two descriptors against a limit of
    // 1 fail while the descriptors themselves stay open. The hard limit is left alone, so the soft
    // one can be raised again without privileges.
    one.rlim_cur = 1;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &one), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // Must come before the task is written, because under the lowered limit the whole process, the
    // test included, cannot open files.
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
    EXPECT_GT(looker.stats().pollFailures, 0);
    table.task(801, "svc", 1, 801);
    table.setLastPid(801);
    std::vector<Sighting> seen;
    EXPECT_NE(waitFor(looker, seen, 801, 3000), nullptr) << "the thread still looks";
}

/* Against the real process table */

// Starts a child that leads its own session and runs path (a link to sleep,
// so its exec'd name is the link's) for seconds; returns its pid.
pid_t startRun(const std::string& path, const std::string& seconds) {
    // Built before the fork: the looker's thread may hold a lock at that moment, so the child
    // should do no more than make plain system calls.
    const char* argv[] = {path.c_str(), seconds.c_str(), nullptr};
    pid_t pid = fork();
    if (pid == 0) {
        // Has the kernel kill the child if the thread that forked it ends first, so an aborted
        // test leaves no sleepers behind.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        setsid();
        execv(argv[0], const_cast<char* const*>(argv));
        // Reached only if the exec failed. It leaves without running the parent's exit handlers or
        // flushing its copied buffers, and the status 127 fails the exit check in sightedRuns.
        _exit(127);
    }
    return pid;
}

// Runs real children under a name of their own, so that a sighting by that name cannot be some
// other sleep on the machine.
class LiveRuns : public testing::Test {
protected:
    void SetUp() override {
        link_ = fs::path(dir_.root()) / "fsnap-live";
        fs::create_symlink("/bin/sleep", link_);
    }
    // Starts runs one after another, each reaped as soon as it ends, and
    // returns how many of them the looker named.
    int sightedRuns(ProcessLooker& looker, int runs, const std::string& life) {
        std::vector<pid_t> pids;
        std::vector<Sighting> seen;
        for (int i = 0; i < runs; ++i) {
            pid_t pid = startRun(link_.string(), life);
            EXPECT_GT(pid, 0);
            int status = 0;
            // A signal can interrupt the wait, so it is repeated. Reaping at once makes the run
            // vanish from the process table, and a looker that comes too late has nothing left to
            // read.
            while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
            pids.push_back(pid);
            looker.takeSightings(seen);
        }
        // The thread may still be reporting some: a run is named once its
        // name settled, which takes longer for one that was running.
        for (pid_t pid : pids) waitFor(looker, seen, pid, 2000);
        int named = 0;
        for (pid_t pid : pids) {
            const Sighting* s = find(seen, pid);
            // A missed run is no failure here; it only lowers the returned count, which each test
            // compares with the number of runs it started.
            if (!s) continue;
            EXPECT_EQ(s->process.command, "fsnap-live");
            EXPECT_EQ(s->process.session, pid) << "it called setsid";
            EXPECT_FALSE(s->thread);
            EXPECT_FALSE(s->cgroup.empty()) << "a supervised candidate's cgroup is read";
            ++named;
        }
        return named;
    }
    FixtureTree dir_;
    fs::path link_;
};

// The walk's wake-up and timed looks (as root the connector would take
// their place by default).
TEST_F(LiveRuns, RunsOf20msAreNamedWithTheExecWakeUp) {
    LookerSettings settings;
    settings.useConnector = false;
    ProcessLooker looker(settings);
    ASSERT_TRUE(looker.open());
    // The default settings must have found at least one file to watch; otherwise the runs would
    // depend on the timed looks alone.
    ASSERT_GT(looker.stats().wakeFiles, 0);
    EXPECT_EQ(sightedRuns(looker, 10, "0.02"), 10);
}

TEST_F(LiveRuns, RunsOf50msAreNamedByTheTimedLooksAlone) {
    LookerSettings settings;
    // With neither wake-ups nor the connector, a run must live long enough for a timed look to
    // fall into it, hence 50 ms instead of 20.
    settings.wakeOnOpen = false;
    settings.useConnector = false;
    ProcessLooker looker(settings);
    ASSERT_TRUE(looker.open());
    EXPECT_EQ(sightedRuns(looker, 6, "0.05"), 6);
}

// The default: the connector where it opens (root), else the walk.
TEST_F(LiveRuns, RunsOf20msAreNamedByDefault) {
    ProcessLooker looker;
    ASSERT_TRUE(looker.open());
    // The message says which of the two ways was in use, since that depends on the rights the test
    // runs with.
    EXPECT_EQ(sightedRuns(looker, 10, "0.02"), 10) << (looker.usingConnector() ? "connector" : "walk");
}

} // namespace

namespace {

// Three windows apply: a renamed task is followed until PreExecWatchSeconds, a running one until
// SettleRunningSeconds and an interpreter until TitleWatchSeconds. A task that is gone is reported
// at once in each case, as nothing more can be learned about it.
TEST(SettleStep, FollowedWhileRenamedOrRunningWithinTheWindow) {
    struct Case {
        bool visible, renamed, running;
        double watched;
        PidStep step;
        // Has a default so that only the interpreter rows need to give it.
        bool interpreter = false;
    };
    const Case cases[] = {
        {false, false, false, 0.01, PidStep::Report},   // gone: named as last seen
        {true, true, false, 0.01, PidStep::LookAgain},  // its chain goes on
        {true, false, true, 0.01, PidStep::LookAgain},  // a shell on its way to its exec
        {true, false, false, 0.01, PidStep::Report},    // settled
        {true, true, false, PreExecWatchSeconds, PidStep::Report}, // the window is over
        {true, false, true, PreExecWatchSeconds, PidStep::LookAgain}, // running: a while longer
        {true, false, true, SettleRunningSeconds, PidStep::Report},
        // An interpreter may still set its title.
        {true, false, false, 0.2, PidStep::LookAgain, true},
        {true, false, false, TitleWatchSeconds, PidStep::Report, true},
        {false, false, false, 0.2, PidStep::Report, true}, // gone: named as last seen
    };
    for (const Case& c : cases)
        EXPECT_EQ(settleStepFor(c.visible, c.renamed, c.running, c.watched, c.interpreter), c.step)
            << c.visible << c.renamed << c.running << c.watched << c.interpreter;
    EXPECT_DOUBLE_EQ(settleDelay(1), SettleLookSeconds);
    EXPECT_DOUBLE_EQ(settleDelay(2), 2 * SettleLookSeconds);
    // The ninth wait is eight times the first, not nine, so the delay stays bounded instead of
    // growing with the number of looks.
    EXPECT_DOUBLE_EQ(settleDelay(9), 8 * SettleLookSeconds);
}

// An entrypoint script that execs its program only after a slow start:
// named by the program, not by the script, and not before it settled.
TEST(PidWalk, AnExecChainIsNamedAsItSettled) {
    Table table(500);
    PidWalk walk(table.root());
    ASSERT_TRUE(walk.open());
    // Rewrites the stat of one and the same process: pid and start time stay fixed, so a new
    // command reads as an exec. The state letter is found two characters after the closing
    // bracket, where taskStat puts S.
    auto stat = [&](const char* command, char state) {
        std::string text = taskStat(501, command, 9000, 40, 501, 0, 17);
        text[text.find(") S ") + 2] = state;
        table.write("501/stat", text);
    };
    stat("entry.sh", 'R');
    table.setLastPid(501);
    std::vector<Sighting> out;
    walk.look(1.0, out);
    walk.look(1.0 + SettleLookSeconds, out);
    EXPECT_TRUE(out.empty()) << "still running as the script";
    // The task is due at twice SettleLookSeconds, and any look from then on will take it. The walk
    // asks for a look of its own only SettleLateSeconds later, which spares a wake-up when another
    // look comes in between.
    EXPECT_DOUBLE_EQ(walk.nextFollowAt(), 1.0 + 2 * SettleLookSeconds + SettleLateSeconds)
        << "settling tasks wait for the next look, or bring one late";
    stat("prog", 'R');
    walk.look(1.0 + 2 * SettleLookSeconds, out);
    EXPECT_TRUE(out.empty()) << "renamed: looked at again";
    stat("prog", 'S');
    // Half an interval after the rename was seen: the task already sleeps under its final name,
    // but a look before its due time must leave it alone.
    walk.look(1.0 + 2.5 * SettleLookSeconds, out);
    EXPECT_TRUE(out.empty()) << "not yet its time";
    double now = 1.0 + 3 * SettleLookSeconds;
    walk.look(now, out);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].process.command, "prog");
    // Shows that the name came from settling and not from the watch window running out.
    EXPECT_LT(now - 1.0, PreExecWatchSeconds);
    EXPECT_EQ(walk.followed(), 0u);
}

} // namespace
