// The facts of a counted restart: wait statuses and a zombie's stat decoded,
// run and down times from scripted observations, the run before chosen, the
// owner and source labels from cgroup texts, the bounded record, the details
// text, and the recorder on fixture process tables.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/fixture_tree.h"
#include "run/restart_facts.h"

namespace {

TEST(Endings, WaitStatusesDecoded) {
    struct Case {
        std::uint32_t status;
        std::string text, label;
    } cases[] = {
        {0x0000, "exit 0", "exit_0"},
        {0x0100, "exit 1", "exit_1"},
        {0x0300, "exit 3", "exit_3"},
        {0xff00, "exit 255", "exit_255"},
        {11, "SIGSEGV", "signal_SIGSEGV"},
        {11 | 0x80, "SIGSEGV (core dumped)", "signal_SIGSEGV"},
        {9, "SIGKILL", "signal_SIGKILL"},
        {6 | 0x80, "SIGABRT (core dumped)", "signal_SIGABRT"},
        {15, "SIGTERM", "signal_SIGTERM"},
        {40, "signal 40", "signal_40"},
        {0x137f, "unknown", "unknown"},  // stopped by SIGSTOP: no ending
        {0xffff, "unknown", "unknown"},  // continued
    };
    for (const Case& c : cases) {
        Ending ending = endingOfWaitStatus(c.status);
        EXPECT_EQ(endingText(ending), c.text) << c.status;
        EXPECT_EQ(endingLabel(ending), c.label) << c.status;
    }
    EXPECT_EQ(endingText(Ending{}), "unknown");
}

// What counts as a failed run wherever a status comes from (the connector's
// exit, a zombie's stat): a code other than 0 or a signal; a stopped or
// continued status is no ending at all.
TEST(Endings, FailedIsANonZeroExitOrASignal) {
    struct Case {
        std::uint32_t status;
        bool failed;
    } cases[] = {
        {0x0000, false}, {0x0100, true}, {0xff00, true}, {9, true},
        {11 | 0x80, true}, {0x137f, false}, {0xffff, false},
    };
    for (const Case& c : cases) EXPECT_EQ(failedEnding(endingOfWaitStatus(c.status)), c.failed) << c.status;
    EXPECT_FALSE(failedEnding(Ending{}));
}

TEST(Endings, EverySignalByName) {
    const char* names[] = {"SIGHUP",  "SIGINT",  "SIGQUIT", "SIGILL",    "SIGTRAP", "SIGABRT", "SIGBUS",
                           "SIGFPE",  "SIGKILL", "SIGUSR1", "SIGSEGV",   "SIGUSR2", "SIGPIPE", "SIGALRM",
                           "SIGTERM", "SIGSTKFLT", "SIGCHLD", "SIGCONT", "SIGSTOP", "SIGTSTP", "SIGTTIN",
                           "SIGTTOU", "SIGURG",  "SIGXCPU", "SIGXFSZ",   "SIGVTALRM", "SIGPROF", "SIGWINCH",
                           "SIGIO",   "SIGPWR",  "SIGSYS"};
    for (int signal = 1; signal <= 31; ++signal) {
        EXPECT_EQ(signalName(signal), names[signal - 1]) << signal;
        EXPECT_EQ(endingText(endingOfWaitStatus(static_cast<std::uint32_t>(signal))), names[signal - 1]);
    }
    EXPECT_EQ(signalName(0), "");
    EXPECT_EQ(signalName(32), "");
    EXPECT_EQ(signalName(-1), "");
}

// A stat text with state, wait channel (field 35) and status (field 52) as given.
std::string statWith(std::string_view command, char state, std::string_view wchan, std::string_view field52) {
    std::string line = statLine(77, command, 1234);
    std::size_t close = line.rfind(')');
    std::vector<std::string> fields;
    std::istringstream in(line.substr(close + 2));
    for (std::string f; in >> f;) fields.push_back(f);
    fields[0] = std::string(1, state);
    fields[32] = wchan;
    fields[49] = field52;
    std::string out = line.substr(0, close + 1);
    for (const std::string& f : fields) out += " " + f;
    return out + "\n";
}

TEST(Endings, ZombieStatusOnlyWhereTheKernelShowedIt) {
    struct Case {
        std::string name, text;
        std::optional<std::uint32_t> status;
    } cases[] = {
        {"zombie, exit 3", statWith("crashy", 'Z', "1", "768"), 768u},
        {"zombie, core dump", statWith("crashy", 'Z', "1", "139"), 139u},
        {"zombie, exit 3 to a reader not permitted: a status is never made up", statWith("crashy", 'Z', "0", "768"),
         768u},
        {"zombie, 0 permitted", statWith("crashy", 'Z', "1", "0"), 0u},
        {"zombie, 0 not permitted: hidden, not an exit 0", statWith("crashy", 'Z', "0", "0"), std::nullopt},
        {"running", statWith("crashy", 'S', "1", "768"), std::nullopt},
        {"a name that fakes a zombie", statWith(") Z 1 1 1", 'S', "1", "768"), std::nullopt},
        {"cut short", "77 (crashy) Z 1 77 77 0", std::nullopt},
        {"not a number", statWith("crashy", 'Z', "1", "7x"), std::nullopt},
        {"beyond a wait status", statWith("crashy", 'Z', "1", "65536"), std::nullopt},
        {"no command", "garbage", std::nullopt},
    };
    for (const Case& c : cases) {
        std::optional<StatFields> fields = parseStatLine(c.text);
        std::optional<std::uint32_t> shown;
        if (fields && fields->waitStatusShown) shown = static_cast<std::uint32_t>(fields->waitStatus);
        EXPECT_EQ(shown, c.status) << c.name;
    }
}

TEST(Timing, RunAndDownFromObservations) {
    struct Case {
        std::string name;
        double start;
        std::optional<double> ended;
        double goneBy, nextStart;
        RunTiming::Precision ran;
        double ranSeconds;
        bool downKnown;
        double downSeconds;
    } cases[] = {
        {"end observed", 10.00, 10.05, 11.0, 10.10, RunTiming::Exact, 0.05, true, 0.05},
        {"end observed, restarted at once", 10.00, 10.30, 11.0, 10.30, RunTiming::Exact, 0.30, true, 0.0},
        {"only seen gone: bounded by the next start", 10.00, std::nullopt, 11.0, 10.40, RunTiming::AtMost, 0.40,
         false, 0},
        {"only seen gone: bounded by the look", 10.00, std::nullopt, 10.9, 12.0, RunTiming::AtMost, 0.90, false, 0},
        {"clock ticks rounding below the start", 10.01, 10.00, 11.0, 10.00, RunTiming::Exact, 0.0, true, 0.0},
    };
    for (const Case& c : cases) {
        RunTiming t = timeRun(c.start, c.ended, c.goneBy, c.nextStart);
        EXPECT_EQ(t.ran, c.ran) << c.name;
        EXPECT_NEAR(t.ranSeconds, c.ranSeconds, 1e-9) << c.name;
        EXPECT_EQ(t.downKnown, c.downKnown) << c.name;
        EXPECT_NEAR(t.downSeconds, c.downSeconds, 1e-9) << c.name;
    }
}

TEST(Predecessor, SameParentThenLatestStartNeverLaterThanTheNewOne) {
    ProcEntry next{"w", 50, 1000, 7, 50, 0};
    struct Case {
        std::string name;
        std::vector<RunCandidate> candidates;
        std::int32_t pid;  // 0: none
    } cases[] = {
        {"none", {}, 0},
        {"latest start", {{10, 900, 7}, {11, 950, 7}}, 11},
        {"same parent first", {{10, 900, 7}, {11, 950, 8}}, 10},
        {"started after the new one", {{12, 1001, 7}}, 0},
        {"itself", {{50, 1000, 7}}, 0},
        {"same start, other pid", {{13, 1000, 7}}, 13},
    };
    for (const Case& c : cases) {
        std::optional<RunCandidate> found = choosePredecessor(c.candidates, next);
        EXPECT_EQ(found ? found->pid : 0, c.pid) << c.name;
    }
}

TEST(Source, OwnerAndOneFactPerLabel) {
    struct Case {
        std::string cgroup;
        std::int32_t ppid;
        std::string parent, owner, unit, container, parentLabel;
    } cases[] = {
        {"0::/system.slice/nginx.service\n", 1, "systemd", "system", "nginx.service", "", ""},
        {"0::/user.slice/user-1000.slice/session-3.scope\n", 900, "bash", "user-1000", "session-3.scope", "", "bash"},
        {"0::/user.slice/user-1000.slice/user@1000.service/app.slice/x.service\n", 5, "systemd", "user-1000",
         "x.service", "", ""},
        {"0::/user.slice/odd\n", 5, "sh", "user", "", "", "sh"},
        {"0::/user.slice/user-10x.slice/a.scope\n", 5, "sh", "user", "a.scope", "", "sh"},
        {"0::/system.slice/docker-3f2a1b9c0d4e5f60718293a4b5c6d7e8f9.scope\n", 40, "containerd-shim", "system", "",
         "docker 3f2a1b9c", "containerd-shim"},
        {"0::/\n", 1, "init", "system", "", "", ""},
        {"", 33, "sh", "unknown", "", "", "sh"},
        {"0::/userXslice/user-1.slice/a.scope\n", 2, "kthreadd", "system", "a.scope", "", "kthreadd"},
    };
    for (const Case& c : cases) {
        SourceFacts facts = sourceFacts(c.cgroup, c.ppid, c.parent);
        EXPECT_EQ(facts.owner, c.owner) << c.cgroup;
        EXPECT_EQ(facts.unit, c.unit) << c.cgroup;
        EXPECT_EQ(facts.container, c.container) << c.cgroup;
        EXPECT_EQ(facts.parent, c.parentLabel) << c.cgroup;
    }
}

RestartFacts factsWith(RunTiming::Precision ran, double seconds, Ending ending) {
    RestartFacts f;
    f.command = "crashy";
    f.pid = 4242;
    f.timing.ran = ran;
    f.timing.ranSeconds = seconds;
    f.ending = ending;
    return f;
}

TEST(FactsText, WhatIsKnownOnly) {
    Ending exit1{Ending::Exited, 1, 0, false};
    Ending segv{Ending::Signaled, 0, 11, true};
    EXPECT_EQ(restartFactsText(factsWith(RunTiming::Exact, 0.05, exit1)), "pid 4242, ran 0.05 s, exit 1");
    EXPECT_EQ(restartFactsText(factsWith(RunTiming::Exact, 0.3, segv)), "pid 4242, ran 0.30 s, SIGSEGV (core dumped)");
    EXPECT_EQ(restartFactsText(factsWith(RunTiming::AtMost, 0.98, {})), "pid 4242, ran < 0.98 s");
    EXPECT_EQ(restartFactsText(factsWith(RunTiming::Exact, 125.25, exit1)), "pid 4242, ran 125.2 s, exit 1");
    EXPECT_EQ(restartFactsText(factsWith(RunTiming::Unknown, 0, {})), "pid 4242");
}

TEST(FactsBook, BoundedPerCommandAndInCommands) {
    FactsBook book(3, 2);
    for (int i = 1; i <= 5; ++i) {
        RestartFacts f;
        f.command = "a";
        f.count = i;
        book.add(f);
    }
    const auto* a = book.find("a");
    ASSERT_TRUE(a);
    ASSERT_EQ(a->size(), 3u);
    EXPECT_EQ(a->front().count, 3);
    EXPECT_EQ(a->back().count, 5);
    RestartFacts b;
    b.command = "b";
    book.add(b);
    book.add(factsWith(RunTiming::Unknown, 0, {}));  // "crashy": a restarted longest ago goes
    EXPECT_EQ(book.size(), 2u);
    EXPECT_FALSE(book.find("a"));
    EXPECT_TRUE(book.find("b"));
    EXPECT_TRUE(book.find("crashy"));
}

TEST(Details, SourceLastRestartRunsAndRate) {
    std::vector<RestartFacts> restarts;
    for (int i = 0; i < 7; ++i) {
        RestartFacts f = factsWith(RunTiming::Exact, 0.05, Ending{Ending::Exited, 3, 0, false});
        f.pid = 100 + i;
        f.wallSeconds = 1766397607.5;  // 2025-12-22T10:00:07Z
        restarts.push_back(f);
    }
    restarts.back().timing.ran = RunTiming::AtMost;
    restarts.back().timing.ranSeconds = 0.9;
    restarts.back().ending = {};
    // 150 seconds of counts: 9 restarts in the first 30, then 2 a second.
    std::vector<std::int32_t> history;
    for (int s = 0; s < 150; ++s) history.push_back(s < 30 ? s / 3 : 10 + (s - 29) * 2);
    std::string text = composeDetails("crashy", &restarts, "worker.service < bash", &history);
    EXPECT_EQ(text,
              "crashy\n"
              "source: worker.service < bash\n"
              "last restart: 2025-12-22T10:00:07Z, pid 106\n"
              "last runs: < 0.90 s unknown; 0.05 s exit 3; 0.05 s exit 3; 0.05 s exit 3; 0.05 s exit 3\n"
              "restarts per minute (newest first): 120, 121, 9");
    EXPECT_EQ(composeDetails("none", nullptr, "", nullptr), "");
    EXPECT_EQ(composeDetailsLine(&restarts, "worker.service < bash", &history),
              "last restart 2025-12-22T10:00:07Z, pid 106  |  runs: < 0.90 s unknown; 0.05 s exit 3; 0.05 s exit 3"
              "  |  per minute, newest first: 120, 121, 9  |  from worker.service < bash");
    EXPECT_EQ(composeDetailsLine(nullptr, "", nullptr), "");
    EXPECT_EQ(composeDetailsLine(nullptr, "x.service", nullptr), "from x.service");
}

TEST(Details, AFullHistoryStopsAtTheDroppedStart) {
    std::vector<std::int32_t> history(MaxHistoryPoints, 5);
    history.back() = 8;
    std::string text = composeDetails("a", nullptr, "", &history);
    // 512 points: 8 whole minutes and a part whose start was dropped; at most five are shown.
    EXPECT_NE(text.find("restarts per minute (newest first): 3, 0, 0, 0, 0"), std::string::npos) << text;
}

void writeCgroup(const FixtureTree& tree, std::int32_t pid, std::string_view text) {
    std::ofstream(tree.root() + "/" + std::to_string(pid) + "/cgroup") << text;
}

CountedRestart counted(std::string command, std::int32_t count, std::int32_t pid, std::uint64_t start,
                       std::int32_t ppid, std::string cgroup = {}) {
    return CountedRestart{command, count, ProcEntry{command, pid, start, ppid, pid, 0}, std::move(cgroup)};
}

FactsClocks clocksAt(double monotonic) {
    FactsClocks clocks;
    clocks.monotonic = monotonic;
    clocks.bootMinusMonotonic = 0;
    clocks.wall = 1766397600.0;
    clocks.ticksPerSecond = 100;
    return clocks;
}

// The tick's pipeline on a fixture table: the enrich step's reads under
// root, then the facts from them.
void recordAt(RestartFactsRecorder& recorder, const std::vector<CountedRestart>& counted,
              const Snapshot& previous, const Snapshot& current, const std::vector<ExitRecord>& exits,
              const FactsClocks& clocks, const std::string& root, std::vector<RestartFacts>& out,
              const LastExits* lastExits = nullptr) {
    KernelReads reads(root);
    recorder.record(counted, readRestartContexts(counted, current, reads), previous, current, exits, clocks, out,
                    lastExits, &reads);
}

// A service under its supervisor (pid 9): the run of the previous snapshot
// ended with an exit event, two short runs between the snapshots (one seen
// and gone, one still running), each the run before the next.
TEST(Recorder, ChainOfRunsWithExitEvents) {
    FixtureTree tree;
    tree.addProcess(9, "supervise", 10);
    tree.addProcess(103, "crashy", 1030);
    writeCgroup(tree, 103, "0::/system.slice/crashy.service\n");
    Snapshot previous = {{"supervise", 9, 10, 1, 9, 0}, {"crashy", 100, 1000, 9, 100, 0}};
    Snapshot current = {{"supervise", 9, 10, 1, 9, 0}, {"crashy", 103, 1030, 9, 103, 0}};
    std::vector<CountedRestart> restarts = {
        counted("crashy", 2, 103, 1030, 9),  // the comparison's, listed first
        counted("crashy", 1, 101, 1010, 9, "0::/system.slice/crashy.service\n"),
    };
    std::vector<ExitRecord> exits = {
        {"crashy", LastExit{0x0300, 100, 10.2, 10.05}},
        {"crashy", LastExit{11 | 0x80, 101, 10.3, 10.25}},
    };
    RestartFactsRecorder recorder;
    std::vector<RestartFacts> out;
    recordAt(recorder, restarts, previous, current, exits, clocksAt(10.5), tree.root(), out);
    ASSERT_EQ(out.size(), 2u);
    const RestartFacts& first = out[1];  // pid 101 replaced 100
    EXPECT_EQ(first.previousPid, 100);
    EXPECT_EQ(endingText(first.ending), "exit 3");
    EXPECT_EQ(first.timing.ran, RunTiming::Exact);
    EXPECT_NEAR(first.timing.ranSeconds, 0.05, 1e-9);
    EXPECT_NEAR(first.timing.downSeconds, 0.05, 1e-9);
    EXPECT_EQ(first.parentCommand, "supervise");
    EXPECT_EQ(first.source.unit, "crashy.service");
    EXPECT_EQ(first.source.owner, "system");
    EXPECT_NEAR(first.wallSeconds, 1766397600.0 - 0.4, 1e-6);
    const RestartFacts& second = out[0];  // pid 103 replaced 101
    EXPECT_EQ(second.previousPid, 101);
    EXPECT_EQ(endingText(second.ending), "SIGSEGV (core dumped)");
    EXPECT_NEAR(second.timing.ranSeconds, 0.15, 1e-9);
    EXPECT_NEAR(second.timing.downSeconds, 0.05, 1e-9);
    EXPECT_EQ(second.source.unit, "crashy.service");  // read from its cgroup file
    EXPECT_EQ(second.count, 2);
    ASSERT_TRUE(recorder.book().find("crashy"));
    EXPECT_EQ(recorder.book().find("crashy")->size(), 2u);
}

// After time nobody watched (the watcher stopped for 30 s), the run of the
// previous snapshot need not be the one before the restart, and an end
// noticed on waking is no end seen: no run before, a bound, no ending.
TEST(Recorder, AfterUnwatchedTimeOnlyBounds) {
    FixtureTree tree;
    tree.addProcess(9, "supervise", 10);
    tree.addProcess(140, "crashy", 4000);
    Snapshot previous = {{"supervise", 9, 10, 1, 9, 0}, {"crashy", 100, 1000, 9, 100, 0}};
    Snapshot current = {{"supervise", 9, 10, 1, 9, 0}, {"crashy", 140, 4000, 9, 140, 0}};
    // The follower's end of 100, stamped when it woke, 30.3 s after its start.
    std::vector<ExitRecord> exits = {{"crashy", LastExit{0x0300, 100, 40.3, 40.3}}};
    for (bool unwatched : {false, true}) {
        SCOPED_TRACE(unwatched ? "unwatched" : "watched");
        FactsClocks clocks = clocksAt(40.4);
        clocks.unwatched = unwatched;
        RestartFactsRecorder recorder;
        std::vector<RestartFacts> out;
        recordAt(recorder, {counted("crashy", 1, 140, 4000, 9)}, previous, current, exits, clocks, tree.root(), out);
        ASSERT_EQ(out.size(), 1u);
        if (!unwatched) {
            EXPECT_EQ(out[0].previousPid, 100);
            EXPECT_EQ(out[0].timing.ran, RunTiming::Exact);
            continue;
        }
        EXPECT_EQ(out[0].previousPid, 0);
        EXPECT_EQ(out[0].timing.ran, RunTiming::AtMost);
        EXPECT_NEAR(out[0].timing.ranSeconds, 30.0, 1e-9) << "from the last run seen to the new start";
        EXPECT_FALSE(out[0].timing.downKnown);
        EXPECT_EQ(out[0].ending.kind, Ending::Unknown);
    }
}

// Unprivileged: no events. A zombie its parent has not reaped yet tells its
// status; otherwise the ending is unknown and the run's length only bounded.
TEST(Recorder, WithoutEventsAZombieOrUnknown) {
    FixtureTree tree;
    std::string zombie = statWith("crashy", 'Z', "1", "139");
    zombie.replace(0, 2, "100");  // its pid
    zombie.replace(zombie.find(" 1234 "), 6, " 1000 ");  // its start time
    tree.writeStat("100", zombie);
    // Pid 200 is not in the table any more: whatever its file says is not read.
    std::string stale = statWith("other", 'Z', "1", "768");
    stale.replace(0, 2, "200");
    stale.replace(stale.find(" 1234 "), 6, " 1000 ");
    tree.writeStat("200", stale);
    Snapshot previous = {{"crashy", 100, 1000, 9, 100, 0}, {"other", 200, 1000, 9, 200, 0}};
    // The zombie is still listed, exiting; the other run is gone (reaped).
    Snapshot current = {{"crashy", 100, 1000, 9, 100, TaskExiting},
                        {"crashy", 105, 1040, 9, 105, 0},
                        {"other", 205, 1080, 9, 205, 0}};
    std::vector<CountedRestart> restarts = {counted("crashy", 1, 105, 1040, 9), counted("other", 1, 205, 1080, 9)};
    RestartFactsRecorder recorder;
    std::vector<RestartFacts> out;
    recordAt(recorder, restarts, previous, current, {}, clocksAt(11.0), tree.root(), out);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(endingText(out[0].ending), "SIGSEGV (core dumped)");
    EXPECT_EQ(out[0].timing.ran, RunTiming::AtMost);
    EXPECT_NEAR(out[0].timing.ranSeconds, 0.40, 1e-9);
    EXPECT_FALSE(out[0].timing.downKnown);
    EXPECT_EQ(endingText(out[1].ending), "unknown");
    EXPECT_NEAR(out[1].timing.ranSeconds, 0.80, 1e-9);
    EXPECT_EQ(out[1].source.owner, "unknown");  // no cgroup file to read
    EXPECT_EQ(out[1].previousPid, 200);

    // The next tick: the one counted before is the run before, if it went.
    Snapshot later = {{"crashy", 106, 1150, 9, 106, 0}, {"other", 205, 1080, 9, 205, 0}};
    std::vector<CountedRestart> next = {counted("crashy", 2, 106, 1150, 9)};
    recordAt(recorder, next, current, later, {}, clocksAt(12.0), tree.root(), out);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].previousPid, 105);
    EXPECT_NEAR(out[0].timing.ranSeconds, 1.10, 1e-9);
}

// Unprivileged with the run follower: ends seen at their time, their status
// only where the zombie showed it. A still listed zombie tells it later; a
// run gone from the table stays unknown, never exit 0.
TEST(Recorder, FollowedEndsTimedTheirStatusNeverGuessed) {
    FixtureTree tree;
    std::string zombie = statWith("crashy", 'Z', "1", "139");
    zombie.replace(0, 2, "100");
    zombie.replace(zombie.find(" 1234 "), 6, " 1000 ");
    tree.writeStat("100", zombie);
    Snapshot previous = {{"crashy", 100, 1000, 9, 100, 0}, {"other", 200, 1000, 9, 200, 0}};
    Snapshot current = {{"crashy", 100, 1000, 9, 100, TaskExiting},
                        {"crashy", 105, 1040, 9, 105, 0},
                        {"other", 205, 1080, 9, 205, 0}};
    std::vector<CountedRestart> restarts = {counted("crashy", 1, 105, 1040, 9), counted("other", 1, 205, 1080, 9)};
    LastExit crashyEnd{0, 100, 10.3, 10.3};
    LastExit otherEnd{0, 200, 10.6, 10.6};
    crashyEnd.statusKnown = otherEnd.statusKnown = false;
    std::vector<ExitRecord> ends = {{"crashy", crashyEnd}, {"other", otherEnd}};
    RestartFactsRecorder recorder;
    std::vector<RestartFacts> out;
    recordAt(recorder, restarts, previous, current, ends, clocksAt(11.0), tree.root(), out);
    ASSERT_EQ(out.size(), 2u);
    struct Want {
        const char* ending;
        double ran, down;
    } want[] = {{"SIGSEGV (core dumped)", 0.3, 0.1}, {"unknown", 0.6, 0.2}};
    for (std::size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(out[i].command);
        EXPECT_EQ(endingText(out[i].ending), want[i].ending);
        EXPECT_EQ(out[i].timing.ran, RunTiming::Exact);
        EXPECT_NEAR(out[i].timing.ranSeconds, want[i].ran, 1e-9);
        EXPECT_TRUE(out[i].timing.downKnown);
        EXPECT_NEAR(out[i].timing.downSeconds, want[i].down, 1e-9);
    }
}

TEST(Recorder, AnExitOfAnEarlierProcessWithThatPidIsNotTaken) {
    FixtureTree tree;
    Snapshot previous = {{"crashy", 100, 1000, 9, 100, 0}};
    Snapshot current = {{"crashy", 105, 1040, 9, 105, 0}};
    // Pid 100 exited at 9.0 s, before this run of pid 100 started at 10.0 s.
    std::vector<ExitRecord> exits = {{"crashy", LastExit{0x0100, 100, 9.1, 9.0}}};
    RestartFactsRecorder recorder;
    std::vector<RestartFacts> out;
    std::vector<CountedRestart> restarts = {counted("crashy", 1, 105, 1040, 9)};
    recordAt(recorder, restarts, previous, current, exits, clocksAt(11.0), tree.root(), out);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].ending.kind, Ending::Unknown);
    EXPECT_EQ(out[0].timing.ran, RunTiming::AtMost);
}

// A service back after a pause: its last run ended many ticks ago, and
// only the connector's last exit of the command remembers how.
TEST(Recorder, AfterAPauseTheLastExitOfTheCommand) {
    FixtureTree tree;
    RestartFactsRecorder recorder;
    std::vector<RestartFacts> out;
    Snapshot first = {{"svc", 100, 1000, 9, 100, 0}};
    Snapshot second = {{"svc", 101, 1050, 9, 101, 0}};
    std::vector<CountedRestart> one = {counted("svc", 1, 101, 1050, 9)};
    recordAt(recorder, one, first, second, {}, clocksAt(10.6), tree.root(), out);
    LastExits last;
    last.record("svc", LastExit{0x0200, 101, 11.3, 11.25});  // exit 2, ten ticks before the restart
    Snapshot later = {{"svc", 102, 2100, 9, 102, 0}};
    std::vector<CountedRestart> two = {counted("svc", 2, 102, 2100, 9)};
    recordAt(recorder, two, {}, later, {}, clocksAt(21.5), tree.root(), out, &last);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].previousPid, 101);
    EXPECT_EQ(endingText(out[0].ending), "exit 2");
    EXPECT_EQ(out[0].timing.ran, RunTiming::Exact);
    EXPECT_NEAR(out[0].timing.ranSeconds, 0.75, 1e-9);
    EXPECT_NEAR(out[0].timing.downSeconds, 9.75, 1e-9);
    // Another pid's last exit says nothing of this run.
    LastExits other;
    other.record("svc", LastExit{0x0200, 555, 11.3, 11.25});
    Snapshot again = {{"svc", 103, 3100, 9, 103, 0}};
    std::vector<CountedRestart> three = {counted("svc", 3, 103, 3100, 9)};
    recordAt(recorder, three, {}, again, {}, clocksAt(31.5), tree.root(), out, &other);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].previousPid, 102);
    EXPECT_EQ(out[0].ending.kind, Ending::Unknown);
}

// The first run of a loop, seen only by the looker and never counted (its
// cgroup could not be read), is still the run before the first restart;
// a sighting that is no supervised run (a child of a shell) is not.
TEST(Recorder, ARunSeenOnlyByTheLookerIsTheRunBefore) {
    FixtureTree tree;
    RestartFactsRecorder recorder;
    std::vector<RestartFacts> out;
    std::vector<Sighting> sightings = {
        Sighting{ProcEntry{"loop", 200, 1000, 9, 200, 0}, false, 10.0, {}, true, {}},
        Sighting{ProcEntry{"loop", 210, 1010, 9, 5, 0}, false, 10.1, {}, true, {}},  // not in a session of its own
    };
    recorder.noteSightings(sightings);
    std::vector<CountedRestart> none;
    recordAt(recorder, none, {}, {}, {}, clocksAt(10.5), tree.root(), out);  // nothing counted this tick
    std::vector<ExitRecord> exits = {{"loop", LastExit{11 | 0x80, 200, 10.4, 10.3}}};
    Snapshot current = {{"loop", 201, 1060, 9, 201, 0}};
    std::vector<CountedRestart> first = {counted("loop", 1, 201, 1060, 9)};
    recordAt(recorder, first, {}, current, exits, clocksAt(11.5), tree.root(), out);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].previousPid, 200);
    EXPECT_EQ(endingText(out[0].ending), "SIGSEGV (core dumped)");
    EXPECT_NEAR(out[0].timing.ranSeconds, 0.30, 1e-9);
}

}  // namespace
