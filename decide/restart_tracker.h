// The restart detector: compares each snapshot with the one before it, counts
// per command the processes that were replaced by a new one, adds the
// restarts of supervised processes the comparison cannot see (across a pause,
// or between snapshots as the looker saw them), and keeps one history point
// per snapshot for every command that has restarted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <unordered_map>
#include <unordered_set>
#include <string>
#include <vector>

#include "decide/comparison_index.h"
#include "decide/restart_rules.h"
#include "decide/shell_loops.h"
#include "proc/sighting.h"
#include "proc/snapshot.h"

constexpr std::size_t MaxHistoryPoints = 512;
constexpr std::size_t MaxCountedPerComparison = 64;
// Command lines read by one interval at most (interpreters new to it, and
// plain children of a supervisor that may be a shell's script).
constexpr std::size_t MaxCmdlineReadsPerInterval = 64;
// A daemon forks its detached child at once: a child first seen under init
// is taken for the child of a run that went and started at most this many
// clock ticks (30 ms) before it, when its own parent is no longer known.
constexpr std::uint64_t StarterForkTicks = 3;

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

    // The step of one snapshot, index its 0-based number since the reset:
    // names its runs (nameRuns), hands runs started through a forking
    // wrapper to the wrapper's parent (handOverWrapped), counts the
    // interval it ends (countInterval; nothing for the first snapshot or
    // after an empty previous one), keeps
    // it as previous and appends the history point (recordHistory). The
    // snapshot the interval started from stays readable as intervalStart()
    // until the next step. sightings: the looker's of the interval, named
    // in place; now: monotonic seconds of current.
    // A zombie in current has ended, whoever is yet to reap it (an init
    // that reaps late, a supervisor that waits): it is taken out of current
    // first, so its run counts as gone.
    void step(Snapshot& current, std::vector<Sighting>& sightings, double now, std::int32_t index);
    const Snapshot& intervalStart() const { return intervalStart_; }

    // The comparison alone: adds to counts the restarts of current against
    // previous. An entry of current whose pid and start time some entry of
    // previous has, whatever its command, is never a restart; another is a
    // restart when a same-named entry of previous has its pid (with another
    // start time) or has a pid no longer present in current. A command is
    // counted once per comparison while fewer than MaxCountedPerComparison
    // commands have been counted in it, and once per restarted entry after
    // that. previous is not changed; counted lists what was counted.
    void countRestarts(const Snapshot& current);

    // One snapshot interval. Unless literal: the new runs of the interval
    // (new entries of current and the sightings, one per process as it
    // settled) are matched to their command's gone processes with the same
    // parent, or to the remembered last one, and each match the rule
    // (judgeRun) calls a service is a restart, counted once however many
    // ways it was seen; then the memory of gone commands is brought up to
    // date. Literal: the comparison alone (countRestarts). now: monotonic
    // seconds of current.
    void countInterval(const Snapshot& current, const std::vector<Sighting>& sightings, double now);

    // Names the runs of interpreters by their scripts ("python3 billing.py")
    // and runs whose name the kernel cut by their whole name (runNameOf),
    // in current and in the sightings: a sighting's command line when the
    // looker read one, else readCmdline once per new process (at most
    // MaxCmdlineReadsPerInterval, spent first on the runs that may count:
    // a supervisor's, init's or a daemon's child, then a session or group
    // leader), remembered while the process stays. A run whose command line
    // could not be read is no run of the bare interpreter: it is never
    // counted or remembered, and read again while it runs. Nothing when literal. Call before countInterval, also on the first
    // snapshot.
    void nameRuns(Snapshot& current, std::vector<Sighting>& sightings);

    // Count as the comparison of consecutive snapshots alone, job churn and all.
    bool literal = false;
    // Reads the command line of pid (NULs between arguments); empty when it
    // cannot. Not set: no command line is read.
    std::function<std::string(std::int32_t pid)> readCmdline;

    // Appends the current count of every command to its history, capped at
    // MaxHistoryPoints; a command new to the history is back-filled with
    // min(index, MaxHistoryPoints - 1) zeros. index: 0-based number of the
    // snapshot just taken since the reset.
    void recordHistory(std::int32_t index);

    // counts by count descending, then command ascending.
    std::vector<RankedRow> rankedCounts() const;

    // Sum of all counts and forgottenRestarts, saturating at INT32_MAX.
    std::int32_t totalRestarts() const;

    // The restarts the latest countRestarts counted, in the order counted;
    // emptied at the start of each call.
    std::vector<CountedRestart> counted;

    // Restarts of commands taken out of counts and history to bound them
    // (see command_bound.h); still part of totalRestarts.
    std::int64_t forgottenRestarts = 0;

private:
    // Commands whose processes all went, for restarts across a pause.
    GoneCommands gone;
    // Tables reused by countRestarts; holds nothing between calls.
    ComparisonIndex scratch;

    void dropZombies(Snapshot& current);
    void noteShellChildren();
    struct ScriptName {
        std::uint64_t startTime = 0;
        std::string name; // empty: not an interpreter's script run
    };
    void compare(const Snapshot& current, bool count);
    RunFacts factsOf(const Generation& run, const GoneProcess& previousRun, const Snapshot& current);
    const ProcEntry* entryOf(std::int32_t pid, const Snapshot& current) const;
    ParentKind parentKind(std::int32_t ppid, const Snapshot& current);
    bool knownScriptName(const ProcEntry& process, std::string& name) const;
    void nameRun(ProcEntry& process, const std::string& cmdline, bool mayRead);
    void countGenerations(const Snapshot& current, const std::vector<Sighting>& sightings, double now);
    void collectGenerations(const Snapshot& current, const std::vector<Sighting>& sightings, double now);
    void updateGone(const Snapshot& current, double now);
    void nameStartersByChildren();
    std::size_t handedOnStarter(std::size_t child) const;
    void noteRenamedAway(const Sighting& sighting, const Snapshot& current);
    std::unordered_set<std::int32_t> renamedAway_; // pids of previous renamed by a title, then gone
    void addRestart(const Generation& generation);

    Snapshot intervalStart_; // previous as it was before the last step
    std::vector<std::uint32_t> freshEntries_; // positions in current of entries new to it, or renamed
    std::vector<Generation> generations_;
    std::unordered_map<std::int32_t, ScriptName> scriptNames_; // interpreters of the last snapshot
    std::unordered_map<std::int32_t, ScriptName> keptNames_;
    // Parents whose command line was read: pid to (start time, kind).
    std::unordered_map<std::int32_t, std::pair<std::uint64_t, ParentKind>> parentKinds_;
    std::size_t cmdlineReads_ = 0;
    ShellChildren shellChildren_; // what each parent exec'd lately, for keep-alive loops
    // Daemons' children still running, by pid: (start time, the parent of
    // the start they continue), so they are matched by it once gone.
    std::unordered_map<std::int32_t, std::pair<std::uint64_t, std::int32_t>> startParents_;
    std::int32_t matchParent(const ProcEntry& process) const;
    // Forking wrappers of the last step (handOverWrapped) and the list it walks.
    WrapperParents wrappers_;
    std::vector<ProcEntry*> runsScratch_;
    void handOverWrappedRuns(Snapshot& current, std::vector<Sighting>& sightings);
    void keepStartParents(const Snapshot& current);
};
