// The sampling worker's schedule without a display: samples, the screenshot
// and the catch-up rule after a pause.
#include <gtest/gtest.h>

#include <vector>

#include "telemetry/worker.h"

namespace {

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

// A screenshot asked for later in the watch: the samples go on until it.
TEST(Schedule, ALaterScreenshotKeepsSamplingUntilIt) {
    auto actions = simulate({true, true, 2, 0, 7.5}, 20);
    EXPECT_EQ(sampleTimes(actions), (std::vector<double>{0, 2, 4, 6}));
    ASSERT_FALSE(actions.empty());
    EXPECT_TRUE(actions.back().screenshot);
    EXPECT_EQ(actions.back().t, 7.5);
    auto alone = simulate({false, true, 5, 0, 12}, 20);
    ASSERT_EQ(alone.size(), 1u);
    EXPECT_EQ(alone[0].t, 12);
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
