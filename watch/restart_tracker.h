// The restart detector: compares each snapshot with the one before it, counts
// per command the processes that were replaced by a new one, and keeps one
// history point per snapshot for every command that has restarted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "watch/comparison_index.h"
#include "watch/snapshot.h"

constexpr std::size_t MaxHistoryPoints = 512;
constexpr std::size_t MaxCountedPerComparison = 64;

/* Records */

// One row of the ranking: a command and its restart count.
struct RankedRow {
    std::string command;
    std::int32_t count = 0;
};

// One restart counted by the latest comparison.
struct CountedRestart {
    std::string command;
    std::int32_t count = 0; // the command's count after this restart
    ProcEntry process;      // the new process
    std::string cgroup;     // its cgroup text when read while it ran; empty otherwise
};

/* Detector */

// Keys of counts and history are ordered byte by byte, a prefix first.
// Counts saturate at INT32_MAX rather than overflow; they never shrink
// between resets.
struct RestartTracker {
    Snapshot previous;                                      // what the next comparison is against
    std::map<std::string, std::int32_t> counts;              // restarts per command since the reset
    std::map<std::string, std::vector<std::int32_t>> history; // count after each snapshot, oldest first

    // Empties previous, counts and history.
    void reset();

    // Adds to counts the restarts of current against previous: an entry of
    // current is a restart when the first same-named entry of previous that
    // settles it either has its pid with another start time, or has a pid no
    // longer present in current. A command is counted once per comparison
    // while fewer than MaxCountedPerComparison commands have been counted in
    // it, and once per restarted entry after that. previous is not changed.
    void countRestarts(const Snapshot& current);

    // Appends the current count of every command to its history, capped at
    // MaxHistoryPoints; a command new to the history is back-filled with
    // min(index, MaxHistoryPoints - 1) zeros. index: 0-based number of the
    // snapshot just taken since the reset.
    void recordHistory(std::int32_t index);

    // counts by count descending, then command ascending.
    std::vector<RankedRow> rankedCounts() const;

    // Sum of all counts, saturating at INT32_MAX.
    std::int32_t totalRestarts() const;

    // The restarts the latest countRestarts counted, in the order counted;
    // emptied at the start of each call.
    std::vector<CountedRestart> counted;

    // Tables reused by countRestarts; holds nothing between calls.
    ComparisonIndex scratch;
};
