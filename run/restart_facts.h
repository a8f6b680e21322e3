// The facts of each counted restart: when, which process, its parent, where
// it runs, how long the run before it lived, how long the service was down,
// and how that run ended where the kernel said so. The decoding, the timing
// and the choice of the run before are pure; what the kernel says of a
// restart comes from the enrich step (enrich.h), never from a read here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "look/proc_events.h"
#include "run/enrich.h"
#include "decide/restart_tracker.h"
#include "proc/snapshot.h"
#include "proc/wait_status.h"

// Restarts kept per command, newest last: the details show five, and a
// command's room is taken whole at its first restart, so the memory of a
// crash loop stops growing at once rather than over its first minutes.
constexpr std::size_t MaxFactsPerCommand = 8;
// Commands whose facts are kept; the one that restarted longest ago goes first.
constexpr std::size_t MaxFactsCommands = 4096;
// Recent starts kept per command as candidates for the run before a restart.
constexpr std::size_t MaxCandidatesPerCommand = 64;

/* Timing */

// How well a run's length is known: Exact (its end was observed, within a
// look) or AtMost (only a time by which it had gone).
struct RunTiming {
    enum Precision : std::uint8_t { Unknown, Exact, AtMost };
    Precision ran = Unknown;
    double ranSeconds = 0;
    bool downKnown = false;
    double downSeconds = 0; // from the run's end to the next start
};

// Times in seconds on one clock (boot seconds: stat start times divided by
// the clock tick). start: the run's start; endedAt: its observed end, if
// any; goneBy: when it was seen gone; nextStart: the new process's start,
// which an ended run cannot be later than. Negative spans (clock ticks round
// down) become 0.
RunTiming timeRun(double start, std::optional<double> endedAt, double goneBy, double nextStart);

/* The run before a restart */

struct RunCandidate {
    std::int32_t pid = 0;
    std::uint64_t startTicks = 0;
    std::int32_t ppid = 0;
};

// The run a new process replaced, among gone processes of its command: one
// that started no later than it, the same parent preferred, the latest start
// first. nullopt when none fits.
std::optional<RunCandidate> choosePredecessor(std::span<const RunCandidate> candidates,
                                              const ProcEntry& next);

/* Where it runs */

// One fact per label, from the cgroup text and the parent.
struct SourceFacts {
    std::string cgroup;    // the cgroup path, empty when unknown
    std::string unit;      // "nginx.service", "session-3.scope"
    std::string container; // "docker 3f2a1b9c"
    std::string parent;    // the parent's command, unless init or systemd
    // "system" outside every user's slice (only root places a process
    // there), "user-1000" (or "user") inside user.slice, "unknown" when the
    // cgroup could not be read.
    std::string owner;
};
SourceFacts sourceFacts(std::string_view cgroupText, std::int32_t ppid, std::string_view parentCommand);
// The owner of a cgroup text (see SourceFacts::owner).
std::string cgroupOwner(std::string_view cgroupText);

/* One restart */

struct RestartFacts {
    std::string command;
    std::int32_t count = 0;
    double wallSeconds = 0;  // since the Unix epoch
    std::int32_t pid = 0;
    std::uint64_t startTicks = 0;
    std::int32_t ppid = 0;
    std::string parentCommand; // as read, whatever the parent
    SourceFacts source;
    std::string sourceText;    // the composed source, as the table shows it
    std::int32_t previousPid = 0; // 0: the run before is not known
    RunTiming timing;
    Ending ending;
};

// "pid 4242, ran 0.05 s, exit 1": what is known of the new process and the
// run before it; "ran < 0.98 s" when only a bound is known; an unknown
// length or ending is left out. Plain ASCII apart from nothing process-made.
std::string restartFactsText(const RestartFacts& facts);

/* The record of the last restarts, per command */

class FactsBook {
public:
    explicit FactsBook(std::size_t perCommand = MaxFactsPerCommand,
                       std::size_t commands = MaxFactsCommands);
    void add(const RestartFacts& facts);
    // Oldest first; empty when none.
    const std::vector<RestartFacts>* find(std::string_view command) const;
    std::size_t size() const { return byCommand_.size(); }
    void clear();

private:
    struct Entry {
        std::vector<RestartFacts> restarts;
        std::list<std::string>::iterator place;
    };
    std::size_t perCommand_;
    std::size_t commands_;
    std::list<std::string> order_; // least recently restarted first
    std::unordered_map<std::string, Entry> byCommand_;
};

// The details of one command, a few lines for the window: its source, the
// last restart's time and pid, the last few runs with their lengths and
// endings (newest first), and restarts per minute over the last minutes
// from its history (one point per second). Empty when nothing is known.
std::string composeDetails(std::string_view command, const std::vector<RestartFacts>* restarts,
                           std::string_view sourceText, const std::vector<std::int32_t>* history);

// The same facts as one line for the window's strip, whose row already names
// the command: the last restart, the last three runs (newest first),
// restarts per minute (newest first) and the source, parted by "  |  ".
// Empty when nothing is known.
std::string composeDetailsLine(const std::vector<RestartFacts>* restarts, std::string_view sourceText,
                               const std::vector<std::int32_t>* history);

/* Recording */

// Clocks for one tick: monotonic now, the boot clock's offset from it, the
// wall clock, and the stat clock tick.
struct FactsClocks {
    double monotonic = 0;
    double bootMinusMonotonic = 0;
    double wall = 0;
    double ticksPerSecond = 100;
    // The watch was not looking for a while before this tick (the process
    // stopped, a tick missed, a table that could not be read): runs may
    // have come and gone unseen and an end was noticed late, so a restart's
    // facts are bounds: no run before it, its length at most the time since
    // the last run seen started, its ending unknown.
    bool unwatched = false;
};
FactsClocks currentClocks();

class RestartFactsRecorder {
public:
    void clear();
    // The looker's sightings of an interval, before it is counted: the
    // supervised ones among them (restart_rules' supervisedGeneration) may be
    // the runs before the restarts counted next, though they were never
    // counted themselves (the first run of a loop, seen only by the looker).
    void noteSightings(const std::vector<Sighting>& sightings);
    // The facts of every restart in counted, in its order, into out (and
    // the book). contexts: the enrich step's, one per restart; previous and
    // current: the snapshots the interval lies between; exits: the
    // connector's (or the follower's) exits since the last tick; lastExits:
    // the connector's last exit per command, for a run that ended long
    // before (a service back after a pause), or null when there is no
    // connector: then a run still in current but exiting (a zombie not yet
    // reaped) is asked of reads for its status (with the connector its exit
    // was reported before it became one). reads null: nothing is read.
    void record(const std::vector<CountedRestart>& counted, const std::vector<RestartContext>& contexts,
                const Snapshot& previous, const Snapshot& current, const std::vector<ExitRecord>& exits,
                const FactsClocks& clocks, std::vector<RestartFacts>& out, const LastExits* lastExits = nullptr,
                KernelReads* reads = nullptr);
    const FactsBook& book() const { return book_; }

private:
    FactsBook book_;
    // The last new process counted per command, for a run that started and
    // ended between snapshots; bounded with the book.
    std::unordered_map<std::string, RunCandidate> lastCounted_;
    // Candidates sighted in this interval, and the latest one per command
    // sighted before it; bounded with the book.
    std::vector<std::pair<std::string, RunCandidate>> sighted_;
    std::unordered_map<std::string, RunCandidate> lastSighted_;
    void rollSightings();
    static void describe(RestartFacts& facts, const CountedRestart& restart, const RestartContext& context,
                         const FactsClocks& clocks);
};
