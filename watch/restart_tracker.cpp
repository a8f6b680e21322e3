#include "watch/restart_tracker.h"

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
    counted.clear();
    counts.clear();
    history.clear();
    gone.clear();
    forgottenRestarts = 0;
}

void RestartTracker::countRestarts(const Snapshot& current) {
    counted.clear();
    if (current.empty()) return;
    compare(current);
}

// Gives the same counts as walking previous once per current entry (see the
// header); the index answers "was it there?" and "is a same-named one gone?"
// for each entry directly. Also notes, for what follows, which entries are
// fresh, which commands previous lacks, and which commands are still present.
void RestartTracker::compare(const Snapshot& current) {
    scratch.build(previous, current);
    freshEntries_.clear();
    newCommands_.clear();
    std::size_t remembered = 0;
    for (std::uint32_t i = 0; i < current.size(); ++i) {
        const ProcEntry& entry = current[i];
        EntryLookup found = scratch.lookup(entry);
        if (found.fresh) freshEntries_.push_back(i);
        if (found.group == ComparisonIndex::NoGroup) {
            newCommands_.push_back(i);
            continue; // a new command is never a restart here
        }
        CommandGroup& group = scratch.group(found.group);
        group.present = true;
        if (!found.fresh || group.remembered) continue;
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
    if (current.empty()) return;
    compare(current);
    countGenerations(current, sightings, now);
}

namespace {

bool startOrder(const Generation& a, const Generation& b) {
    if (a.process.command != b.process.command) return a.process.command < b.process.command;
    if (a.process.startTime != b.process.startTime) return a.process.startTime < b.process.startTime;
    if (a.seenAt != b.seenAt) return a.seenAt < b.seenAt;
    return a.process.pid < b.process.pid;
}

} // namespace

// The new generations of the interval: fresh entries of current (alive) and
// the sightings of processes that are in neither snapshot, one per process,
// under the last name seen. Sightings of a process still in current only
// lend it their time and cgroup.
void RestartTracker::collectGenerations(const Snapshot& current, const std::vector<Sighting>& sightings,
                                        double now) {
    generations_.clear();
    std::unordered_map<std::int32_t, std::size_t> byPid;
    for (std::uint32_t i : freshEntries_) {
        if (!ownGeneration(current[i], false)) continue;
        if (!sightings.empty()) byPid[current[i].pid] = generations_.size();
        generations_.push_back(Generation{current[i], false, true, now, {}});
        // A process caught while exiting may show a parent it never had.
        if (current[i].flags & TaskExiting) generations_.back().process.ppid = 0;
    }
    for (const Sighting& sighting : sightings) {
        const ProcEntry& process = sighting.process;
        if (!ownGeneration(process, sighting.thread) || !scratch.fresh(process)) continue;
        auto known = byPid.find(process.pid);
        if (known != byPid.end() && generations_[known->second].process.startTime == process.startTime) {
            Generation& same = generations_[known->second];
            if (!same.alive) same.process = process; // the later look has the exec'd name
            // The parent it had when first seen is the one it was started by.
            if (same.seenAt > sighting.seenAt && process.ppid != 0) same.process.ppid = process.ppid;
            if (same.cgroup.empty()) same.cgroup = sighting.cgroup;
            same.seenAt = std::min(same.seenAt, sighting.seenAt);
            continue;
        }
        std::uint32_t at = scratch.currentPosition(process.pid);
        if (at != ComparisonIndex::NoPosition && current[at].startTime == process.startTime)
            continue; // in current, but not yet under a name of its own
        byPid[process.pid] = generations_.size();
        generations_.push_back(Generation{process, false, false, sighting.seenAt, sighting.cgroup});
    }
    std::sort(generations_.begin(), generations_.end(), startOrder);
}

void RestartTracker::addRestart(const Generation& generation) {
    const ProcEntry& process = generation.process;
    std::int32_t& count = counts.try_emplace(process.command, 0).first->second;
    if (count < MaxCount) ++count;
    counted.push_back(CountedRestart{process.command, count, process, generation.cgroup});
}

// Each command with a supervised new generation gets its chain: its gone
// entries of previous, or the remembered last process when previous lacks
// it, are the predecessors. A restart the comparison already counted (the
// same process) is not counted again.
void RestartTracker::countGenerations(const Snapshot& current, const std::vector<Sighting>& sightings,
                                      double now) {
    collectGenerations(current, sightings, now);
    struct Run {
        std::size_t begin, end;
        std::uint32_t group;
    };
    std::vector<Run> runs;
    bool wantsPrevious = false;
    for (std::size_t b = 0; b < generations_.size();) {
        std::size_t e = b;
        bool supervised = false;
        for (; e < generations_.size() && generations_[e].process.command == generations_[b].process.command; ++e)
            supervised = supervised || supervisedGeneration(generations_[e].process, generations_[e].thread);
        if (supervised) {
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
    if (wantsPrevious) {
        for (std::uint32_t i = 0; i < previous.size(); ++i) {
            std::uint32_t group = scratch.groupOf(i);
            if (!scratch.group(group).wanted || scratch.inCurrent(previous[i].pid)) continue;
            pools[group].push_back(GoneProcess{previous[i].pid, previous[i].ppid, now});
        }
    }

    std::size_t compared = counted.size();
    std::unordered_map<std::int32_t, std::size_t> comparedPid;
    for (std::size_t i = 0; i < compared; ++i) comparedPid.emplace(counted[i].process.pid, i);
    for (const Run& run : runs) {
        std::vector<GoneProcess> pool;
        if (run.group != ComparisonIndex::NoGroup) {
            pool = std::move(pools[run.group]);
        } else if (std::optional<GoneProcess> last =
                       gone.take(generations_[run.begin].process.command, now)) {
            pool.push_back(*last);
        }
        std::span<const Generation> chain(generations_.data() + run.begin, run.end - run.begin);
        for (std::size_t i : chainRestarts(std::move(pool), chain)) {
            const ProcEntry& process = chain[i].process;
            auto seen = comparedPid.find(process.pid);
            if (seen != comparedPid.end() && counted[seen->second].process.startTime == process.startTime &&
                counted[seen->second].command == process.command)
                continue;
            addRestart(chain[i]);
        }
    }
    updateGone(current, now);
}

// A command of previous with no entry in current went; so did one whose
// every generation of the interval ended in it. A command in current is not
// gone, whatever was remembered of it.
void RestartTracker::updateGone(const Snapshot& current, double now) {
    for (std::uint32_t id = 0; id < scratch.groupCount(); ++id) {
        const CommandGroup& group = scratch.group(id);
        if (group.present) continue;
        const ProcEntry& last = previous[group.first];
        gone.remember(last.command, GoneProcess{last.pid, last.ppid, now});
    }
    for (std::size_t b = 0; b < generations_.size();) {
        std::size_t e = b;
        bool alive = false;
        for (; e < generations_.size() && generations_[e].process.command == generations_[b].process.command; ++e)
            alive = alive || generations_[e].alive;
        const Generation& last = generations_[e - 1];
        std::uint32_t group = alive ? ComparisonIndex::NoGroup : scratch.findGroup(last.process.command);
        if (!alive && (group == ComparisonIndex::NoGroup || !scratch.group(group).present))
            gone.remember(last.process.command, GoneProcess{last.process.pid, last.process.ppid, last.seenAt});
        b = e;
    }
    for (std::uint32_t i : newCommands_) gone.forget(current[i].command);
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
        std::vector<std::int32_t> fresh(zeros, 0);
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
