// Restart rules beyond the comparison of consecutive snapshots: which new
// process generations of a command count as restarts, across a pause and
// between snapshots. Pure functions of observations (snapshot entries and
// the looker's sightings alike) and of a bounded memory of gone commands.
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

#include "watch/snapshot.h"

// A command whose processes all went is remembered this long (five minutes,
// and a few seconds for the ticks that noticed each end).
constexpr double RememberSeconds = 305.0;
// At most this many gone commands are remembered; the oldest goes first.
constexpr std::size_t MaxRememberedCommands = 4096;

// Task flag (stat field 9) of a process that is exiting.
constexpr std::uint32_t TaskExiting = 0x00000004;

/* Records */

// One new process generation of a command within a snapshot interval.
struct Generation {
    ProcEntry process;
    bool thread = false;  // a thread of some process, not a process
    bool alive = false;   // still in the snapshot that ends the interval
    double seenAt = 0.0;  // monotonic seconds of the first observation
    std::string cgroup;   // from the looker, when it read one
};

// The last process of a command that went; what a successor is matched to.
struct GoneProcess {
    std::int32_t pid = 0;
    std::int32_t ppid = 0; // 0: not known
    double goneAt = 0.0;   // monotonic seconds of the observation that found it gone
};

/* Rules */

// A generation that may be counted beyond the comparison: a session leader
// (service managers and container runtimes start services in a session of
// their own) or a child of init, that is a process under its own name: not a
// thread, not a kernel thread, not a child between fork and exec.
bool supervisedGeneration(const ProcEntry& process, bool thread);

// A process under its own name: a generation at all (threads and children
// not yet exec'd are not).
bool ownGeneration(const ProcEntry& process, bool thread);

// Parents match when they are equal or when either is not known.
bool sameParent(std::int32_t a, std::int32_t b);

// Restarts among the generations of one command, in the order given (start
// order): each generation takes the first predecessor with the same parent
// from the pool (the command's gone processes); a supervised one that found
// one is a restart. A generation not alive at the end joins the pool for the
// next. Returns the positions of the restarts.
std::vector<std::size_t> chainRestarts(std::vector<GoneProcess> pool,
                                       std::span<const Generation> generations);

/* Memory of gone commands */

// Commands whose processes all went, with the last of them; bounded, oldest
// forgotten first.
class GoneCommands {
public:
    explicit GoneCommands(std::size_t capacity = MaxRememberedCommands,
                          double keepSeconds = RememberSeconds);

    // Remembers (or renews) command as gone with last.
    void remember(std::string_view command, const GoneProcess& last);
    // Forgets command and returns what was remembered, when it went at most
    // keepSeconds before now.
    std::optional<GoneProcess> take(std::string_view command, double now);
    void forget(std::string_view command);
    std::size_t size() const { return byName_.size(); }
    void clear();

private:
    struct Entry {
        std::string command;
        GoneProcess last;
    };
    std::size_t capacity_;
    double keepSeconds_;
    std::list<Entry> order_; // oldest first
    std::unordered_map<std::string_view, std::list<Entry>::iterator> byName_;
};
