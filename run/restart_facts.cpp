/*
 * Works out, for each counted restart, which earlier run it replaced, how long that run lasted and
 * how it ended, and formats the result for display. Between ticks noteSightings queues short-lived
 * runs; record then pools them with processes gone since the previous snapshot, matches each
 * restart to one candidate, and stores the facts in the book. Matching state (sighted_,
 * lastSighted_, lastCounted_) carries over from tick to tick, so record has to run on ticks
 * without restarts too. Times are compared in seconds since boot, to which start ticks and
 * monotonic exit times are converted first.
 */
#include "run/restart_facts.h"

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <unordered_set>

#include "base/clock.h"
#include "proc/sighting.h"
#include "decide/restart_rules.h"
#include "decide/source.h"

namespace {

// Two decimals below ten and one from there on: 3.5 gives "3.50", 12.34 gives "12.3".
std::string seconds(double value) {
    char text[32];
    std::snprintf(text, sizeof text, value < 10 ? "%.2f" : "%.1f", value);
    return text;
}

std::string utcStamp(double wallSeconds) {
    // floor rather than a plain cast, which would round a time before the epoch up to the next
    // second.
    std::time_t when = static_cast<std::time_t>(std::floor(wallSeconds));
    std::tm utc{};
    gmtime_r(&when, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

// "docker 3f2a1b9c" is how cgroupPlace names a container; a unit ends so.
bool isContainerPlace(std::string_view place) { return place.find(' ') != std::string_view::npos; }
bool isUnitPlace(std::string_view place) {
    auto ends = [&](std::string_view suffix) {
        // The size must exceed the suffix, so a bare ".service" is no unit, and substr never
        // starts past the front.
        return place.size() > suffix.size() && place.substr(place.size() - suffix.size()) == suffix;
    };
    return ends(".service") || ends(".scope");
}

bool isDigits(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

/* Timing */

RunTiming timeRun(double start, std::optional<double> endedAt, double goneBy, double nextStart) {
    // With start 100, end 103.5 and next start 104, the run lasted exactly 3.5 s and was down 0.5
    // s. Without an end, and gone by 110, it lasted at most 4 s, since the next start is the
    // earlier bound; the down time then stays unknown.
    RunTiming timing;
    if (endedAt) {
        timing.ran = RunTiming::Exact;
        // Start times are whole clock ticks while the end comes from a finer clock, so a very
        // short run could come out slightly negative without the clamp.
        timing.ranSeconds = std::max(0.0, *endedAt - start);
        timing.downKnown = true;
        timing.downSeconds = std::max(0.0, nextStart - *endedAt);
        return timing;
    }
    timing.ran = RunTiming::AtMost;
    timing.ranSeconds = std::max(0.0, std::min(goneBy, nextStart) - start);
    return timing;
}

/* The run before a restart */

std::optional<RunCandidate> choosePredecessor(std::span<const RunCandidate> candidates, const ProcEntry& next) {
    // A candidate with the same parent as next beats one with another parent, even a later one;
    // among equals the latest start wins, and a tie keeps the one met first. With next under
    // parent 50, a run of parent 50 started at tick 700 is chosen over a run of parent 60 started
    // at tick 900.
    const RunCandidate* best = nullptr;
    auto better = [&](const RunCandidate& c) {
        if (!best) return true;
        bool cSame = c.ppid == next.ppid, bestSame = best->ppid == next.ppid;
        if (cSame != bestSame) return cSame;
        return c.startTicks > best->startTicks;
    };
    for (const RunCandidate& c : candidates) {
        if (c.pid == next.pid && c.startTicks == next.startTime) continue;  // itself
        // An equal start tick is let through: a run that dies at once can be replaced within the
        // same tick.
        if (c.startTicks > next.startTime) continue;
        if (better(c)) best = &c;
    }
    if (!best) return std::nullopt;
    // best points into the caller's candidates, so a copy is returned; record erases the chosen
    // one from that pool afterwards.
    return *best;
}

/* Where it runs */

std::string cgroupOwner(std::string_view cgroupText) {
    // The path /user.slice/user-1000.slice/session-2.scope gives "user-1000", /user.slice alone
    // gives "user", and any path with another first component, or none, gives "system". Only an
    // empty text is "unknown".
    if (cgroupText.empty()) return "unknown";
    std::string_view path = cgroupPath(cgroupText);
    while (!path.empty() && path.front() == '/') path.remove_prefix(1);
    std::string_view first = path.substr(0, path.find('/'));
    if (first != "user.slice") return "system";
    // When user.slice is the whole path there is no slash to step over, and a substr past the end
    // would throw.
    std::string_view rest = path.size() > first.size() ? path.substr(first.size() + 1) : std::string_view{};
    std::string_view second = rest.substr(0, rest.find('/'));
    constexpr std::string_view Prefix = "user-", Suffix = ".slice";
    // The length test comes first, so the prefix and suffix cannot overlap and the later substr
    // calls stay in range. "user-.slice" leaves no digits between them and falls through to
    // "user".
    if (second.size() > Prefix.size() + Suffix.size() && second.substr(0, Prefix.size()) == Prefix &&
        second.substr(second.size() - Suffix.size()) == Suffix &&
        isDigits(second.substr(Prefix.size(), second.size() - Prefix.size() - Suffix.size())))
        return std::string(second.substr(0, second.size() - Suffix.size()));
    return "user";
}

SourceFacts sourceFacts(std::string_view cgroupText, std::int32_t ppid, std::string_view parentCommand) {
    SourceFacts facts;
    facts.cgroup = std::string(cgroupPath(cgroupText));
    std::string place = cgroupPlace(facts.cgroup);
    // A place is a container or a unit, not both, with the container tested first; a place that is
    // neither leaves both fields empty.
    if (isContainerPlace(place)) facts.container = place;
    else if (isUnitPlace(place)) facts.unit = place;
    // Init and pid 0 say nothing about who restarts a process, and neither does a systemd with a
    // higher pid, such as a per-user manager; the parent then stays empty.
    if (ppid > InitPid && parentCommand != "systemd") facts.parent = std::string(parentCommand);
    facts.owner = cgroupOwner(cgroupText);
    return facts;
}

/* One restart */

std::string restartFactsText(const RestartFacts& facts) {
    // Gives "pid 4321, ran 3.50 s, exit 1", or "ran < 4.00 s" for an upper bound. A part that is
    // not known is left out, not shown as unknown.
    std::string text = "pid " + std::to_string(facts.pid);
    if (facts.timing.ran == RunTiming::Exact) text += ", ran " + seconds(facts.timing.ranSeconds) + " s";
    else if (facts.timing.ran == RunTiming::AtMost) text += ", ran < " + seconds(facts.timing.ranSeconds) + " s";
    if (facts.ending.kind != Ending::Unknown) text += ", " + endingText(facts.ending);
    return text;
}

/* The record */

FactsBook::FactsBook(std::size_t perCommand, std::size_t commands)
    : perCommand_(perCommand), commands_(commands) {}

void FactsBook::add(const RestartFacts& facts) {
    // With either limit at 0 the code below would erase from an empty container.
    if (perCommand_ == 0 || commands_ == 0) return;
    auto it = byCommand_.find(facts.command);
    if (it == byCommand_.end()) {
        // order_ holds the commands from least to most recently added to, so the front is the one
        // to drop. Both containers change together: each command in one has its place in the
        // other.
        if (byCommand_.size() >= commands_) {
            byCommand_.erase(order_.front());
            order_.pop_front();
        }
        order_.push_back(facts.command);
        // The entry keeps an iterator to its own list node, which lets the next add move the
        // command without searching the list.
        it = byCommand_.emplace(facts.command, Entry{{}, std::prev(order_.end())}).first;
        it->second.restarts.reserve(perCommand_);
    } else {
        // splice relinks the node at the back and leaves the stored iterator valid.
        order_.splice(order_.end(), order_, it->second.place);
    }
    std::vector<RestartFacts>& restarts = it->second.restarts;
    // Restarts are kept oldest first, which the detail texts rely on when they take back() as the
    // last one and walk in reverse.
    if (restarts.size() >= perCommand_) restarts.erase(restarts.begin());
    restarts.push_back(facts);
}

const std::vector<RestartFacts>* FactsBook::find(std::string_view command) const {
    auto it = byCommand_.find(std::string(command));
    // The pointer goes into the book itself: it ends with clear, or with an add that evicts this
    // command, and a further add for the command changes what it shows.
    return it == byCommand_.end() ? nullptr : &it->second.restarts;
}

void FactsBook::clear() {
    byCommand_.clear();
    order_.clear();
}

namespace {

constexpr std::size_t DetailRuns = 5;
// The strip has one line: the runs that fit beside the rest at the default width.
constexpr std::size_t DetailLineRuns = 3;
constexpr std::size_t DetailMinutes = 5;
constexpr std::size_t PointsPerMinute = 60;

std::string runText(const RestartFacts& facts) {
    std::string text;
    if (facts.timing.ran == RunTiming::Exact) text = seconds(facts.timing.ranSeconds) + " s";
    else if (facts.timing.ran == RunTiming::AtMost) text = "< " + seconds(facts.timing.ranSeconds) + " s";
    else text = "?";
    // The ending is written even when unknown, unlike in restartFactsText, so each run keeps the
    // same two parts: "3.50 s exit 1", "? unknown".
    return text + " " + endingText(facts.ending);
}

// Restarts in each of the last minutes, newest first, from one count per second.
std::vector<std::int32_t> perMinute(const std::vector<std::int32_t>& history) {
    // The points are running totals, so a minute's restarts are the difference between totals 60
    // points apart. With 130 points the minutes end at indexes 129, 69 and 9; the first two
    // subtract the totals at 69 and 9, and the last one subtracts 0, as counting began within it.
    std::vector<std::int32_t> minutes;
    const std::size_t n = history.size();
    for (std::size_t k = 0; k < DetailMinutes && k * PointsPerMinute < n; ++k) {
        std::size_t end = n - 1 - k * PointsPerMinute;
        std::int32_t base = 0;
        if (end >= PointsPerMinute) base = history[end - PointsPerMinute];
        else if (n >= MaxHistoryPoints) break;  // the start of that minute was dropped
        minutes.push_back(history[end] - base);
    }
    return minutes;
}

}  // namespace

std::string composeDetails(std::string_view command, const std::vector<RestartFacts>* restarts,
                           std::string_view sourceText, const std::vector<std::int32_t>* history) {
    bool any = (restarts && !restarts->empty()) || !sourceText.empty() || (history && !history->empty());
    // Null and empty inputs count the same: with no restarts, source or history the result is
    // empty, without even the command's name.
    if (!any) return {};
    std::string text(command);
    text += "\nsource: ";
    text += sourceText.empty() ? std::string_view("unknown") : sourceText;
    if (restarts && !restarts->empty()) {
        const RestartFacts& last = restarts->back();
        text += "\nlast restart: " + utcStamp(last.wallSeconds) + ", pid " + std::to_string(last.pid);
        text += "\nlast runs:";
        std::size_t shown = 0;
        // Walks back from the newest restart; shown both limits the runs and picks the separator.
        for (auto it = restarts->rbegin(); it != restarts->rend() && shown < DetailRuns; ++it, ++shown)
            text += (shown ? "; " : " ") + runText(*it);
    }
    if (history && !history->empty()) {
        std::vector<std::int32_t> minutes = perMinute(*history);
        text += "\nrestarts per minute (newest first):";
        for (std::size_t i = 0; i < minutes.size(); ++i)
            text += (i ? ", " : " ") + std::to_string(minutes[i]);
    }
    return text;
}

std::string composeDetailsLine(const std::vector<RestartFacts>* restarts, std::string_view sourceText,
                               const std::vector<std::int32_t>* history) {
    std::string text;
    // Puts the separator before each part but the first, so parts that are missing leave no stray
    // bars.
    auto part = [&text](const std::string& more) { text += (text.empty() ? "" : "  |  ") + more; };
    if (restarts && !restarts->empty()) {
        const RestartFacts& last = restarts->back();
        part("last restart " + utcStamp(last.wallSeconds) + ", pid " + std::to_string(last.pid));
        std::string runs = "runs:";
        std::size_t shown = 0;
        for (auto it = restarts->rbegin(); it != restarts->rend() && shown < DetailLineRuns; ++it, ++shown)
            runs += (shown ? "; " : " ") + runText(*it);
        part(runs);
    }
    if (history && !history->empty()) {
        std::vector<std::int32_t> minutes = perMinute(*history);
        std::string rates = "per minute, newest first:";
        for (std::size_t i = 0; i < minutes.size(); ++i) rates += (i ? ", " : " ") + std::to_string(minutes[i]);
        part(rates);
    }
    if (!sourceText.empty()) part("from " + std::string(sourceText));
    return text;
}

/* Recording */

FactsClocks currentClocks() {
    FactsClocks clocks;
    // Start ticks count from boot and include time spent suspended, which the monotonic clock on
    // Linux leaves out. The difference between the two clocks is what turns a monotonic exit time
    // into boot seconds.
    clocks.monotonic = clockSeconds(CLOCK_MONOTONIC);
    clocks.bootMinusMonotonic = clockSeconds(CLOCK_BOOTTIME) - clocks.monotonic;
    clocks.wall = clockSeconds(CLOCK_REALTIME);
    long tick = sysconf(_SC_CLK_TCK);
    // sysconf gives -1 on failure, and the callers divide by this value, so it must stay positive.
    clocks.ticksPerSecond = tick > 0 ? static_cast<double>(tick) : 100.0;
    return clocks;
}

void RestartFactsRecorder::clear() {
    // The candidates go with the book, or a run noted before the clear could be matched to a
    // restart after it.
    book_.clear();
    lastCounted_.clear();
    sighted_.clear();
    lastSighted_.clear();
}

void RestartFactsRecorder::noteSightings(const std::vector<Sighting>& sightings) {
    for (const Sighting& s : sightings) {
        // Only a supervised run can be the run before a counted restart; its
        // cgroup may not have been readable, so that is not asked.
        if (!supervisedGeneration(s.process, s.thread)) continue;
        // A full queue drops the rest of the sightings until rollSightings empties it.
        if (sighted_.size() >= MaxQueuedSightings) break;
        sighted_.emplace_back(s.process.command, RunCandidate{s.process.pid, s.process.startTime, s.process.ppid});
    }
}

void RestartFactsRecorder::rollSightings() {
    // A crude bound: the whole map is dropped once it has grown past the limit, which costs at
    // most some predecessors not found.
    if (lastSighted_.size() > MaxFactsCommands) lastSighted_.clear();
    for (auto& [command, run] : sighted_) {
        RunCandidate& last = lastSighted_[command];
        // Pid 0 marks an entry that operator[] has just made. Otherwise the later start wins, and
        // on equal starts the one sighted later.
        if (last.pid == 0 || run.startTicks >= last.startTicks) last = run;
    }
    sighted_.clear();
}

namespace {

// Keeps the MaxCandidatesPerCommand latest starts.
void trimCandidates(std::vector<RunCandidate>& pool) {
    if (pool.size() <= MaxCandidatesPerCommand) return;
    auto later = [](const RunCandidate& a, const RunCandidate& b) { return a.startTicks > b.startTicks; };
    // This puts the latest starts in front, in no particular order; choosePredecessor scans the
    // whole pool, so no sorting is needed.
    std::nth_element(pool.begin(), pool.begin() + MaxCandidatesPerCommand, pool.end(), later);
    pool.resize(MaxCandidatesPerCommand);
}

// The two are known separately: an exit seen without its status gives an end time with an Unknown
// ending, and a status read from a zombie gives an ending without a time.
struct Exited {
    Ending ending;
    std::optional<double> endedAt;  // boot seconds
};

// The processes of current that a tick's facts look at, by pid: those of
// the counted commands. An exiting process (a zombie its parent has not
// reaped yet) is listed but its run is over; only such a one may still tell
// its status.
class Listed {
public:
    Listed(const Snapshot& current, const std::unordered_set<std::string_view>& commands) {
        // The map points into current, so the snapshot must outlive this object and stay
        // unchanged.
        for (const ProcEntry& e : current)
            if (commands.count(e.command)) byPid_.emplace(e.pid, &e);
    }
    const ProcEntry* find(std::int32_t pid, std::uint64_t start) const {
        auto it = byPid_.find(pid);
        // The start time must match too, or a process that has taken over the pid would pass for
        // the old run.
        return it != byPid_.end() && it->second->startTime == start ? it->second : nullptr;
    }
    bool alive(std::int32_t pid, std::uint64_t start) const {
        const ProcEntry* entry = find(pid, start);
        // An exiting entry is not alive and so may be a candidate, while find still returns it for
        // the zombie read.
        return entry && !(entry->flags & TaskExiting);
    }

private:
    std::unordered_map<std::int32_t, const ProcEntry*> byPid_;
};

// Adds c to pool unless it is there already or still running.
void addCandidate(std::vector<RunCandidate>& pool, const RunCandidate& c, const Listed& listed) {
    // Pid and start time together name a run, so the same run coming from the snapshot, the
    // sightings and lastCounted_ enters once.
    bool known = std::any_of(pool.begin(), pool.end(), [&](const RunCandidate& p) {
        return p.pid == c.pid && p.startTicks == c.startTicks;
    });
    if (!known && !listed.alive(c.pid, c.startTicks)) pool.push_back(c);
}

// Positions of counted per command in start order: each restart's run
// before may be the one counted just before it.
std::vector<std::size_t> startOrder(const std::vector<CountedRestart>& counted) {
    // Positions are sorted instead of the restarts, so the results can be written back in the
    // order of counted: for one command with starts 900 and 700 this gives 1, 0.
    std::vector<std::size_t> order(counted.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        if (counted[a].command != counted[b].command) return counted[a].command < counted[b].command;
        return counted[a].process.startTime < counted[b].process.startTime;
    });
    return order;
}

// How the run before ended, from the connector's or the follower's exits of
// this tick, else the connector's last exit of the command; an exit of that
// pid before the run started was another process's.
Exited exitOf(const RunCandidate& before, const std::string& command, double start,
              const std::unordered_map<std::int32_t, const ExitRecord*>& exitByPid,
              const LastExits* lastExits, double bootMinusMonotonic) {
    Exited exited;
    const LastExit* exit = nullptr;
    auto x = exitByPid.find(before.pid);
    // The exits of this tick take precedence; the command's last exit is asked only when they hold
    // none for the pid, and must itself be of that pid.
    if (x != exitByPid.end()) exit = &x->second->exit;
    else if (const LastExit* last = lastExits ? lastExits->find(command) : nullptr; last && last->pid == before.pid)
        exit = last;
    // With an offset of 10 s, an exit at monotonic 50 is at boot second 60; a run started at 61
    // cannot be the one that exited, and its ending stays unknown.
    if (exit && exit->exitedAt + bootMinusMonotonic >= start) {
        if (exit->statusKnown) exited.ending = endingOfWaitStatus(exit->waitStatus);
        exited.endedAt = exit->exitedAt + bootMinusMonotonic;
    }
    return exited;
}

using Pools = std::unordered_map<std::string_view, std::vector<RunCandidate>>;

// The candidates for the run before each counted restart, per command: the
// command's processes of previous that are gone, the supervised ones the
// looker sighted in this interval, the last one sighted before it.
Pools gatherCandidates(const std::unordered_set<std::string_view>& commands, const Snapshot& previous,
                       const Listed& listed, const std::vector<std::pair<std::string, RunCandidate>>& sighted,
                       const std::unordered_map<std::string, RunCandidate>& lastSighted) {
    // The keys are views into the commands, the previous snapshot and the queued sightings, so
    // these must stay in place while the pools are used.
    Pools gone;
    for (const ProcEntry& e : previous)
        if (commands.count(e.command) && !listed.alive(e.pid, e.startTime))
            gone[e.command].push_back(RunCandidate{e.pid, e.startTime, e.ppid});
    for (const auto& [command, run] : sighted)
        if (commands.count(command)) addCandidate(gone[command], run, listed);
    for (std::string_view command : commands) {
        // This run was seen before the present interval and may be the predecessor of a restart
        // whose process was missing from the previous snapshot.
        auto seen = lastSighted.find(std::string(command));
        if (seen != lastSighted.end()) addCandidate(gone[command], seen->second, listed);
    }
    // A pool of many processes of one name is no crash loop: only its latest
    // runs are worth matching, and matching more would cost per restart.
    for (auto& [command, pool] : gone) trimCandidates(pool);
    return gone;
}

}  // namespace

void RestartFactsRecorder::record(const std::vector<CountedRestart>& counted,
                                  const std::vector<RestartContext>& contexts, const Snapshot& previous,
                                  const Snapshot& current, const std::vector<ExitRecord>& exits,
                                  const FactsClocks& clocks, std::vector<RestartFacts>& out,
                                  const LastExits* lastExits, KernelReads* reads) {
    out.clear();
    if (counted.empty()) {
        // The sightings still move to lastSighted_, so a restart counted on a later tick can find
        // them.
        rollSightings();
        return;
    }
    std::unordered_set<std::string_view> commands;
    for (const CountedRestart& r : counted) commands.insert(r.command);
    const Listed listed(current, commands);
    Pools gone = gatherCandidates(commands, previous, listed, sighted_, lastSighted_);
    std::unordered_map<std::int32_t, const ExitRecord*> exitByPid;
    // A pid that occurs twice keeps its later record in the list; the pointers go into exits.
    for (const ExitRecord& x : exits) exitByPid[x.exit.pid] = &x;

    if (lastCounted_.size() > MaxFactsCommands) lastCounted_.clear();
    out.resize(counted.size());
    const double tick = clocks.ticksPerSecond;
    const double nowBoot = clocks.monotonic + clocks.bootMinusMonotonic;
    // In start order a restart can be matched to one counted earlier in the same tick: if A
    // started at 700, B at 900, and A has gone again, A is in the pool when B is handled.
    for (std::size_t i : startOrder(counted)) {
        const CountedRestart& restart = counted[i];
        const ProcEntry& next = restart.process;
        std::vector<RunCandidate>& pool = gone[restart.command];
        auto last = lastCounted_.find(restart.command);
        // The last counted run may be in neither the snapshot nor the sightings; it is added here
        // unless it still runs.
        if (last != lastCounted_.end()) addCandidate(pool, last->second, listed);
        RestartFacts& facts = out[i];
        describe(facts, restart, contexts[i], clocks);
        const double nextStart = static_cast<double>(next.startTime) / tick;
        if (std::optional<RunCandidate> before = choosePredecessor(pool, next)) {
            // A run is replaced once, so the chosen one leaves the pool and a second restart in
            // this tick cannot claim it.
            pool.erase(std::find_if(pool.begin(), pool.end(), [&](const RunCandidate& p) {
                return p.pid == before->pid && p.startTicks == before->startTicks;
            }));
            // At 100 ticks per second, start tick 12345 is boot second 123.45.
            const double start = static_cast<double>(before->startTicks) / tick;
            if (clocks.unwatched) {
                // The run before started no earlier than the last one seen.
                facts.timing = timeRun(start, std::nullopt, nowBoot, nextStart);
            } else {
                facts.previousPid = before->pid;
                Exited exited = exitOf(*before, restart.command, start, exitByPid, lastExits, clocks.bootMinusMonotonic);
                // An end the follower saw without its status: the zombie may show
                // it still (gone from the table: nothing to read).
                if (exited.ending.kind == Ending::Unknown && !lastExits && reads &&
                    listed.find(before->pid, before->startTicks))
                    if (std::optional<std::uint32_t> status = reads->zombieStatus(before->pid, before->startTicks))
                        exited.ending = endingOfWaitStatus(*status);
                facts.ending = exited.ending;
                // Without an end time, the run was gone by now at the latest, and timeRun lowers
                // that bound to the next start.
                facts.timing = timeRun(start, exited.endedAt, nowBoot, nextStart);
            }
        }
        // A new process that has gone again by now is a candidate for the next.
        addCandidate(pool, RunCandidate{next.pid, next.startTime, next.ppid}, listed);
        // Trimming only past twice the limit leaves room for further adds, so the selection is not
        // repeated for each restart.
        if (pool.size() > 2 * MaxCandidatesPerCommand) trimCandidates(pool);
        // As restarts come in start order, what remains here after the loop is the command's
        // latest start, ready for the next tick.
        lastCounted_[restart.command] = RunCandidate{next.pid, next.startTime, next.ppid};
    }
    for (const RestartFacts& facts : out) book_.add(facts);
    // Comes last because it empties sighted_, whose strings the keys of gone may view and whose
    // runs were candidates above.
    rollSightings();
}

// What is known of the restart itself, before the run it replaced.
void RestartFactsRecorder::describe(RestartFacts& facts, const CountedRestart& restart,
                                    const RestartContext& context, const FactsClocks& clocks) {
    const ProcEntry& next = restart.process;
    facts.command = restart.command;
    facts.count = restart.count;
    facts.pid = next.pid;
    facts.startTicks = next.startTime;
    facts.ppid = next.ppid;
    const double nextStart = static_cast<double>(next.startTime) / clocks.ticksPerSecond;
    const double nowBoot = clocks.monotonic + clocks.bootMinusMonotonic;
    // The wall time of the start is now less the process's age: at boot second 500, a start at
    // 497.5 lies 2.5 s back. The clamp keeps a start that rounds past now from landing in the
    // future.
    facts.wallSeconds = clocks.wall - std::max(0.0, nowBoot - nextStart);
    facts.parentCommand = context.parentCommand;
    facts.source = sourceFacts(context.cgroup, next.ppid, facts.parentCommand);
    facts.sourceText = composeSource(
        SourceParts{cgroupSource(context.cgroup), facts.parentCommand, next.ppid, context.kernelThread});
}
