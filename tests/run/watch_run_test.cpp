#include "run/watch_run.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/fixture_tree.h"

namespace {

// A console that keeps the lines the watch run handed over.
// Standard error as a test sees it: a stream into memory.
class ErrorStream {
public:
    ErrorStream() : file(open_memstream(&buffer_, &size_)) {}
    ~ErrorStream() {
        std::fclose(file);
        std::free(buffer_);
    }
    // Everything written since the last call.
    std::string take() {
        std::fflush(file);
        std::string fresh(buffer_ + seen_, size_ - seen_);
        seen_ = size_;
        return fresh;
    }
    std::FILE* const file;

private:
    char* buffer_ = nullptr;
    std::size_t size_ = 0;
    std::size_t seen_ = 0;
};

class Console {
public:
    ConsoleSink file() {
        return [this](const ConsoleLine& line) {
            text_ += line.text;
            kinds.push_back(line.kind);
        };
    }
    // Everything handed over since the last call.
    std::string take() {
        std::string fresh = text_.substr(seen_);
        seen_ = text_.size();
        return fresh;
    }
    std::vector<ConsoleKind> kinds;  // of every line, in order

private:
    std::string text_;
    std::size_t seen_ = 0;
};

struct ViewCalls {
    std::vector<std::string> states;  // status text seen by each showState
    std::vector<std::string> stopped; // summary text seen by each showStopped
    void attach(WatchRun& run) {
        run.view.showState.add([this](WatchRun& r) {
            states.push_back(r.statusText() + " #" + std::to_string(r.snapshotCount()));
        });
        run.view.showStopped.add([this](WatchRun& r) { stopped.push_back(r.summaryText()); });
    }
};

std::string row(const std::string& command, int count) {
    char line[256];
    std::snprintf(line, sizeof line, "%-24s %d\n", command.c_str(), count);
    return line;
}

const std::string Header = "COMMAND                  RESTARTS\n";

TEST(WatchRunExample, PrintsTheSelfTestBlock) {
    Console console;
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
    // One line per call, each with its kind, so a quiet console can tell them apart.
    using K = ConsoleKind;
    EXPECT_EQ(console.kinds, (std::vector<K>{K::Start, K::Snapshot, K::Snapshot, K::Snapshot, K::Snapshot,
                                             K::Summary, K::Summary, K::Summary, K::SelfTest}));
    EXPECT_EQ(run.statusText(), "flapscan (mock data)");
    EXPECT_FALSE(run.watching());
    EXPECT_FALSE(run.live());
    EXPECT_EQ(run.snapshotCount(), 4);
    EXPECT_EQ(run.current().size(), 3u);
    EXPECT_EQ(run.current()[0].pid, 202);
    EXPECT_EQ(run.tracker().totalRestarts(), 3);
    EXPECT_EQ(run.tracker().history.at("myapp"), (std::vector<std::int32_t>{0, 1, 1, 2}));
    EXPECT_EQ(run.tracker().history.at("nginx"), (std::vector<std::int32_t>{0, 0, 1, 1}));
    EXPECT_EQ(view.states, (std::vector<std::string>{"flapscan (mock data) #4"}));

    // Stop and ticks do nothing until the next live watch.
    run.stop();
    run.tick();
    EXPECT_EQ(console.take(), "");
    EXPECT_TRUE(view.stopped.empty());
    EXPECT_EQ(run.snapshotCount(), 4);

    run.runExample(); // replaying starts from scratch again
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
    EXPECT_EQ(view.states, (std::vector<std::string>{"watching live... #0",
                                                     "watching live (snapshot 0: 2 processes) #1"}));
    EXPECT_TRUE(run.watching());
    EXPECT_TRUE(run.live());

    tree.remove("100");
    tree.addProcess(101, "worker", 20);
    run.tick();
    EXPECT_EQ(console.take(), "snapshot 1: 2 processes\n");
    EXPECT_EQ(run.statusText(), "watching live (snapshot 1: 2 processes)");
    EXPECT_EQ(run.tracker().counts.at("worker"), 1);

    tree.addProcess(300, "cron", 7);
    run.tick();
    EXPECT_EQ(console.take(), "snapshot 2: 3 processes\n");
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

// Refresh or the example in the middle of a live watch: its summary and
// stop line come first, as after Stop, then the new watch's start line.
TEST(WatchRunLive, RefreshAndTheExampleEndALiveWatchWithItsSummary) {
    FixtureTree tree;
    tree.addProcess(100, "worker", 10);
    Console console;
    WatchRun run(tree.root(), console.file());
    run.lookerSettings.wakeOnOpen = false;
    run.startLive();
    tree.remove("100");
    tree.addProcess(101, "worker", 20);
    run.tick();
    console.take();
    run.startLive();
    EXPECT_EQ(console.take(), Header + row("worker", 1) +
                                  "flapscan: stopped after 2 snapshots; 1 restarts detected\n"
                                  "flapscan: watching (live, 1.00s apart; Stop to finish)\n"
                                  "snapshot 0: 1 processes\n");
    run.tick();
    console.take();
    run.runExample();
    std::string out = console.take();
    EXPECT_EQ(out.rfind("flapscan: no restarts detected.\n"
                        "flapscan: stopped after 2 snapshots; 0 restarts detected\n"
                        "flapscan: watching 4 snapshots, 0.00s apart\n", 0), 0u) << out;
    // Nothing left to end: the example again, or Refresh after it, print no stop line.
    run.runExample();
    run.startLive();
    EXPECT_EQ(console.take().find("stopped after"), std::string::npos);
}

// The console watch's summary has a STATE column: flapping within the quiet
// time, then calm (still running) or gone (nothing of it runs).
TEST(WatchRunLive, SummaryWithStates) {
    FixtureTree tree;
    for (int pid : {100, 200, 300}) tree.addProcess(pid, pid == 100 ? "stays" : pid == 200 ? "leaves" : "crashy", 10);
    Console console;
    WatchRun run(tree.root(), console.file());
    run.lookerSettings.wakeOnOpen = false;
    run.summaryStates = true;
    run.stateRule.quietSeconds = 0.2;
    run.startLive();
    tree.remove("100");
    tree.remove("200");
    tree.remove("300");
    tree.addProcess(101, "stays", 20);
    tree.addProcess(201, "leaves", 20);
    tree.addProcess(301, "crashy", 20);
    run.tick();
    tree.remove("201");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    run.tick();
    tree.remove("301");
    tree.addProcess(302, "crashy", 30);
    run.tick();
    console.take();
    run.stop();
    std::string out = console.take();
    EXPECT_EQ(out.substr(0, out.find('\n') + 1), "COMMAND                  RESTARTS STATE\n");
    EXPECT_NE(out.find("\ncrashy                   2        flapping\n"), std::string::npos) << out;
    EXPECT_NE(out.find("\nstays                    1        calm since 20"), std::string::npos) << out;
    EXPECT_NE(out.find("\nleaves                   1        gone, last restart 20"), std::string::npos) << out;
}

// The looker's thread: runs that start and end between two snapshots are
// seen by its looks and counted at the next tick, each once. (Fixture
// processes lead sessions of their own, as services do.)
TEST(WatchRunLive, RunsBetweenSnapshotsSeenByTheLooker) {
    FixtureTree tree;
    auto lastPid = [&](int pid) {
        std::ofstream(tree.root() + "/loadavg", std::ios::trunc) << "0.00 0.01 0.05 1/120 " << pid << "\n";
    };
    lastPid(100);
    tree.addProcess(100, "svc", 10);
    Console console;
    WatchRun run(tree.root(), console.file());
    run.lookerSettings.wakeOnOpen = false;
    run.startLive();
    double start = monotonicSeconds();
    ASSERT_NE(run.looker(), nullptr);
    // Until n more looks have begun after now: the first of them may have
    // read loadavg before the change, the second did not.
    auto looksPass = [&](std::int64_t n) {
        std::int64_t until = run.looker()->stats().looks + n;
        while (run.looker()->stats().looks < until) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };

    tree.remove("100");
    int pid = 101;
    for (int i = 0; i < 3; ++i) {
        tree.addProcess(pid, "svc", static_cast<std::uint64_t>(pid - 90));
        lastPid(pid);
        looksPass(2);
        tree.remove(std::to_string(pid));
        ++pid;
    }
    tree.addProcess(pid, "svc", static_cast<std::uint64_t>(pid - 90)); // still running at the tick
    lastPid(pid);
    looksPass(3);  // seen, and its name settled on the next timed look
    run.service(start + 0.5);
    EXPECT_EQ(run.snapshotCount(), 1) << "no tick before its second";
    run.tick();
    EXPECT_EQ(run.tracker().counts, (std::map<std::string, std::int32_t>{{"svc", 4}}));
    run.tick();
    EXPECT_EQ(run.tracker().counts.at("svc"), 4);
    run.stop();
    EXPECT_EQ(run.looker(), nullptr) << "the looker ends with the watch";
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
    ASSERT_EQ(run.tracker().totalRestarts(), 1);
    console.take();

    run.startLive();
    EXPECT_EQ(console.take(), Header + row("flappy", 1) +
                                  "flapscan: stopped after 2 snapshots; 1 restarts detected\n"
                                  "flapscan: watching (live, 1.00s apart; Stop to finish)\n"
                                  "snapshot 0: 1 processes\n");
    EXPECT_EQ(run.tracker().totalRestarts(), 0);
    run.stop();
    EXPECT_EQ(console.take(), "flapscan: no restarts detected.\n"
                              "flapscan: stopped after 1 snapshots; 0 restarts detected\n");
    EXPECT_EQ(run.summaryText(), "flapscan: stopped after 1 snapshots; 0 restarts detected");
}

// A table that cannot be read says so once and counts nothing: an empty
// machine would be a false picture (every process "gone", the metrics at 0).
TEST(WatchRunLive, UnreadableTableIsAnErrorToldOnceNotAnEmptyMachine) {
    FixtureTree tree;
    tree.addProcess(10, "a", 1);
    tree.addProcess(11, "b", 1);
    Console console;
    ErrorStream errors;
    WatchRun run(tree.root(), console.file());
    run.errors = errors.file;
    int snapshotsTaken = 0;
    run.view.snapshotTaken.add([&snapshotsTaken](WatchRun&) { ++snapshotsTaken; });
    run.startLive();
    const std::string gone = tree.root() + "/gone";
    run.procRoot = gone;
    run.tick();
    run.tick();
    EXPECT_EQ(console.take(), "flapscan: watching (live, 1.00s apart; Stop to finish)\n"
                              "snapshot 0: 2 processes\n");
    EXPECT_EQ(errors.take(), "flapscan: error: cannot read the process table " + gone +
                                 ": No such file or directory\n");
    EXPECT_EQ(run.statusText(),
              "watching live (cannot read the process table " + gone + ": No such file or directory)");
    EXPECT_EQ(snapshotsTaken, 1) << "no snapshot, so no metrics write, for an unread table";
    EXPECT_EQ(run.current().size(), 2u) << "the last list is kept";
    EXPECT_TRUE(run.tracker().counts.empty());
    EXPECT_EQ(run.snapshotCount(), 1);

    run.procRoot = tree.root();
    run.tick();
    EXPECT_EQ(console.take(), "snapshot 1: 2 processes\n");
    EXPECT_EQ(errors.take(), "");
    EXPECT_EQ(run.statusText(), "watching live (snapshot 1: 2 processes)");
    EXPECT_TRUE(run.tracker().counts.empty()) << "the same processes: nothing restarted";
}

// Names are data: control bytes never reach the terminal, long names push the
// count right, and the counts keep the real names.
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
    console.take();
    run.stop();
    EXPECT_EQ(console.take(),
              Header + row("%s%n%d", 1) + row("a-very-long-command-name-of-30", 1) +
                  row("del?", 1) + row("evil?]0;pwned?", 1) + row("tab?here", 1) +
                  "\xc3\xa9t?" + std::string(21, ' ') + " 1\n" +
                  "flapscan: stopped after 2 snapshots; 6 restarts detected\n");
    EXPECT_EQ(run.tracker().counts.count("evil\x1b]0;pwned\a"), 1u);
    EXPECT_EQ(run.tracker().counts.count("tab\there"), 1u);
}

// The count column stays where the header puts it whatever the name's bytes:
// padding is by the cells a terminal gives each character.
TEST(WatchRunLive, SummaryColumnsAlignForMultiByteNames) {
    struct Case {
        std::string name;
        std::size_t cells;  // as a terminal shows it
        std::string shown = name;
    };
    const std::vector<Case> cases = {
        {"caf\xc3\xa9-d", 6},                  // two-byte é
        {"\xe6\x97\xa5\xe5\xbf\x97" "d", 5},     // 日志d: wide characters take two cells
        {"\xf0\x9f\x94\xa5" "fire", 6},           // an emoji, four bytes, two cells
        {"stray\xff", 6, "stray?"},            // a byte that is no character: one '?'
        {"\xd0\xb6\xd0\xb6\xd0\xb6\xd0\xb6\xd0\xb6\xd0\xb6\xd0\xb6\xd0\xb6\xd0\xb6\xd0\xb6"
         "\xd0\xb6\xd0\xb6\xd0\xb6\xd0\xb6\xd0\xb6\xd0\xb6\xd0\xb6\xd0\xb6\xd0\xb6\xd0\xb6", 20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FixtureTree tree;
        tree.addProcess(100, c.name, 1);
        Console console;
        WatchRun run(tree.root(), console.file());
        run.startLive();
        tree.remove("100");
        tree.addProcess(200, c.name, 2);
        run.tick();
        console.take();
        run.stop();
        EXPECT_EQ(console.take(), Header + c.shown + std::string(24 - c.cells, ' ') + " 1\n" +
                                      "flapscan: stopped after 2 snapshots; 1 restarts detected\n");
    }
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
    EXPECT_EQ(facts->timing.ran, RunTiming::AtMost);
    EXPECT_EQ(facts->ending.kind, Ending::Unknown);
    CountedRestart stranger{"worker", 1, ProcEntry{"worker", 999, 5, 1, 999, 0}, {}};
    EXPECT_EQ(run.factsOf(stranger), nullptr);

    std::string details = run.detailsOf("worker");
    EXPECT_EQ(details.substr(0, details.find("last restart: ")), "worker\nsource: worker.service\n") << details;
    EXPECT_NE(details.find(", pid 101\nlast runs: < 0.10 s unknown\nrestarts per minute (newest first): 1"),
              std::string::npos)
        << details;
    EXPECT_EQ(run.detailsOf("sshd"), "");
    run.startLive();  // Refresh forgets them
    EXPECT_EQ(run.detailsOf("worker"), "");
}

TEST(WatchRunTexts, SummaryTextIsCutAt511Bytes) {
    WatchRun run;
    run.setSummaryText(std::string(600, 's'));
    EXPECT_EQ(run.summaryText(), std::string(511, 's'));
    run.setSummaryText("short");
    EXPECT_EQ(run.summaryText(), "short");
    // Never inside a character: 510 bytes and a two-byte one that would end at 512.
    run.setSummaryText(std::string(510, 's') + "\xc3\xa9tail");
    EXPECT_EQ(run.summaryText(), std::string(510, 's'));
    run.setSummaryText(std::string(509, 's') + "\xc3\xa9tail");
    EXPECT_EQ(run.summaryText(), std::string(509, 's') + "\xc3\xa9");
    // A stray byte is one on its own and may end the text.
    run.setSummaryText(std::string(510, 's') + "\xff\xfe");
    EXPECT_EQ(run.summaryText(), std::string(510, 's') + "\xff");
}

TEST(WatchRunView, ShowStateMaySetTheSummaryText) {
    Console console;
    WatchRun run("/nonexistent", console.file());
    run.view.showState.add([](WatchRun& r) {
        r.setSummaryText("mock: " + std::to_string(r.snapshotCount()) + " snapshots");
    });
    run.runExample();
    EXPECT_EQ(run.summaryText(), "mock: 4 snapshots");
}

} // namespace
