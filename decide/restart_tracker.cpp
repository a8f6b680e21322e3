#include "decide/restart_tracker.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <unordered_map>

namespace {

constexpr std::int32_t MaxCount = std::numeric_limits<std::int32_t>::max();

void appendPoint(std::vector<std::int32_t>& points, std::int32_t value) {
    // Oldest out before the newest in: a full window then never reallocates.
    if (points.size() >= MaxHistoryPoints)
        points.erase(points.begin(), points.end() - (MaxHistoryPoints - 1));
    points.push_back(value);
}

} // namespace

void RestartTracker::reset() {
    previous.clear();
    intervalStart_.clear();
    counted.clear();
    counts.clear();
    history.clear();
    gone.clear();
    forgottenRestarts = 0;
    shellChildren_.clear();
    scriptNames_.clear();
    parentKinds_.clear();
    startParents_.clear();
    wrappers_.clear();
}

namespace {

bool isZombie(const ProcEntry& process) { return process.state == 'Z'; }

} // namespace

void RestartTracker::dropZombies(Snapshot& current) {
    if (std::none_of(current.begin(), current.end(), isZombie)) return;
    current.erase(std::remove_if(current.begin(), current.end(), isZombie), current.end());
}

void RestartTracker::step(Snapshot& current, std::vector<Sighting>& sightings, double now, std::int32_t index) {
    counted.clear();
    dropZombies(current);
    nameRuns(current, sightings);
    handOverWrappedRuns(current, sightings);
    if (index > 0 && !previous.empty()) countInterval(current, sightings, now);
    // The buffer two steps old takes the copy: its capacity is reused.
    intervalStart_.swap(previous);
    previous = current;
    recordHistory(index);
}

void RestartTracker::countRestarts(const Snapshot& current) {
    counted.clear();
    if (current.empty()) return;
    compare(current, true);
}

// Gives the same counts as walking previous once per current entry (see the
// header); the index answers "was it there?" and "is a same-named one gone?"
// for each entry directly. Also notes, for what follows, which entries are
// fresh and which commands are still present. count false: notes only.
void RestartTracker::compare(const Snapshot& current, bool count) {
    scratch.build(previous, current);
    freshEntries_.clear();
    std::size_t remembered = 0;
    for (std::uint32_t i = 0; i < current.size(); ++i) {
        const ProcEntry& entry = current[i];
        EntryLookup found = scratch.lookup(entry);
        // Renamed since (an exec, or a title it set): a run under its new name.
        bool renamed = !found.fresh && found.samePid == ComparisonIndex::NoPosition;
        if (found.fresh || renamed) freshEntries_.push_back(i);
        if (found.group == ComparisonIndex::NoGroup) continue; // a new command is never a restart here
        CommandGroup& group = scratch.group(found.group);
        group.present = true;
        if (!count || !found.fresh || group.remembered) continue;
        bool restart = group.firstGone != ComparisonIndex::NoPosition ||
                       found.samePid != ComparisonIndex::NoPosition;
        if (!restart) continue;
        if (!group.count) group.count = &counts.try_emplace(entry.command, 0).first->second;
        if (*group.count < MaxCount) ++*group.count;
        counted.push_back(CountedRestart{entry.command, *group.count, entry, {}});
        if (remembered < MaxCountedPerComparison) {
            group.remembered = true;
            ++remembered;
        }
    }
}

void RestartTracker::countInterval(const Snapshot& current, const std::vector<Sighting>& sightings,
                                   double now) {
    counted.clear();
    cmdlineReads_ = 0;
    if (current.empty()) return;
    compare(current, literal);
    if (!literal) countGenerations(current, sightings, now);
}

namespace {

// Appended to an interpreter's name when its command line could not be
// read: no process name holds a NUL, so the run meets no other command, and
// it is never counted or remembered (it might have been any script).
constexpr std::string_view UnreadNameMark("\0(unread)", 9);

bool unreadName(const std::string& command) { return command.find('\0') != std::string::npos; }

bool namedByScript(const ProcEntry& process) {
    if (!namedByCommandLine(process.command)) return false;
    // A forked worker is not a run of its own; a kernel thread has no command line.
    return !(process.flags & (TaskForkNoExec | TaskKernelThread));
}

// Which unread runs get the interval's command-line reads first: a
// supervisor's, init's or a daemon's child may count whatever it is; then a
// session or group leader; a shell's or job runner's plain child last.
int readRank(const ProcEntry& p, const std::unordered_map<std::int32_t, const ProcEntry*>& byPid) {
    auto parent = byPid.find(p.ppid);
    const ParentKind kind = parentKindOf(p.ppid, parent != byPid.end() ? &parent->second->command : nullptr);
    if (p.ppid == InitPid || kind == ParentKind::Supervisor || kind == ParentKind::Daemon) return 0;
    return p.session == p.pid || p.pgid == p.pid ? 1 : 2;
}

} // namespace

bool RestartTracker::knownScriptName(const ProcEntry& process, std::string& name) const {
    for (const auto* names : {&keptNames_, &scriptNames_}) {
        auto known = names->find(process.pid);
        if (known != names->end() && known->second.startTime == process.startTime) {
            name = known->second.name;
            return true;
        }
    }
    return false;
}

void RestartTracker::nameRun(ProcEntry& process, const std::string& cmdline, bool mayRead) {
    std::string script;
    if (!knownScriptName(process, script)) {
        std::string text = cmdline;
        if (text.empty() && mayRead && readCmdline && cmdlineReads_ < MaxCmdlineReadsPerInterval) {
            ++cmdlineReads_;
            text = readCmdline(process.pid);
        }
        if (text.empty()) {
            // Not kept: read again while it still runs. A cut name stays
            // the kernel's meanwhile; a bare interpreter is no run's name.
            if (interpreterName(process.command)) process.command.append(UnreadNameMark);
            return;
        }
        script = runNameOf(process.command, text);
    }
    keptNames_[process.pid] = ScriptName{process.startTime, script};
    if (!script.empty()) process.command = std::move(script);
}

void RestartTracker::handOverWrappedRuns(Snapshot& current, std::vector<Sighting>& sightings) {
    if (literal) return;
    runsScratch_.clear();
    for (ProcEntry& entry : current) runsScratch_.push_back(&entry);
    for (Sighting& sighting : sightings) runsScratch_.push_back(&sighting.process);
    wrappers_ = handOverWrapped(runsScratch_, wrappers_);
}

void RestartTracker::nameRuns(Snapshot& current, std::vector<Sighting>& sightings) {
    if (literal) return;
    keptNames_.clear();
    cmdlineReads_ = 0;
    for (Sighting& sighting : sightings)
        if (namedByScript(sighting.process)) nameRun(sighting.process, sighting.cmdline, false);
    std::vector<std::uint32_t> unnamed;
    std::string known;
    for (std::uint32_t i = 0; i < current.size(); ++i)
        if (namedByScript(current[i])) unnamed.push_back(i);
    static const std::string None;
    std::size_t reads = 0;
    for (std::uint32_t i : unnamed) reads += !knownScriptName(current[i], known);
    if (reads > MaxCmdlineReadsPerInterval) {
        std::unordered_map<std::int32_t, const ProcEntry*> byPid;
        byPid.reserve(current.size());
        for (const ProcEntry& entry : current) byPid.emplace(entry.pid, &entry);
        std::vector<int> rank(current.size(), 0);
        for (std::uint32_t i : unnamed) rank[i] = readRank(current[i], byPid);
        std::stable_sort(unnamed.begin(), unnamed.end(), [&](std::uint32_t a, std::uint32_t b) { return rank[a] < rank[b]; });
    }
    for (std::uint32_t i : unnamed) nameRun(current[i], None, true);
    scriptNames_.swap(keptNames_);
    keptNames_.clear();
}

namespace {

// Adds a later or earlier observation of the same process to run: the
// latest gives the name and session (an exec chain settles), the earliest
// known the parent (a later read may show a parent it was handed to).
void settle(Generation& run, const Sighting& sighting) {
    bool later = sighting.seenAt >= run.seenAt;
    std::int32_t firstParent = later ? run.process.ppid : sighting.process.ppid;
    if (firstParent == 0) firstParent = later ? sighting.process.ppid : run.process.ppid;
    if (!run.alive && later) {
        run.process = sighting.process;
        run.pastExecWindow = sighting.pastExecWindow;
    }
    run.process.ppid = firstParent;
    if (run.cgroup.empty()) run.cgroup = sighting.cgroup;
    if (run.cmdline.empty()) run.cmdline = sighting.cmdline;
    run.seenAt = std::min(run.seenAt, sighting.seenAt);
}

bool startOrder(const Generation& a, const Generation& b) {
    if (a.process.command != b.process.command) return a.process.command < b.process.command;
    if (a.process.startTime != b.process.startTime) return a.process.startTime < b.process.startTime;
    if (a.seenAt != b.seenAt) return a.seenAt < b.seenAt;
    return a.process.pid < b.process.pid;
}

} // namespace

// The new generations of the interval: fresh entries of current (alive) and
// the sightings of processes that are in neither snapshot, one per process,
// as it settled (see settle). Sightings of a process still in
// current only lend it their time, cgroup and command line.
void RestartTracker::collectGenerations(const Snapshot& current, const std::vector<Sighting>& sightings,
                                        double now) {
    generations_.clear();
    std::unordered_map<std::int32_t, std::size_t> byPid;
    // The snapshot is read after the interval's sightings are taken, so each
    // sighting of a fresh entry is the earlier read, even one the looker
    // made a moment after now: the entry's time is set once they are settled.
    constexpr double AfterSightings = std::numeric_limits<double>::infinity();
    for (std::uint32_t i : freshEntries_) {
        if (!ownRun(current[i], false, true)) continue;
        if (!sightings.empty()) byPid[current[i].pid] = generations_.size();
        generations_.push_back(Generation{current[i], false, true, AfterSightings, {}, true, {}});
        // One read while it exits may show init for a parent it never had.
        if ((current[i].flags & TaskExiting) && current[i].ppid == InitPid) generations_.back().process.ppid = 0;
    }
    renamedAway_.clear();
    for (const Sighting& sighting : sightings) {
        const ProcEntry& process = sighting.process;
        if (sighting.thread) continue;
        if (!scratch.fresh(process)) {
            noteRenamedAway(sighting, current);
            continue;
        }
        auto known = byPid.find(process.pid);
        if (known != byPid.end() && generations_[known->second].process.startTime == process.startTime) {
            settle(generations_[known->second], sighting);
            continue;
        }
        std::uint32_t at = scratch.currentPosition(process.pid);
        if (at != ComparisonIndex::NoPosition && current[at].startTime == process.startTime)
            continue; // in current, but not yet under a name of its own
        byPid[process.pid] = generations_.size();
        generations_.push_back(Generation{process, false, false, sighting.seenAt, sighting.cgroup,
                                          sighting.pastExecWindow, sighting.cmdline});
    }
    for (Generation& run : generations_)
        if (run.alive) run.seenAt = std::min(run.seenAt, now);
    nameStartersByChildren();
    std::sort(generations_.begin(), generations_.end(), startOrder);
}

// The starter of a daemon's child first seen after it was handed to init:
// the run that went and started last before it, at
// most StarterForkTicks before, with a lower pid; none: generations_.size().
std::size_t RestartTracker::handedOnStarter(std::size_t child) const {
    const ProcEntry& c = generations_[child].process;
    std::size_t found = generations_.size();
    if (c.ppid != InitPid && c.ppid != 0) return found; // its parent is known
    for (std::size_t j = 0; j < generations_.size(); ++j) {
        const Generation& g = generations_[j];
        const ProcEntry& p = g.process;
        if (j == child || g.alive || g.thread || (p.flags & TaskForkNoExec) || p.pid >= c.pid ||
            p.startTime > c.startTime || c.startTime - p.startTime > StarterForkTicks)
            continue;
        if (found == generations_.size() || p.startTime > generations_[found].process.startTime) found = j;
    }
    return found;
}

// A run of the last snapshot that a later look saw under a new name (a
// title it set) and that went before this snapshot: a run under that name,
// and no run of its old name went.
void RestartTracker::noteRenamedAway(const Sighting& sighting, const Snapshot& current) {
    const ProcEntry& process = sighting.process;
    std::uint32_t before = scratch.previousPosition(process.pid);
    if (before == ComparisonIndex::NoPosition || previous[before].startTime != process.startTime ||
        previous[before].command == process.command || !ownRun(process, false, sighting.pastExecWindow))
        return;
    std::uint32_t at = scratch.currentPosition(process.pid);
    if (at != ComparisonIndex::NoPosition && current[at].startTime == process.startTime) return;
    if (!renamedAway_.insert(process.pid).second) return;
    generations_.push_back(Generation{process, false, false, sighting.seenAt, sighting.cgroup,
                                      sighting.pastExecWindow, sighting.cmdline});
}

// A child that never exec'd carries the name its parent had when it forked:
// a starter last seen under an earlier name (a run script that exec'd a
// daemon which forked and exited between two looks) ran under the child's,
// and a child of a starter named by its command line is named alike.
void RestartTracker::nameStartersByChildren() {
    std::unordered_map<std::int32_t, std::size_t> byPid;
    for (std::size_t i = 0; i < generations_.size(); ++i) {
        const Generation& child = generations_[i];
        if (child.thread || !(child.process.flags & TaskForkNoExec)) continue;
        if (byPid.empty())
            for (std::size_t j = 0; j < generations_.size(); ++j) byPid.emplace(generations_[j].process.pid, j);
        auto parent = byPid.find(child.process.ppid);
        std::size_t at = parent != byPid.end() ? parent->second : handedOnStarter(i);
        if (at == generations_.size()) continue;
        Generation& starter = generations_[at];
        if (starter.thread || (starter.process.flags & TaskForkNoExec) ||
            starter.process.startTime > child.process.startTime)
            continue;
        // A starter named past its kernel name (by its script, or whole)
        // lends that name to its child instead.
        const std::string& name = starter.process.command;
        if (name.starts_with(child.process.command)) generations_[i].process.command = name;
        else starter.process.command = child.process.command;
    }
}

void RestartTracker::addRestart(const Generation& generation) {
    const ProcEntry& process = generation.process;
    std::int32_t& count = counts.try_emplace(process.command, 0).first->second;
    if (count < MaxCount) ++count;
    counted.push_back(CountedRestart{process.command, count, process, generation.cgroup});
}

const ProcEntry* RestartTracker::entryOf(std::int32_t pid, const Snapshot& current) const {
    std::uint32_t at = scratch.currentPosition(pid);
    if (at != ComparisonIndex::NoPosition) return &current[at];
    at = scratch.previousPosition(pid);
    return at != ComparisonIndex::NoPosition ? &previous[at] : nullptr;
}

// By its name, and for one its name calls a daemon by its command line
// too, read once per parent.
ParentKind RestartTracker::parentKind(std::int32_t ppid, const Snapshot& current) {
    const ProcEntry* parent = ppid != 0 ? entryOf(ppid, current) : nullptr;
    // A supervisor started since the last snapshot is known by the looks only.
    for (std::size_t i = 0; !parent && ppid != 0 && i < generations_.size(); ++i)
        if (generations_[i].process.pid == ppid) parent = &generations_[i].process;
    ParentKind kind = parentKindOf(ppid, parent ? &parent->command : nullptr);
    if (kind != ParentKind::Daemon || !readCmdline) return kind;
    auto known = parentKinds_.find(ppid);
    if (known != parentKinds_.end() && known->second.first == parent->startTime) return known->second.second;
    if (cmdlineReads_ >= MaxCmdlineReadsPerInterval) return kind;
    ++cmdlineReads_;
    kind = parentKindByCommandLine(kind, parent->command, readCmdline(ppid));
    if (parentKinds_.size() >= MaxRememberedCommands) parentKinds_.clear();
    parentKinds_[ppid] = {parent->startTime, kind};
    return kind;
}

// The facts of a matched run. Its command line is read only when the
// verdict hangs on it: a plain child of a supervisor may be a shell's
// script (runit's finish).
RunFacts RestartTracker::factsOf(const Generation& run, const GoneProcess& previousRun, const Snapshot& current) {
    RunFacts facts;
    facts.process = run.process;
    facts.thread = run.thread;
    facts.pastExecWindow = run.pastExecWindow;
    facts.daemonized = run.daemonized;
    facts.parent = parentKind(run.process.ppid, current);
    // Read while exiting under init: whatever started it is not known, and
    // an orphaned job is no service.
    if (run.process.ppid == 0 && (run.process.flags & TaskExiting)) facts.parent = ParentKind::Gone;
    if (facts.parent == ParentKind::Shell)
        facts.loopRestarts = shellChildren_.loopRestarts(run.process.ppid, previousRun.pid, run.process.pid);
    facts.byShell = shellName(run.process.command);
    if (!needsCommandLine(facts)) return facts;
    std::string text = run.cmdline;
    if (text.empty() && run.alive && readCmdline && cmdlineReads_ < MaxCmdlineReadsPerInterval) {
        ++cmdlineReads_;
        text = readCmdline(run.process.pid);
    }
    facts.byShell = runByShell(run.process.command, text);
    return facts;
}

// Each command with a new run of its own gets its chain: its gone entries
// of previous, or the remembered last process when previous lacks it, are
// the predecessors; each match the rule calls a service is a restart.
void RestartTracker::countGenerations(const Snapshot& current, const std::vector<Sighting>& sightings,
                                      double now) {
    collectGenerations(current, sightings, now);
    noteShellChildren();
    struct Run {
        std::size_t begin, end;
        std::uint32_t group;
    };
    std::vector<Run> runs;
    bool wantsPrevious = false;
    for (std::size_t b = 0; b < generations_.size();) {
        std::size_t e = b;
        bool own = false;
        for (; e < generations_.size() && generations_[e].process.command == generations_[b].process.command; ++e)
            own = own || ownRun(generations_[e].process, generations_[e].thread, generations_[e].pastExecWindow);
        if (own && !unreadName(generations_[b].process.command)) {
            std::uint32_t group = scratch.findGroup(generations_[b].process.command);
            if (group != ComparisonIndex::NoGroup) {
                scratch.group(group).wanted = true;
                wantsPrevious = true;
            }
            runs.push_back(Run{b, e, group});
        }
        b = e;
    }

    std::unordered_map<std::uint32_t, std::vector<GoneProcess>> pools;
    std::unordered_map<std::uint32_t, std::vector<ProcEntry>> starters; // exec'd runs a daemon may have forked
    if (wantsPrevious) {
        for (std::uint32_t i = 0; i < previous.size(); ++i) {
            std::uint32_t group = scratch.groupOf(i);
            if (!scratch.group(group).wanted) continue;
            starters[group].push_back(previous[i]);
            starters[group].back().ppid = matchParent(previous[i]);
            if (scratch.inCurrent(previous[i].pid) || renamedAway_.count(previous[i].pid)) continue;
            pools[group].push_back(
                GoneProcess{previous[i].pid, matchParent(previous[i]), now});
        }
    }

    for (const Run& run : runs) {
        // The gone entries of previous, then what is remembered of other
        // runs (another parent's, one that went between snapshots).
        const std::string& command = generations_[run.begin].process.command;
        std::vector<GoneProcess> pool;
        std::vector<ProcEntry> earlier;
        if (run.group != ComparisonIndex::NoGroup) {
            pool = std::move(pools[run.group]);
            earlier = std::move(starters[run.group]);
        }
        std::size_t fromSnapshot = pool.size();
        for (const GoneProcess& before : gone.takeAll(command, now))
            if (std::none_of(pool.begin(), pool.begin() + fromSnapshot,
                             [&](const GoneProcess& p) { return p.pid == before.pid; }))
                pool.push_back(before);
        std::span<Generation> chain(generations_.data() + run.begin, run.end - run.begin);
        markStarts(chain, earlier, [&](const ProcEntry& p) { return parentKind(p.ppid, current) == ParentKind::Shell; });
        std::vector<ChainLink> links = chainRuns(pool, chain);
        for (const ChainLink& link : links) {
            RunFacts facts = factsOf(chain[link.at], link.previous, current);
            if (judgeRun(facts) != RunVerdict::Service) continue;
            for (std::size_t n = restartsOfService(facts); n > 0; --n) addRestart(chain[link.at]);
        }
        // Another parent's last run stays remembered for its own next one.
        for (std::size_t i = fromSnapshot; i < pool.size(); ++i)
            if (std::none_of(links.begin(), links.end(),
                             [&](const ChainLink& l) { return l.previous.pid == pool[i].pid; }))
                gone.remember(command, pool[i]);
    }
    // Only after the judging: a loop's last run may outlive its shell's
    // last snapshot.
    shellChildren_.prune([&](std::int32_t parent) {
        return scratch.currentPosition(parent) != ComparisonIndex::NoPosition;
    });
    updateGone(current, now);
    keepStartParents(current);
}

std::int32_t RestartTracker::matchParent(const ProcEntry& process) const {
    auto known = startParents_.find(process.pid);
    if (known != startParents_.end() && known->second.first == process.startTime) return known->second.second;
    return settledParent(process);
}

void RestartTracker::keepStartParents(const Snapshot& current) {
    std::erase_if(startParents_, [&](const auto& entry) {
        std::uint32_t at = scratch.currentPosition(entry.first);
        return at == ComparisonIndex::NoPosition || current[at].startTime != entry.second.first;
    });
    for (const Generation& run : generations_)
        if (run.alive && run.startParent) startParents_[run.process.pid] = {run.process.startTime, run.startParent};
}

// Every new child of the interval, by its parent: a shell's keep-alive
// loop is told by the sequence of what it ran. A child seen only before
// its exec keeps the shell's name, so it counts as something else the
// script did, never as a pause. No read: start times and names are in the
// observations already.
void RestartTracker::noteShellChildren() {
    for (const Generation& run : generations_) {
        const ProcEntry& p = run.process;
        if (run.thread || (p.flags & TaskKernelThread) || p.ppid <= InitPid) continue;
        shellChildren_.note(p.ppid, LoopChild{p.pid, p.startTime, p.command});
    }
}

// A command of previous with no entry in current went; so did one whose
// every generation of the interval ended in it.
void RestartTracker::updateGone(const Snapshot& current, double now) {
    for (std::uint32_t id = 0; id < scratch.groupCount(); ++id) {
        const CommandGroup& group = scratch.group(id);
        if (group.present) continue;
        const ProcEntry& last = previous[group.first];
        if (unreadName(last.command)) continue;
        // Still there under the name it exec'd (a run script caught before
        // its exec): no run of the old name went.
        std::uint32_t at = scratch.currentPosition(last.pid);
        if (at != ComparisonIndex::NoPosition && current[at].startTime == last.startTime) continue;
        if (renamedAway_.count(last.pid)) continue;
        gone.remember(last.command, GoneProcess{last.pid, matchParent(last), now});
    }
    for (std::size_t b = 0; b < generations_.size();) {
        std::size_t e = b;
        while (e < generations_.size() && generations_[e].process.command == generations_[b].process.command) ++e;
        // The runs that went between snapshots, in start order, so each
        // parent's last is the one remembered (a command still running under
        // one parent may crash-loop under another).
        const std::string& command = generations_[b].process.command;
        if (unreadName(command)) {
            b = e;
            continue;
        }
        for (std::size_t i = b; i < e; ++i) {
            if (generations_[i].alive) continue;
            const ProcEntry& run = generations_[i].process;
            if (!ownRun(run, generations_[i].thread, generations_[i].pastExecWindow)) continue;
            gone.remember(command, GoneProcess{run.pid, matchedParent(generations_[i]), generations_[i].seenAt});
        }
        b = e;
    }
}

void RestartTracker::recordHistory(std::int32_t index) {
    std::size_t zeros = std::min<std::size_t>(static_cast<std::size_t>(std::max(index, 0)),
                                              MaxHistoryPoints - 1);
    // Both maps share one key order, so one walk pairs them up.
    auto points = history.begin();
    for (const auto& [command, count] : counts) {
        while (points != history.end() && points->first < command) ++points;
        if (points != history.end() && points->first == command) {
            appendPoint(points->second, count);
            ++points;
            continue;
        }
        // The whole window at once: a crash loop's memory is taken at its
        // first restart, not a point at a time over its first minutes.
        std::vector<std::int32_t> fresh;
        fresh.reserve(MaxHistoryPoints);
        fresh.assign(zeros, 0);
        fresh.push_back(count);
        history.emplace_hint(points, command, std::move(fresh));
    }
}

std::vector<RankedRow> RestartTracker::rankedCounts() const {
    std::vector<RankedRow> rows;
    rows.reserve(counts.size());
    for (const auto& [command, count] : counts) rows.push_back(RankedRow{command, count});
    // counts is already in command order; a stable sort by count keeps it
    // for equal counts.
    std::stable_sort(rows.begin(), rows.end(),
                     [](const RankedRow& a, const RankedRow& b) { return a.count > b.count; });
    return rows;
}

std::int32_t RestartTracker::totalRestarts() const {
    std::int64_t total = forgottenRestarts;
    for (const auto& entry : counts) {
        total += entry.second;
        if (total >= MaxCount) return MaxCount;
    }
    return static_cast<std::int32_t>(total);
}
