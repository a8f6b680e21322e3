#include "watch/restart_tracker.h"

#include <algorithm>
#include <limits>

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
}

// Gives the same counts as walking previous once per current entry: each
// entry is decided by the first same-named previous entry that either has its
// pid or has a pid gone from current, and the index finds both positions
// directly.
void RestartTracker::countRestarts(const Snapshot& current) {
    counted.clear();
    if (current.empty()) return;
    scratch.build(previous, current);
    std::size_t remembered = 0;
    for (const ProcEntry& entry : current) {
        EntryLookup found = scratch.lookup(entry);
        if (found.group == ComparisonIndex::NoGroup) continue; // a new command is never a restart
        CommandGroup& group = scratch.group(found.group);
        if (group.remembered) continue;
        bool restart = group.firstGone < found.samePid ||
                       (found.samePid != ComparisonIndex::NoPosition &&
                        previous[found.samePid].startTime != entry.startTime);
        if (!restart) continue;
        if (!group.count) group.count = &counts.try_emplace(entry.command, 0).first->second;
        if (*group.count < MaxCount) ++*group.count;
        counted.push_back(CountedRestart{entry.command, *group.count, entry, {}});
        if (remembered < MaxCountedPerComparison) {
            group.remembered = true;
            // Every previous command remembered: no later entry can count.
            if (++remembered == scratch.groupCount()) return;
        }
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
    std::int64_t total = 0;
    for (const auto& entry : counts) {
        total += entry.second;
        if (total >= MaxCount) return MaxCount;
    }
    return static_cast<std::int32_t>(total);
}
