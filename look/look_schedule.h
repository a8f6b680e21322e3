// When the looker's thread wakes and which look it takes, as a pure function
// of a small state: the timed looks on a fixed grid (fast while something
// starts, slow when calm), the looks an exec wake-up asks for within a
// budget, and the follow-ups of the pids the walk could not name yet. The
// thread waits as nextWake says, reports what woke it (onWake) and takes
// the look lookDue names (onLook); it holds no timing of its own.
#pragma once

#include <limits>

/* Tunables */

// Looks that opens may bring: at most WakeLooksPerSecond on average, in
// bursts of up to WakeBurst. At a thousand execs a second a look per exec
// costs several times the timed looks (looker_bench, BM_Starts1000); a
// crash loop's execs, a few a second to a few dozen, are each looked at at
// once.
constexpr double WakeLooksPerSecond = 100.0;
constexpr double WakeBurst = 30.0;
// The connector's reads a second at most: each read costs a wake-up, and
// every exec and exit of a process of the system is an event (two a start).
// The same budget as the walk's wake looks: a crash loop's few events a
// second are each read at once, and a machine busy with starts costs the
// connector no more than it costs the walk (looker_bench, side by side).
constexpr double ConnectorReadsPerSecond = 100.0;
// Wake-ups this close together share one look (one exec opens several files).
constexpr double MinWakeGapSeconds = 0.0002;
// Where opens wake the looker, a followed pid brings a look of its own only
// this late: the exec it waits for opens the C library (a wake look), and
// while anything is followed the fast grid runs, so its looks come anyway.
// Each wake of the thread costs tens of microseconds, a stat read about
// two: 50 subshells a second (forks that never exec) followed at their own
// times woke the thread 215 times a second for 1.0 % of a core, riding on
// the grid 50 times for 0.58 % (looker_bench BM_Subshells, "50 Hz only"
// against the default, in scripts/soak.sh's ISOLATE namespace).
constexpr double FollowLateSeconds = 0.02;

/* Records */

constexpr double NeverDue = std::numeric_limits<double>::infinity();

struct ScheduleSettings {
    double every = 0.02;       // the fast grid
    double calmEvery = 0.1;    // the calm grid; <= every: never calm
    double calmAfter = 0.2;    // without a sign of a new process this long: calm
    // Opens wake the looker (the C library's at least): only then may the
    // timed looks slow down, and the follow-ups wait for the looks that come.
    bool wakeArmed = false;
    // Listen to the executables' directories while busy too, not only calm.
    bool dirsAlways = false;
    // The process-event connector replaces the walk: no timed looks, and
    // each read of its events is a woken look under the budget.
    bool connector = false;
    double wakeRate = WakeLooksPerSecond;
};

struct WakeBudget {
    double rate = WakeLooksPerSecond;
    double burst = WakeBurst;
    double tokens = WakeBurst;
    double updatedAt = 0.0;
};

struct ScheduleState {
    ScheduleSettings settings;
    WakeBudget budget;
    double nextTimed = NeverDue;   // the next look on the grid
    double wakeLookAt = NeverDue;  // the look opens asked for
    double lastLook = -NeverDue;
    double lastActive = 0.0;       // the last sign of a new process
};

// What the thread waits for, and until when at most.
struct Wait {
    double until = NeverDue;  // monotonic seconds
    bool files = false;       // the wake files' descriptor (or the connector's)
    bool dirs = false;        // the executables' directories'
};

struct LookDecision {
    bool look = false;
    bool woken = false;         // an open asked: every followed pid is looked at
    bool countsAsWake = false;  // taken for an open alone: spends the budget
};

/* Pure parts */

// When a look an open asks for at `at` may be taken: at once while the
// budget lasts, else when it has refilled one look's worth.
double wakeAllowedAt(const WakeBudget& budget, double at);
// Takes one look's worth from the budget at now.
void spendWake(WakeBudget& budget, double now);
// The timed look after the one due at `due`, taken at now: one period on,
// or one period from now when that is already past (no catching up).
double nextRegularAfter(double due, double every, double now);
// The period of the timed looks at now, the machine last active (a pid
// allocated, a followed pid, an open that woke the looker) at lastActiveAt.
double lookPeriod(const ScheduleSettings& settings, double now, double lastActiveAt);
// Calm at now: the slow grid, and the executables' directories listened to.
bool calmAt(const ScheduleState& state, double now);

// The state of a looker opened at now: busy (fast looks) at first.
ScheduleState startSchedule(const ScheduleSettings& settings, double now);
// What to wait for at now; followAt: when the walk's next follow-up is due.
Wait nextWake(const ScheduleState& state, double now, double followAt);
// Opens were heard at now and ask for a look at lookAt (+infinity: none).
void onWake(ScheduleState& state, double now, double lookAt);
// The look to take at now, if any.
LookDecision lookDue(const ScheduleState& state, double now, double followAt);
// The look decided was taken at now; active: it found a new pid, or the
// walk still follows one.
void onLook(ScheduleState& state, double now, const LookDecision& look, bool active);
