/*
 * Drives WatchRun through its mock example and live watches, and checks what it prints, what its
 * texts say, what the restart tracker counts and what the view callbacks see. A live test builds a
 * small process table on disk, calls startLive() for snapshot 0, edits the table, then calls
 * tick() for each later snapshot and stop() for the summary. A process replaced between two
 * snapshots by one of the same command name, with a new pid and start time, is what counts as a
 * restart. Output goes to an in-memory stream, so a test reads just what was printed since it last
 * looked. The last tests check, without a process table, the cleaning of names for the terminal
 * and the summary text.
 */
#include "watch/watch_run.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "tests/watch/fixture_tree.h"

namespace {

// A console that keeps what was written; text() shows only what the code
// under test has flushed.
class Console {
public:
    Console() : file_(open_memstream(&data_, &size_)) {}
    // The order matters: fclose() still writes through data_ and size_, and the buffer it leaves
    // behind belongs to the caller, who must free it.
    ~Console() {
        std::fclose(file_);
        std::free(data_);
    }
    std::FILE* file() const { return file_; }
    // Everything flushed since the last call.
    std::string take() {
        // open_memstream() brings data_ and size_ up to date only on a flush or close, so output
        // still buffered is missing here and a missing flush fails the test. data_ may still be
        // null before the first flush; size_ is then 0 and the result is empty.
        std::string all(data_ ? data_ : "", size_);
        std::string fresh = all.substr(seen_);
        seen_ = all.size();
        return fresh;
    }

private:
    // file_ must stay declared after data_ and size_: members are initialised in declaration
    // order, and the null and zero set here would otherwise overwrite what open_memstream() had
    // stored.
    char* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t seen_ = 0;
    std::FILE* file_;
};

// Records the texts as they stand at the moment of each callback, so tests can check the order and
// timing of the calls as well as the final state.
struct ViewCalls {
    std::vector<std::string> states;  // status text seen by each showState
    std::vector<std::string> stopped; // summary text seen by each showStopped
    // The callbacks keep the address of this object, so it must stay where it is, and alive, for
    // as long as the run may call them.
    void attach(WatchRun& run) {
        run.view.showState = [this](WatchRun& r) {
            // The snapshot count is appended to show when the call came: "#0" means before the
            // first snapshot was counted.
            states.push_back(r.statusText() + " #" + std::to_string(r.snapshotCount()));
        };
        run.view.showStopped = [this](WatchRun& r) { stopped.push_back(r.summaryText()); };
    }
};

// Builds an expected summary line. The name is padded to 24 bytes and followed by a space, so the
// count starts under RESTARTS in Header; a longer name is not cut but moves its count right.
std::string row(const std::string& command, int count) {
    char line[256];
    std::snprintf(line, sizeof line, "%-24s %d\n", command.c_str(), count);
    return line;
}

const std::string Header = "COMMAND                  RESTARTS\n";

TEST(WatchRunExample, PrintsTheSelfTestBlock) {
    Console console;
    // The root does not exist, yet the example reports 3 processes per snapshot: its data does not
    // come from the process table.
    WatchRun run("/nonexistent", console.file());
    ViewCalls view;
    view.attach(run);
    EXPECT_EQ(run.statusText(), "starting live watch...");
    EXPECT_EQ(run.summaryText(), "");

    run.runExample();
    EXPECT_EQ(console.take(), "flapscan: watching 4 snapshots, 0.00s apart\n"
                              "snapshot 0: 3 processes\n"
                              "snapshot 1: 3 processes\n"
                              "snapshot 2: 3 processes\n"
                              "snapshot 3: 3 processes\n"
                              "COMMAND                  RESTARTS\n"
                              "myapp                    2\n"
                              "nginx                    1\n"
                              "selftest: ok (3 restarts detected in mock snapshots, expected 3)\n");
    EXPECT_EQ(run.statusText(), "flapscan (mock data)");
    EXPECT_FALSE(run.watching());
    EXPECT_FALSE(run.live());
    EXPECT_EQ(run.snapshotCount(), 4);
    EXPECT_EQ(run.current().size(), 3u);
    EXPECT_EQ(run.current()[0].pid, 202);
    EXPECT_EQ(run.tracker().totalRestarts(), 3);
    // A history holds the running total at each snapshot. myapp restarts at snapshots 1 and 3 and
    // nginx at snapshot 2, which gives 2 + 1 = 3 in total.
    EXPECT_EQ(run.tracker().history.at("myapp"), (std::vector<std::int32_t>{0, 1, 1, 2}));
    EXPECT_EQ(run.tracker().history.at("nginx"), (std::vector<std::int32_t>{0, 0, 1, 1}));
    // The view is told once for the whole replay, after the fourth snapshot, not once per
    // snapshot.
    EXPECT_EQ(view.states, (std::vector<std::string>{"flapscan (mock data) #4"}));

    // Stop and ticks do nothing until the next live watch.
    run.stop();
    run.tick();
    EXPECT_EQ(console.take(), "");
    EXPECT_TRUE(view.stopped.empty());
    EXPECT_EQ(run.snapshotCount(), 4);

    run.runExample(); // replaying starts from scratch again
    // Had the first replay's counts been kept, this would be 6.
    EXPECT_EQ(run.tracker().totalRestarts(), 3);
    EXPECT_EQ(run.snapshotCount(), 4);
}

TEST(WatchRunLive, ScriptedProcessTable) {
    FixtureTree tree;
    tree.addProcess(100, "worker", 10);
    tree.addProcess(200, "sshd", 5);
    Console console;
    WatchRun run(tree.root(), console.file());
    ViewCalls view;
    view.attach(run);

    run.startLive();
    EXPECT_EQ(console.take(), "flapscan: watching (live, 1.00s apart; Stop to finish)\n"
                              "snapshot 0: 2 processes\n");
    EXPECT_EQ(run.statusText(), "watching live (snapshot 0: 2 processes)");
    // startLive() calls the view twice: before the table is read, with nothing counted, and again
    // once snapshot 0 is in.
    EXPECT_EQ(view.states, (std::vector<std::string>{"watching live... #0",
                                                     "watching live (snapshot 0: 2 processes) #1"}));
    EXPECT_TRUE(run.watching());
    EXPECT_TRUE(run.live());

    // The same command comes back under a new pid with a later start time, which makes one
    // restart.
    tree.remove("100");
    tree.addProcess(101, "worker", 20);
    run.tick();
    EXPECT_EQ(console.take(), "snapshot 1: 2 processes\n");
    EXPECT_EQ(run.statusText(), "watching live (snapshot 1: 2 processes)");
    EXPECT_EQ(run.tracker().counts.at("worker"), 1);

    // A command with no earlier process is a first start, so cron raises the process count but
    // gets no row in the summary below.
    tree.addProcess(300, "cron", 7);
    run.tick();
    EXPECT_EQ(console.take(), "snapshot 2: 3 processes\n");
    // The history has one entry per snapshot, including the 0 from before the first restart, so
    // its length matches snapshotCount().
    EXPECT_EQ(run.tracker().history.at("worker"), (std::vector<std::int32_t>{0, 1, 1}));
    EXPECT_EQ(run.snapshotCount(), 3);
    EXPECT_EQ(run.tracker().previous.size(), 3u);

    run.stop();
    EXPECT_EQ(console.take(), Header + row("worker", 1) +
                                  "flapscan: stopped after 3 snapshots; 1 restarts detected\n");
    EXPECT_EQ(run.statusText(), "stopped");
    EXPECT_EQ(run.summaryText(), "flapscan: stopped after 3 snapshots; 1 restarts detected");
    EXPECT_EQ(view.stopped, (std::vector<std::string>{run.summaryText()}));
    EXPECT_FALSE(run.watching());
    // live() stays true after the stop: it tells a live watch from the mock example, while
    // watching() tells whether the watch is still going.
    EXPECT_TRUE(run.live());

    std::size_t states = view.states.size();
    run.stop(); // a second Stop does nothing at all
    run.tick(); // nor does the event loop while stopped
    EXPECT_EQ(console.take(), "");
    EXPECT_EQ(view.stopped.size(), 1u);
    EXPECT_EQ(view.states.size(), states);

    // Refresh starts again from snapshot 0 with nothing counted.
    run.startLive();
    EXPECT_EQ(console.take(), "flapscan: watching (live, 1.00s apart; Stop to finish)\n"
                              "snapshot 0: 3 processes\n");
    EXPECT_TRUE(run.tracker().counts.empty());
    EXPECT_TRUE(run.tracker().history.empty());
    EXPECT_EQ(run.snapshotCount(), 1);
    EXPECT_EQ(run.summaryText(), "flapscan: stopped after 3 snapshots; 1 restarts detected")
        << "a reset leaves the texts to the view";
}

// A looker driven by the loop: runs that start and end between two
// snapshots are seen by its looks and counted at the next tick, each once.
// (Fixture processes lead sessions of their own, as services do.)
TEST(WatchRunLive, RunsBetweenSnapshotsSeenByTheLooker) {
    FixtureTree tree;
    auto lastPid = [&](int pid) {
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before the run can read it. The last field of loadavg is the most recently
        // created pid.
        std::ofstream(tree.root() + "/loadavg", std::ios::trunc) << "0.00 0.01 0.05 1/120 " << pid << "\n";
    };
    lastPid(100);
    tree.addProcess(100, "svc", 10);
    Console console;
    WatchRun run(tree.root(), console.file());
    // With no thread of its own, the looker looks when service() is called, so the test decides
    // exactly when each look happens.
    run.lookerSettings.ownThread = false;
    run.lookerSettings.wakeOnOpen = false;
    run.startLive();
    double start = monotonicSeconds();
    EXPECT_LT(run.secondsUntilDue(start), 0.5) << "the looks are due before the tick";

    tree.remove("100");
    int pid = 101;
    // Pids 101, 102 and 103, with start times 11, 12 and 13, each exist only during one service()
    // call, so no snapshot ever holds them.
    for (double at : {0.1, 0.2, 0.3}) {
        tree.addProcess(pid, "svc", static_cast<std::uint64_t>(pid - 90));
        lastPid(pid);
        run.service(start + at);
        tree.remove(std::to_string(pid));
        ++pid;
    }
    tree.addProcess(pid, "svc", static_cast<std::uint64_t>(pid - 90)); // still running at the tick
    lastPid(pid);
    EXPECT_EQ(run.snapshotCount(), 1) << "no tick before its second";
    run.tick();
    // Snapshot 0 had pid 100. The three short runs and pid 104, still there at the tick, make four
    // restarts; the next tick finds 104 unchanged and adds none.
    EXPECT_EQ(run.tracker().counts, (std::map<std::string, std::int32_t>{{"svc", 4}}));
    run.tick();
    EXPECT_EQ(run.tracker().counts.at("svc"), 4);
    run.stop();
    EXPECT_EQ(run.wakeFd(), -1) << "the looker ends with the watch";
}

TEST(WatchRunLive, RefreshMidWatchResetsCounts) {
    FixtureTree tree;
    tree.addProcess(10, "flappy", 1);
    Console console;
    WatchRun run(tree.root(), console.file());
    run.startLive();
    tree.remove("10");
    tree.addProcess(11, "flappy", 2);
    run.tick();
    // Without a restart on the books here, the zero after the refresh would prove nothing.
    ASSERT_EQ(run.tracker().totalRestarts(), 1);
    console.take();

    // Called with no stop() before it: the running watch is restarted, and no summary of the old
    // one is printed.
    run.startLive();
    EXPECT_EQ(console.take(), "flapscan: watching (live, 1.00s apart; Stop to finish)\n"
                              "snapshot 0: 1 processes\n");
    EXPECT_EQ(run.tracker().totalRestarts(), 0);
    run.stop();
    // With nothing counted, one sentence takes the place of the header and rows.
    EXPECT_EQ(console.take(), "flapscan: no restarts detected.\n"
                              "flapscan: stopped after 1 snapshots; 0 restarts detected\n");
    EXPECT_EQ(run.summaryText(), "flapscan: stopped after 1 snapshots; 0 restarts detected");
}

TEST(WatchRunLive, UnreadableTableCountsAsNoProcesses) {
    FixtureTree tree;
    tree.addProcess(10, "a", 1);
    tree.addProcess(11, "b", 1);
    Console console;
    WatchRun run(tree.root(), console.file());
    run.startLive();
    // The root is read again at each tick, so changing it mid-watch makes the following snapshots
    // fail. They are still numbered and counted, and the vanished processes are not taken for
    // restarts.
    run.procRoot = tree.root() + "/gone";
    run.tick();
    run.tick();
    EXPECT_EQ(console.take(), "flapscan: watching (live, 1.00s apart; Stop to finish)\n"
                              "snapshot 0: 2 processes\n"
                              "snapshot 1: 0 processes\n"
                              "snapshot 2: 0 processes\n");
    EXPECT_EQ(run.statusText(), "watching live (snapshot 2: 0 processes)");
    EXPECT_EQ(run.current().size(), 2u) << "the last list is kept";
    EXPECT_TRUE(run.tracker().counts.empty());
    EXPECT_EQ(run.snapshotCount(), 3);
}

// Names are data: control bytes never reach the terminal, padding counts the
// same bytes, long names push the count right, and the counts keep the real
// names.
TEST(WatchRunLive, SummaryShowsHostileNamesSafely) {
    const std::vector<std::string> names = {"evil\x1b]0;pwned\a", "tab\there", "%s%n%d",
                                            "a-very-long-command-name-of-30", "del\x7f", "\xc3\xa9t\xff"};
    FixtureTree tree;
    for (std::size_t i = 0; i < names.size(); ++i)
        tree.addProcess(static_cast<std::int32_t>(100 + i), names[i], 1);
    Console console;
    WatchRun run(tree.root(), console.file());
    run.startLive();
    for (std::size_t i = 0; i < names.size(); ++i) {
        tree.remove(std::to_string(100 + i));
        tree.addProcess(static_cast<std::int32_t>(200 + i), names[i], 2);
    }
    run.tick();
    // Drops the snapshot lines so that the next take() holds the summary alone.
    console.take();
    run.stop();
    // The counts are all 1, so the rows come in byte order of the names: '%' first, the byte 0xc3
    // last. The escape and the bell in "evil" each become one '?', and "%s%n%d" is printed as it
    // stands, never used as a format.
    EXPECT_EQ(console.take(),
              Header + row("%s%n%d", 1) + row("a-very-long-command-name-of-30", 1) +
                  row("del?", 1) + row("evil?]0;pwned?", 1) + row("tab?here", 1) +
                  row("\xc3\xa9t\xff", 1) +
                  "flapscan: stopped after 2 snapshots; 6 restarts detected\n");
    EXPECT_EQ(run.tracker().counts.count("evil\x1b]0;pwned\a"), 1u);
    EXPECT_EQ(run.tracker().counts.count("tab\there"), 1u);
}

// The facts of a restart the tick counted, and the details text the
// window's strip shows: the run before ended between two snapshots of a
// fixture table, so only a bound on its length is known, and no ending.
TEST(WatchRunLive, FactsAndDetailsOfARestartedCommand) {
    FixtureTree tree;
    tree.addProcess(100, "worker", 10);
    Console console;
    WatchRun run(tree.root(), console.file());
    run.startLive();
    tree.remove("100");
    tree.addProcess(101, "worker", 20);
    // Must be written before the tick, which gathers the facts. The unit is the last part of the
    // path, and the owner "system" goes with system.slice.
    std::ofstream(tree.root() + "/101/cgroup") << "0::/system.slice/worker.service\n";
    run.tick();
    ASSERT_EQ(run.tracker().counted.size(), 1u);
    ASSERT_EQ(run.countedFacts().size(), 1u);
    const RestartFacts* facts = run.factsOf(run.tracker().counted[0]);
    ASSERT_NE(facts, nullptr);
    EXPECT_EQ(facts->pid, 101);
    EXPECT_EQ(facts->previousPid, 100);
    EXPECT_EQ(facts->source.unit, "worker.service");
    EXPECT_EQ(facts->source.owner, "system");
    // The old run started at 10 and its successor at 20, in clock ticks of a hundredth of a
    // second. It can have lasted at most 10 ticks, hence the "< 0.10 s" in the details.
    EXPECT_EQ(facts->timing.ran, RunTiming::AtMost);
    EXPECT_EQ(facts->ending.kind, Ending::Unknown);
    // Same command but a pid that was never counted: facts are found for the particular restart,
    // not for the command name.
    CountedRestart stranger{"worker", 1, ProcEntry{"worker", 999, 5, 1, 999, 0}, {}};
    EXPECT_EQ(run.factsOf(stranger), nullptr);

    std::string details = run.detailsOf("worker");
    // The text between "last restart: " and ", pid 101" is left unchecked, so the details are
    // compared in two pieces around it.
    EXPECT_EQ(details.substr(0, details.find("last restart: ")), "worker\nsource: worker.service\n") << details;
    EXPECT_NE(details.find(", pid 101\nlast runs: < 0.10 s unknown\nrestarts per minute (newest first): 1"),
              std::string::npos)
        << details;
    EXPECT_EQ(run.detailsOf("sshd"), "");
    run.startLive();  // Refresh forgets them
    EXPECT_EQ(run.detailsOf("worker"), "");
}

// Stray bytes from 0x80 to 0x9f become '?', since a terminal may take them for C1 controls, while
// other malformed bytes pass. So in "\xed\xa0\x80" only the last byte is replaced.
TEST(ConsoleSafeName, ReplacesControlCharactersOnly) {
    using namespace std::string_literals;
    // The names are std::string, and the first uses the s suffix, because a plain literal would
    // end at its embedded NUL.
    struct Case {
        std::string name, safe;
    } cases[] = {
        {"a\0b\x1f\x20\x7e\x7f"s, "a?b? ~?"},             // C0 and DEL
        {"", ""},
        {"x\xc2\x80y\xc2\x9b[2J", "x?y?[2J"},               // C1 in UTF-8: one '?' each
        {"\xc2\xa0\xc2\x7f", "\xc2\xa0\xc2?"},             // NBSP kept; a lead before DEL
        {"\x9b[31m\x85", "?[31m?"},                         // stray C1 bytes
        {"\xe2\x80\x94\xe2\x80", "\xe2\x80\x94\xe2?"},   // an em dash, then a torn one
        {"\xc3\xa9t\xff\xa0", "\xc3\xa9t\xff\xa0"},       // other malformed bytes stay
        {"\xe0\x80\x80", "\xe0??"},                         // overlong: its bytes are stray
        {"\xf0\x9f\x98\x80!", "\xf0\x9f\x98\x80!"},       // four bytes
        {"\xed\xa0\x80", "\xed\xa0?"},                     // a surrogate is not UTF-8
    };
    for (const Case& c : cases) EXPECT_EQ(consoleSafeName(c.name), c.safe) << c.name;
}

TEST(WatchRunTexts, SummaryTextIsCutAt511Bytes) {
    WatchRun run;
    run.setSummaryText(std::string(600, 's'));
    EXPECT_EQ(run.summaryText(), std::string(511, 's'));
    // A shorter text replaces the long one completely, with nothing left over from its tail.
    run.setSummaryText("short");
    EXPECT_EQ(run.summaryText(), "short");
}

TEST(WatchRunView, ShowStateMaySetTheSummaryText) {
    Console console;
    WatchRun run("/nonexistent", console.file());
    // The callback changes the run that is calling it. The text must survive the rest of
    // runExample(), and the 4 shows that the call comes after the last snapshot.
    run.view.showState = [](WatchRun& r) {
        r.setSummaryText("mock: " + std::to_string(r.snapshotCount()) + " snapshots");
    };
    run.runExample();
    EXPECT_EQ(run.summaryText(), "mock: 4 snapshots");
}

} // namespace
