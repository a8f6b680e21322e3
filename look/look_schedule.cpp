#include "look/look_schedule.h"

#include <algorithm>

namespace {

double refilled(const WakeBudget& budget, double now) {
    double since = std::max(0.0, now - budget.updatedAt);
    return std::min(budget.burst, budget.tokens + since * budget.rate);
}

// The grid's period now: slow only where opens can wake the looker, since
// without the wake-up a slower timer would miss short runs.
double periodAt(const ScheduleState& state, double now) {
    const ScheduleSettings& s = state.settings;
    if (s.connector || !s.wakeArmed) return s.every;
    return lookPeriod(s, now, state.lastActive);
}

// A follow-up's look: its own where nothing else would come soon enough.
double followDue(const ScheduleState& state, double followAt) {
    if (state.settings.connector) return NeverDue;  // no walk to follow
    return state.settings.wakeArmed ? followAt + FollowLateSeconds : followAt;
}

// A sign of a new process: fast looks from now on, the first one period away.
void noteActive(ScheduleState& state, double now) {
    state.lastActive = now;
    if (!state.settings.connector) state.nextTimed = std::min(state.nextTimed, now + state.settings.every);
}

} // namespace

/* Pure parts */

double wakeAllowedAt(const WakeBudget& budget, double at) {
    double tokens = refilled(budget, at);
    if (tokens >= 1.0) return at;
    return at + (1.0 - tokens) / budget.rate;
}

void spendWake(WakeBudget& budget, double now) {
    budget.tokens = std::max(0.0, refilled(budget, now) - 1.0);
    budget.updatedAt = now;
}

double nextRegularAfter(double due, double every, double now) {
    double next = due + every;
    return next > now ? next : now + every;
}

double lookPeriod(const ScheduleSettings& settings, double now, double lastActiveAt) {
    bool calm = settings.calmEvery > settings.every && now - lastActiveAt >= settings.calmAfter;
    return calm ? settings.calmEvery : settings.every;
}

bool calmAt(const ScheduleState& state, double now) { return periodAt(state, now) > state.settings.every; }

ScheduleState startSchedule(const ScheduleSettings& settings, double now) {
    ScheduleState state;
    state.settings = settings;
    state.budget.rate = settings.connector ? ConnectorReadsPerSecond : settings.wakeRate;
    state.budget.updatedAt = now;
    state.nextTimed = settings.connector ? NeverDue : now + settings.every;
    state.lastActive = now;  // busy at the start: fast looks
    return state;
}

Wait nextWake(const ScheduleState& state, double now, double followAt) {
    // Opens are listened to only while a look they ask for could be taken;
    // else every exec would wake the thread for nothing. Those that come
    // meanwhile wait in the kernel's queue (the connector's in its socket)
    // and the next look covers them.
    // (Opens just after a look are heard too: onWake keeps their look
    // MinWakeGapSeconds after it, and a wake-up only to listen again would
    // double the thread's wake-ups.)
    double opensFrom = state.wakeLookAt == NeverDue ? wakeAllowedAt(state.budget, now) : NeverDue;
    Wait wait;
    wait.files = opensFrom <= now;
    // While busy the fast grid names a static program's run anyway, and a
    // dynamically linked one's exec would wake the thread twice.
    wait.dirs = wait.files && (state.settings.dirsAlways || calmAt(state, now));
    wait.until = std::min({state.nextTimed, state.wakeLookAt, followDue(state, followAt),
                           wait.files ? NeverDue : opensFrom});
    return wait;
}

void onWake(ScheduleState& state, double now, double lookAt) {
    if (lookAt == NeverDue) return;
    double earliest = state.settings.connector ? lookAt : std::max(lookAt, state.lastLook + MinWakeGapSeconds);
    state.wakeLookAt = std::min(state.wakeLookAt, earliest);
    noteActive(state, now);
}

LookDecision lookDue(const ScheduleState& state, double now, double followAt) {
    LookDecision look;
    look.woken = now >= state.wakeLookAt;
    bool timed = now >= state.nextTimed;
    look.look = look.woken || timed || now >= followDue(state, followAt);
    look.countsAsWake = look.woken && !timed;
    return look;
}

void onLook(ScheduleState& state, double now, const LookDecision& look, bool active) {
    if (!look.look) return;
    if (look.countsAsWake) spendWake(state.budget, now);
    state.lastLook = now;
    state.wakeLookAt = NeverDue;
    if (active) noteActive(state, now);
    // On a fixed grid: a drifting period would leave a run as long as the
    // period between two looks. Late looks are not caught up.
    if (now >= state.nextTimed) state.nextTimed = nextRegularAfter(state.nextTimed, periodAt(state, now), now);
}
