// The kernel's process-event connector, where flapscan may open it (root or
// CAP_NET_ADMIN): an event at each exec and exit, so a new process is named
// from its stat at once and each command's last exit status is kept. Used
// instead of the looker's walk when it opens; where it cannot, nothing else
// changes. The message parser is pure; the socket code only reads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "proc/snapshot.h"
#include "proc/wait_status.h"

struct Sighting;

/* Bounds */

// Commands whose last exit is kept (LastExits); the one that exited longest
// ago is dropped first.
constexpr std::size_t MaxRememberedExits = 4096;
// Processes whose exec'd command is kept to name their exits, at most;
// past it the table starts over.
constexpr std::size_t MaxCommandsKept = 65536;
// How long the check at open waits for its child's exit event. The kernel
// queues the event before the child can be reaped, so on a host it is
// there at once; the wait only bounds a socket that hears nothing.
constexpr double SelfCheckSeconds = 0.05;
// Each event is a datagram of its own: many are taken per call, since at a
// thousand starts a second one call each would be most of the cost
// (looker_bench, connector at 1,000 starts a second).
constexpr unsigned EventsPerRead = 64;
// Bytes per datagram read: an exec or exit message is about 80.
constexpr std::size_t EventMessageRoom = 256;

/* Events */

struct ProcEvent {
    enum Kind { Fork, Exec, Exit, Other };
    Kind kind = Other;
    std::int32_t pid = 0;        // the task (the child, for a fork)
    std::int32_t tgid = 0;       // its process
    std::uint32_t waitStatus = 0; // exits: as wait() reports it
    std::uint64_t timestampNs = 0; // when the kernel made the event, CLOCK_MONOTONIC
};

// Parses what one receive gave: netlink messages, each holding one
// connector message with one process event. Messages that are short, of
// another connector or malformed are skipped; parsing stops at a length
// that runs past the end.
std::vector<ProcEvent> parseProcEvents(const void* data, std::size_t size);


/* Last exits */

struct LastExit {
    std::uint32_t waitStatus = 0;
    std::int32_t pid = 0;
    double at = 0.0;  // monotonic seconds
    double exitedAt = 0.0; // monotonic seconds of the exit itself, from the event
    bool statusKnown = true; // false: the end was seen but not its status (waitStatus is 0)
};

struct ExitRecord {
    std::string command;
    LastExit exit;
};


// The last exit of each command, for at most MaxRememberedExits commands;
// the one that exited longest ago is dropped first.
class LastExits {
public:
    void record(const std::string& command, const LastExit& exit);
    const LastExit* find(std::string_view command) const;
    std::size_t size() const { return byCommand_.size(); }

private:
    std::list<std::string> order_;  // least recent first
    struct Slot {
        LastExit exit;
        std::list<std::string>::iterator place;
    };
    std::unordered_map<std::string, Slot> byCommand_;
};

/* The source */

// True when the subscribed connector socket hears the exit of a child
// forked for the check within a few tens of milliseconds; where it does not
// (a pid namespace other than the first) the walk must stay. Reads and
// drops what waits on socket. When false, why is set to the reason.
bool hearsExits(int socket, std::string& why);


class ProcEventSource {
public:
    explicit ProcEventSource(std::string procRoot = "/proc");
    ~ProcEventSource();
    ProcEventSource(const ProcEventSource&) = delete;
    ProcEventSource& operator=(const ProcEventSource&) = delete;

    // Opens the connector and subscribes; false when it is not permitted
    // (EPERM without the privilege), not there, or deaf here (see
    // hearsExits), with the reason in unusedBecause().
    bool open();
    // Why the last open failed, as a phrase ("the check cannot fork:
    // Operation not permitted"); empty when it did not.
    const std::string& unusedBecause() const { return why_; }
    // True when that reason is the usual one where it happens (a user
    // without the privilege, a pid namespace of a container); false for one
    // worth saying at the start (the check cannot fork under a seccomp
    // filter, no connector in the kernel).
    bool unusedAsUsual() const { return usual_; }
    int fd() const { return socket_; }
    // Reads every waiting event: a sighting for each exec (the new process
    // read at once under the root), and each process exit into exits()
    // (and appended to newExits when given).
    void read(double now, std::vector<Sighting>& out, std::vector<ExitRecord>* newExits = nullptr);
    const LastExits& exits() const { return exits_; }
    std::int64_t lost() const { return lost_; }  // events the kernel dropped (a full buffer)

private:
    void onExec(std::int32_t tgid, double now, std::vector<Sighting>& out);
    void onExit(const ProcEvent& event, double now, std::vector<ExitRecord>* newExits);

    std::string root_;
    int rootFd_ = -1;
    int socket_ = -1;
    // Commands of the processes whose exec was seen, to name their exits.
    std::unordered_map<std::int32_t, std::string> commands_;
    LastExits exits_;
    std::int64_t lost_ = 0;
    std::string why_;
    bool usual_ = false;
};
