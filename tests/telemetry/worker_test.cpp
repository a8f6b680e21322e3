// The sampling worker's rules without a display: the two metrics from a small
// /proc fixture, the schedule with its catch-up rule, and the wake-pipe wait.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "telemetry/worker.h"

namespace fs = std::filesystem;

namespace {

class ProcFixture {
public:
    ProcFixture() {
        std::string pattern = (fs::temp_directory_path() / "flapscan-proc-XXXXXX").string();
        root_ = mkdtemp(pattern.data());
    }
    ~ProcFixture() {
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }
    void dir(const std::string& name) { fs::create_directory(root_ + "/" + name); }
    void file(const std::string& name, const std::string& text) {
        std::ofstream(root_ + "/" + name, std::ios::binary) << text;
    }
    const std::string& root() const { return root_; }

private:
    std::string root_;
};

struct Action {
    double t;
    bool screenshot, sample;
};

// Runs the schedule the way the worker does, each wait taking exactly as long
// as asked (plus a delay where given), until the screenshot or maxT.
std::vector<Action> simulate(WorkerSchedule s, double maxT, double stallAt = -1, double stall = 0) {
    std::vector<Action> actions;
    if (s.logging) {
        actions.push_back({0, false, true});
        s.nextSampleAt = s.interval;
    }
    double t = 0;
    while (t <= maxT) {
        WorkerStep step = planStep(s, t);
        if (step.screenshot || step.sample) actions.push_back({t, step.screenshot, step.sample});
        if (step.screenshot) break;
        double wait = step.wait > 0 ? step.wait : 0;
        if (stallAt >= 0 && t < stallAt && t + wait >= stallAt) wait += stall;
        t = double(int64_t((t + wait) * 1000 + 0.5)) / 1000;  // millisecond steps
    }
    return actions;
}

std::vector<double> sampleTimes(const std::vector<Action>& actions) {
    std::vector<double> times;
    for (const Action& a : actions)
        if (a.sample) times.push_back(a.t);
    return times;
}

}  // namespace

TEST(ProcsRunning, ScanfRules) {
    struct Case {
        const char* line;
        std::optional<long> value;
    } cases[] = {
        {"procs_running 3\n", 3},       {"procs_running\t12\n", 12},   {"procs_running7\n", 7},
        {"procs_running -2\n", -2},     {"procs_running +4\n", 4},     {"procs_running 12abc", 12},
        {" procs_running 3\n", std::nullopt}, {"procs_blocked 0\n", std::nullopt},
        {"procs_running x\n", std::nullopt},  {"procs_running\n", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(parseProcsRunning(c.line), c.value) << c.line;
}

TEST(SampleMetrics, CountsDigitEntriesAndReadsProcsRunning) {
    ProcFixture proc;
    for (const char* name : {"1", "42", "7x", "self", "acpi", ".5", "x1"}) proc.dir(name);
    proc.file("9file", "");  // only the first character is looked at
    proc.file("stat", "cpu  1 2 3\nprocs_blocked 1\nprocs_running 6\nprocs_running 8\n");
    EXPECT_EQ(sampleMetrics(proc.root()), (std::vector<std::string>{"4", "6"}));
}

TEST(SampleMetrics, LongLinesAreTestedInPiecesOf255) {
    struct Case {
        std::string stat, running;
    } cases[] = {
        {std::string(255, 'x') + "procs_running 99\n", "99"},      // second piece matches
        {std::string(254, 'x') + "procs_running 99\nprocs_running 5\n", "5"},
        {"procs_running -3\n", "-3"},
        {"intr 1 2 3\n", "0"},
    };
    for (const Case& c : cases) {
        ProcFixture proc;
        proc.file("stat", c.stat);
        EXPECT_EQ(sampleMetrics(proc.root()), (std::vector<std::string>{"0", c.running}));
    }
}

TEST(SampleMetrics, UnreadableProcGivesZeros) {
    EXPECT_EQ(sampleMetrics("/nonexistent/flapscan-proc"), (std::vector<std::string>{"0", "0"}));
    std::vector<std::string> live = sampleMetrics("/proc");
    ASSERT_EQ(live.size(), 2u);
    EXPECT_GT(std::stoul(live[0]), 0u);
    EXPECT_GE(std::stol(live[1]), 1);  // this test itself is running
}

TEST(Schedule, SamplesThenTheScreenshot) {
    struct Case {
        std::string name;
        bool logging, screenshot;
        double interval;
        std::vector<double> samples;
        bool shot;
    } cases[] = {
        {"both, interval 0.5", true, true, 0.5, {0, 0.5, 1.0, 1.5}, true},
        {"both, default interval", true, true, 5, {0}, true},
        // A sample due at the moment of the screenshot is not written.
        {"both, interval 1", true, true, 1, {0, 1}, true},
        {"screenshot only", false, true, 5, {}, true},
        {"logging only", true, false, 5, {0, 5, 10, 15}, false},
    };
    for (const Case& c : cases) {
        auto actions = simulate({c.logging, c.screenshot, c.interval}, 16);
        EXPECT_EQ(sampleTimes(actions), c.samples) << c.name;
        bool shot = !actions.empty() && actions.back().screenshot;
        EXPECT_EQ(shot, c.shot) << c.name;
        if (shot) {
            EXPECT_EQ(actions.back().t, SettleSeconds) << c.name;
        }
    }
}

TEST(Schedule, AfterAPauseOneSampleThenOneIntervalOn) {
    // Stopped at 5.2 s for 18 s: no burst of catch-up rows.
    auto late = simulate({true, false, 5}, 40, 5.0, 18.2);
    EXPECT_EQ(sampleTimes(late), (std::vector<double>{0, 23.2, 28.2, 33.2, 38.2}));
    // Late by less than an interval: the schedule keeps its grid.
    auto slightly = simulate({true, false, 5}, 16, 5.0, 2.0);
    EXPECT_EQ(sampleTimes(slightly), (std::vector<double>{0, 7, 10, 15}));
}

TEST(Schedule, WaitsForTheNearerDeadline) {
    WorkerSchedule both{true, true, 0.5, 0.5};
    EXPECT_DOUBLE_EQ(planStep(both, 0.1).wait, 0.4);
    WorkerSchedule slow{true, true, 5, 5};
    EXPECT_DOUBLE_EQ(planStep(slow, 0.25).wait, 1.75);
    WorkerSchedule none{false, false, 5, 0};
    WorkerStep idle = planStep(none, 3);
    EXPECT_FALSE(idle.sample || idle.screenshot);
    EXPECT_GT(idle.wait, 1e6);
}

TEST(Schedule, ElapsedTimeHasMillisecondResolution) {
    EXPECT_DOUBLE_EQ(elapsedSeconds(0), 0.0);
    EXPECT_DOUBLE_EQ(elapsedSeconds(999999), 0.0);
    EXPECT_DOUBLE_EQ(elapsedSeconds(1999999), 0.001);
    EXPECT_DOUBLE_EQ(elapsedSeconds(1234567890), 1.234);
    EXPECT_DOUBLE_EQ(elapsedSeconds(2000000000), 2.0);
}

TEST(WakeWait, AByteOnThePipeEndsTheWait) {
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    ASSERT_EQ(write(ends[1], "\1", 1), 1);
    auto start = std::chrono::steady_clock::now();
    waitForWake(ends[0], 60);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
    close(ends[0]);
    close(ends[1]);
}

TEST(WakeWait, WithoutAPipeTheWaitRunsToItsEnd) {
    auto start = std::chrono::steady_clock::now();
    waitForWake(-1, 0.05);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(50));
    waitForWake(-1, 0);
    waitForWake(-1, -3);
}
