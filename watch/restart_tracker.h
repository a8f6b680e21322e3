// The restart detector: compares each snapshot with the one before it, counts
// per command the processes that were replaced by a new one, adds the
// restarts of supervised processes the comparison cannot see (across a pause,
// or between snapshots as the looker saw them), and keeps one history point
// per snapshot for every command that has restarted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "watch/comparison_index.h"
#include "watch/looker.h"
#include "watch/restart_rules.h"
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
    std::string cgroup;     // the looker's cgroup text when it read one, else empty
    bool cgroupRead = false; // cgroup holds what a read gave at the tick (maybe nothing): not read again
};

/* Detector */

// Keys of counts and history are ordered byte by byte, a prefix first.
// Counts saturate at INT32_MAX rather than overflow; they never shrink
// between resets.
struct RestartTracker {
    Snapshot previous;                                      // what the next comparison is against
    std::map<std::string, std::int32_t> counts;              // restarts per command since the reset
    std::map<std::string, std::vector<std::int32_t>> history; // count after each snapshot, oldest first

    // Empties previous, counts, history and the memory of gone commands.
    void reset();

    // The comparison alone: adds to counts the restarts of current against
    // previous. An entry of current whose pid and start time some entry of
    // previous has, whatever its command, is never a restart; another is a
    // restart when a same-named entry of previous has its pid (with another
    // start time) or has a pid no longer present in current. A command is
    // counted once per comparison while fewer than MaxCountedPerComparison
    // commands have been counted in it, and once per restarted entry after
    // that. previous is not changed; counted lists what was counted.
    void countRestarts(const Snapshot& current);

    // One snapshot interval: the comparison, then the restarts of supervised
    // generations it did not count (new entries of current and the
    // sightings of the interval, matched to their command's gone processes
    // or to the remembered last one), each restart counted once however many
    // ways it was seen; then the memory of gone commands is brought up to
    // date. now: monotonic seconds of current.
    void countInterval(const Snapshot& current, const std::vector<Sighting>& sightings, double now);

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

    // Commands whose processes all went, for restarts across a pause.
    GoneCommands gone;

    // Tables reused by countRestarts; holds nothing between calls.
    ComparisonIndex scratch;

private:
    void compare(const Snapshot& current);
    void countGenerations(const Snapshot& current, const std::vector<Sighting>& sightings, double now);
    void collectGenerations(const Snapshot& current, const std::vector<Sighting>& sightings, double now);
    void updateGone(const Snapshot& current, double now);
    void addRestart(const Generation& generation);

    std::vector<std::uint32_t> freshEntries_; // positions in current of entries new to it
    std::vector<std::uint32_t> newCommands_;  // positions in current of commands previous lacks
    std::vector<Generation> generations_;
};
