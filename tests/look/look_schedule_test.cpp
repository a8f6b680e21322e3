/*
 * Checks when the looking thread sleeps, listens and looks, without a thread or a clock: each time
 * is a number passed in. The period and the wake budget are tested alone first. Then scenarios
 * drive one ScheduleState through nextWake, onWake, lookDue and onLook. The decision from lookDue
 * has to be handed to onLook before the next wait is asked for, since that call moves the schedule
 * on. Last, a simulated thread loop counts wake-ups over longer stretches.
 */
#include "look/look_schedule.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The schedule's own value for never, so a wait without a timer can be compared for equality.
constexpr double Inf = NeverDue;

TEST(LookPeriod, SlowsOnlyAfterACalmSpellAndOnlyWhenSlowerIsAsked) {
    ScheduleSettings settings;
    settings.every = 0.02;
    settings.calmEvery = 0.1;
    settings.calmAfter = 2.0;
    // The calm limit is inclusive: at 11.99 only 1.99 s have passed since the last activity and
    // the period stays 0.02, while at 12.0 the full 2.0 s have passed and it becomes 0.1.
    struct Case {
        double now, lastActive, calmEvery, period;
    } cases[] = {
        {10.0, 10.0, 0.1, 0.02},    // just active
        {11.99, 10.0, 0.1, 0.02},   // not calm for long enough
        {12.0, 10.0, 0.1, 0.1},     // calm
        {500.0, 10.0, 0.1, 0.1},
        {500.0, 10.0, 0.02, 0.02},  // a calm period no slower: never calm
        {500.0, 10.0, 0.01, 0.02},
        {500.0, 10.0, 0.0, 0.02},
    };
    for (const Case& c : cases) {
        // Each row sets its own calm period, replacing the one given above; the fast period and
        // the calm delay stay the same for all rows.
        settings.calmEvery = c.calmEvery;
        EXPECT_DOUBLE_EQ(lookPeriod(settings, c.now, c.lastActive), c.period)
            << c.now << " " << c.lastActive << " " << c.calmEvery;
    }
}

TEST(WakeBudget, ABurstThenTheRate) {
    WakeBudget budget;
    budget.rate = 100.0;
    budget.burst = 3.0;
    budget.tokens = 3.0;
    budget.updatedAt = 10.0;
    // Three tokens allow three looks at the same instant, with no time passing between them to
    // refill any.
    for (int i = 0; i < 3; ++i) {
        EXPECT_DOUBLE_EQ(wakeAllowedAt(budget, 10.0), 10.0) << i;
        spendWake(budget, 10.0);
    }
    EXPECT_DOUBLE_EQ(wakeAllowedAt(budget, 10.0), 10.01) << "one look's worth refills in 1/rate";
    // Half a token has come back by now (0.005 s at 100 a second), and the other half needs 0.005
    // s more, so the answer is still 10.01. Asking must not push the allowed time back.
    EXPECT_DOUBLE_EQ(wakeAllowedAt(budget, 10.005), 10.01);
    EXPECT_DOUBLE_EQ(wakeAllowedAt(budget, 10.5), 10.5);
    // The 90 s since the last spending would refill 9000 tokens; the cap holds them at 3, and this
    // look takes one.
    spendWake(budget, 100.0);
    EXPECT_DOUBLE_EQ(budget.tokens, 2.0) << "refilled to the burst at most";
}

/* The schedule, step by step */

enum class Do { Wait, Wake, Look };

// Wait: nextWake at `at` (value: the walk's next follow-up) must give until,
// files and dirs. Wake: opens heard at `at` ask for a look at value. Look:
// lookDue at `at` (value: the follow-up) must give look, woken and
// countsAsWake; the look is then taken, with active.
struct Step {
    // Rows name their fields, and C++ wants such initialisers in the order of declaration, so a
    // new field must be placed with that in mind. A field left out keeps its default and is still
    // checked: a Look row with only a time asserts that no look is due.
    const char* what;
    Do action;
    double at;
    // As the follow-up time, infinity means that the walk has none pending.
    double value = Inf;
    double until = 0;
    bool files = false, dirs = false;
    bool look = false, woken = false, countsAsWake = false, active = false;
};

struct Scenario {
    const char* name;
    ScheduleSettings settings;
    double start;
    // Replaces what startSchedule put in the budget: WakeBurst for a budget that does not get in
    // the way, 0 for a spent one, 1 for a single read.
    double tokens;  // the wake budget's at the start
    std::vector<Step> steps;
};

// The periods stay at their defaults, and the rows' times rest on them: 10.0 to 10.02 is one fast
// period, 10.21 to 10.31 one calm period. A change to those defaults means working the rows out
// again.
ScheduleSettings armed() {
    ScheduleSettings s;
    s.wakeArmed = true;
    return s;
}
ScheduleSettings unarmed() { return ScheduleSettings{}; }
ScheduleSettings dirsAlways() {
    ScheduleSettings s = armed();
    s.dirsAlways = true;
    return s;
}
// The wake-up flag is left at its default here; the connector's scenario expects no timer at all,
// so its waits end at infinity unless the budget is spent.
ScheduleSettings connector() {
    ScheduleSettings s;
    s.connector = true;
    return s;
}

// One state runs through all steps of a scenario, so each row depends on those before it, and a
// failed early step can make later ones fail as well.
void play(const Scenario& scenario) {
    ScheduleState state = startSchedule(scenario.settings, scenario.start);
    state.budget.tokens = scenario.tokens;
    for (const Step& step : scenario.steps) {
        std::string where = std::string(scenario.name) + ": " + step.what;
        switch (step.action) {
        case Do::Wait: {
            Wait wait = nextWake(state, step.at, step.value);
            // Infinity minus infinity is not a number and lies within no tolerance, so it is
            // compared exactly. Finite times get a small tolerance because sums such as 10.0 +
            // 0.02 are rounded.
            if (step.until == Inf)
                EXPECT_EQ(wait.until, Inf) << where;
            else
                EXPECT_NEAR(wait.until, step.until, 1e-9) << where;
            EXPECT_EQ(wait.files, step.files) << where;
            EXPECT_EQ(wait.dirs, step.dirs) << where;
            break;
        }
        case Do::Wake:
            // The step's time is when the open was heard, its value when the look is wanted; the
            // two differ for an executable's open, which asks for a slightly later look.
            onWake(state, step.at, step.value);
            break;
        case Do::Look: {
            LookDecision look = lookDue(state, step.at, step.value);
            EXPECT_EQ(look.look, step.look) << where;
            EXPECT_EQ(look.woken, step.woken) << where;
            EXPECT_EQ(look.countsAsWake, step.countsAsWake) << where;
            // Called even when no look was due. It must then leave the timed look in place: in the
            // follow-up scenario nothing is due at 10.002, and the look at 10.02 still comes.
            onLook(state, step.at, look, step.active);
            break;
        }
        }
    }
}

TEST(LookSchedule, TimesInDecisionsOut) {
    // Two rules are easy to miss in the rows. A late look does not catch up on missed ones: taken
    // at 10.21, it puts the next at 10.31. A woken look that ends a calm spell moves the grid,
    // from 10.31 to 10.27, but the second woken look just after it does not, so 10.27 stands. With
    // wake-ups armed, a follow-up waits for the grid look, or at most FollowLateSeconds; unarmed,
    // it gets a look at its own time.
    const Scenario scenarios[] = {
        {"armed: busy at the start, then calm, and a wake-up brings the fast grid back", armed(), 10.0, WakeBurst, {
            {.what = "first timed look one period on, the C library listened to", .action = Do::Wait, .at = 10.0,
             .until = 10.02, .files = true},
            {.what = "the timed look", .action = Do::Look, .at = 10.02, .look = true},
            {.what = "on the fast grid", .action = Do::Wait, .at = 10.02, .until = 10.04, .files = true},
            {.what = "nothing due early", .action = Do::Look, .at = 10.03},
            {.what = "late, and calm since: one calm period from now", .action = Do::Look, .at = 10.21,
             .look = true},
            {.what = "calm: the slow grid, and the executables' directories heard", .action = Do::Wait,
             .at = 10.21, .until = 10.31, .files = true, .dirs = true},
            {.what = "the C library opened", .action = Do::Wake, .at = 10.25, .value = 10.25},
            {.what = "the look it asks for is due: nothing else listened to", .action = Do::Wait, .at = 10.25,
             .until = 10.25},
            {.what = "a woken look", .action = Do::Look, .at = 10.25, .look = true, .woken = true,
             .countsAsWake = true, .active = true},
            {.what = "busy: the fast grid one period after the wake-up, directories left queued",
             .action = Do::Wait, .at = 10.25, .until = 10.27, .files = true},
            {.what = "another file the same exec opens", .action = Do::Wake, .at = 10.2501, .value = 10.2501},
            {.what = "shares the look, or takes one after the gap", .action = Do::Wait, .at = 10.2501,
             .until = 10.25 + MinWakeGapSeconds},
            {.what = "the gap's look", .action = Do::Look, .at = 10.25 + MinWakeGapSeconds, .look = true,
             .woken = true, .countsAsWake = true, .active = true},
            {.what = "the grid keeps its time", .action = Do::Wait, .at = 10.25 + MinWakeGapSeconds,
             .until = 10.27, .files = true},
            {.what = "the first fast look", .action = Do::Look, .at = 10.27, .look = true},
            {.what = "still busy", .action = Do::Wait, .at = 10.27, .until = 10.29, .files = true},
            {.what = "a late look after the burst: calm again", .action = Do::Look, .at = 10.46, .look = true},
            {.what = "calm", .action = Do::Wait, .at = 10.46, .until = 10.56, .files = true, .dirs = true},
            {.what = "a calm look finds a new pid", .action = Do::Look, .at = 10.56, .look = true,
             .active = true},
            {.what = "the fast grid at once", .action = Do::Wait, .at = 10.56, .until = 10.58, .files = true},
        }},
        {"armed: follow-ups ride on the looks that come", armed(), 10.0, WakeBurst, {
            {.what = "a follow-up before the grid look waits for it", .action = Do::Wait, .at = 10.0,
             .value = 10.002, .until = 10.02, .files = true},
            {.what = "not due at its own time", .action = Do::Look, .at = 10.002, .value = 10.002},
            {.what = "the grid look takes it", .action = Do::Look, .at = 10.02, .value = 10.002, .look = true,
             .active = true},
            {.what = "a follow-up beyond the grid brings a look at most this late", .action = Do::Wait,
             .at = 10.02, .value = 10.0, .until = 10.0 + FollowLateSeconds, .files = true},
        }},
        {"not armed: the fast grid for good, follow-ups at their time", unarmed(), 10.0, WakeBurst, {
            {.what = "a follow-up first", .action = Do::Wait, .at = 10.0, .value = 10.002, .until = 10.002,
             .files = true},
            {.what = "the follow-up's own look", .action = Do::Look, .at = 10.002, .value = 10.002, .look = true},
            {.what = "the grid keeps its time", .action = Do::Wait, .at = 10.002, .until = 10.02, .files = true},
            {.what = "long after, still fast", .action = Do::Look, .at = 100.0, .look = true},
            {.what = "never calm", .action = Do::Wait, .at = 100.0, .until = 100.02, .files = true},
        }},
        {"directories listened to while busy too", dirsAlways(), 4.98, WakeBurst, {
            {.what = "both heard from the start", .action = Do::Wait, .at = 4.98, .until = 5.0, .files = true,
             .dirs = true},
            {.what = "an executable's open asks for a look a little later", .action = Do::Wake, .at = 4.995,
             .value = 4.995 + 0.0005},
            {.what = "its look", .action = Do::Wait, .at = 4.995, .until = 4.9955},
            {.what = "taken as a wake look", .action = Do::Look, .at = 4.9955, .look = true, .woken = true,
             .countsAsWake = true, .active = true},
            {.what = "the settled look is the next timed one", .action = Do::Look, .at = 5.0, .look = true,
             .active = true},
            {.what = "and on", .action = Do::Wait, .at = 5.0, .until = 5.02, .files = true, .dirs = true},
        }},
        {"a spent budget: opens wait until a look's worth refilled", armed(), 10.0, 0.0, {
            {.what = "not listened to", .action = Do::Wait, .at = 10.0, .until = 10.0 + 1.0 / WakeLooksPerSecond},
            {.what = "an open at the grid look's time is no wake look", .action = Do::Wake, .at = 10.02,
             .value = 10.02},
            {.what = "timed", .action = Do::Look, .at = 10.02, .look = true, .woken = true, .active = true},
        }},
        {"the connector: no timer, each read a woken look under the budget", connector(), 10.0, 1.0, {
            {.what = "only its events", .action = Do::Wait, .at = 10.0, .value = 10.001, .until = Inf,
             .files = true},
            {.what = "events", .action = Do::Wake, .at = 10.0, .value = 10.0},
            {.what = "read at once", .action = Do::Look, .at = 10.0, .look = true, .woken = true,
             .countsAsWake = true, .active = true},
            {.what = "budget spent: they wait in the socket", .action = Do::Wait, .at = 10.0,
             .until = 10.0 + 1.0 / ConnectorReadsPerSecond},
            {.what = "read again once refilled", .action = Do::Wait, .at = 10.01, .until = Inf, .files = true},
            {.what = "no timed look comes", .action = Do::Look, .at = 50.0},
        }},
    };
    for (const Scenario& scenario : scenarios) play(scenario);
}

// Plays the thread's loop on the schedule for a stretch: starts at the
// given times (an exec each: the C library's open), nothing else. Returns
// the wake-ups of the thread in [from, to).
int wakeUps(const ScheduleSettings& settings, std::vector<double> starts, double from, double to) {
    ScheduleState state = startSchedule(settings, 0.0);
    double now = 0.0;
    int woke = 0;
    std::size_t next = 0;
    // Time jumps straight from one wake-up to the next, so a long stretch costs no real waiting.
    // An infinite wait without a start ends the loop uncounted.
    while (now < to) {
        Wait wait = nextWake(state, now, Inf);
        double at = wait.until;
        // A start is heard only while the schedule listens to the files, and starts must be in
        // ascending order. On a tie with the timer the start wins, so a look due at that very
        // moment becomes the woken one instead of a second wake-up.
        bool opened = wait.files && next < starts.size() && starts[next] <= at;
        if (opened) at = starts[next++];
        now = at;
        if (now >= from && now < to) ++woke;
        // Must come before lookDue, so that the look this open asks for is due in the same pass.
        if (opened) onWake(state, now, now);
        LookDecision look = lookDue(state, now, Inf);
        // A woken look counts as having found something, which begins the calm delay anew; a timed
        // look finds nothing.
        onLook(state, now, look, look.woken);
    }
    return woke;
}

// Periods exact in binary, so that no look falls a rounding either side of
// a boundary.
ScheduleSettings exact(bool wakeArmed) {
    ScheduleSettings s;
    // One calm period is 8 fast ones and the calm delay is 16 fast ones, and sums of these
    // fractions carry no rounding error at the times used here.
    s.every = 1.0 / 64;
    s.calmEvery = 1.0 / 8;
    s.calmAfter = 1.0 / 4;
    s.wakeArmed = wakeArmed;
    return s;
}

// A calm machine costs the calm looks alone: no wake-up between them (a
// thread that woke to hand its sightings over would show here).
TEST(LookSchedule, ACalmStretchTakesOnlyTheCalmLooks) {
    // Ten seconds at 8 looks a second make 80, and at 64 a second 640. The look at 10.0 is counted
    // and the one at 20.0 is not.
    EXPECT_EQ(wakeUps(exact(true), {}, 10.0, 20.0), 80) << "the calm grid";
    EXPECT_EQ(wakeUps(exact(false), {}, 10.0, 20.0), 640) << "no wake-up armed: the fast grid";
    // A start a second: its woken look, calmAfter of the fast grid, then
    // the calm grid up to the next start (whose woken look is the calm
    // look due then).
    std::vector<double> everySecond;
    for (int s = 1; s <= 30; ++s) everySecond.push_back(s + 0.5);
    // In each second: 1 woken look, 16 fast looks up to 0.25 s after it, then calm looks at 0.375,
    // 0.5, 0.625, 0.75 and 0.875 s. The next calm look would fall at 1.0 s, where the following
    // start takes its place. That is 22 a second, 220 in all.
    EXPECT_EQ(wakeUps(exact(true), everySecond, 10.5, 20.5), 10 * (1 + 16 + 5));
}

} // namespace
