// The run follower: follows the few runs that may count as restarts (a
// supervised generation the looker sighted, the new process of each counted
// restart) to their end, so that a watch without the process-event
// connector times them to within a wake-up instead of bounding them by the
// next snapshot. Each run is a pidfd (pidfd_open needs no privilege) in one
// epoll set that one thread of its own waits on with no timeout: nothing to
// do on a calm machine, one wake-up per followed end. At the end it takes
// the time at once and the zombie's wait status where the kernel shows it;
// otherwise the ending stays unknown.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "look/proc_events.h"

struct Sighting;

// Runs followed at once; past it the one followed longest is dropped (its
// length is then bounded as without the follower).
constexpr std::size_t MaxFollowedRuns = 256;

/* Records */

struct FollowerStats {
    bool on = false;            // open: pidfds and the thread work here
    int openError = 0;          // errno of what failed at open, when not on
    std::int64_t followed = 0;  // runs taken to follow
    std::int64_t ended = 0;     // ends seen
    std::int64_t statusRead = 0; // ends whose wait status the kernel showed
    std::int64_t dropped = 0;   // followed runs dropped for the bound
    std::int64_t refused = 0;   // runs gone, ended or not openable (EMFILE) when offered
    double threadCpuSeconds = 0; // CPU time its thread used so far
};

// One line for --verbose: whether runs are followed, or why not.
std::string followerStateLine(const FollowerStats& stats);
// Its counters, for --verbose once a minute.
std::string followerStatsLine(const FollowerStats& stats);

/* Follower */

// Every member may be called from any thread; the follower's own thread
// only waits, takes the ends and reads the zombies' stat files.
class RunFollower {
public:
    explicit RunFollower(std::string procRoot = "/proc", std::size_t capacity = MaxFollowedRuns);
    ~RunFollower();  // closes
    RunFollower(const RunFollower&) = delete;
    RunFollower& operator=(const RunFollower&) = delete;

    // Starts following: false, silently, where pidfds, epoll or the thread
    // are not available (stats() says why); then follow does nothing.
    // procRoot must be the process table of this pid namespace.
    bool open();
    // Ends the thread and forgets every run and every end not taken.
    void close();
    bool isOpen() const;
    // Follows the process pid while it is still the one started at
    // startTicks (stat clock ticks) and still running; true when it is (or
    // already was) followed. A pid taken again, a start time that does not
    // match, or a run already ended (its end time would be a guess) is not
    // followed.
    bool follow(const std::string& command, std::int32_t pid, std::uint64_t startTicks);
    // follow for the sightings that may be the run before a counted
    // restart (restart_rules' supervisedGeneration); the looker's thread
    // calls it with each batch.
    void offer(const std::vector<Sighting>& sightings);
    // The ends since the last call, oldest first, as exit records (exitedAt:
    // monotonic seconds; statusKnown false where the kernel showed no
    // status); out is replaced.
    void takeEnds(std::vector<ExitRecord>& out);
    // From the thread that opened it (the thread's CPU time is read then).
    FollowerStats stats() const;
    std::size_t followedNow() const;

private:
    struct Run {
        int fd = -1;
        std::string command;
        std::int32_t pid = 0;
        std::uint64_t startTicks = 0;
    };
    void run();
    void ended(int rootFd, std::uint64_t serial, double at);
    void forget(std::map<std::uint64_t, Run>::iterator it);  // mutex_ held

    std::string root_;
    std::size_t capacity_;
    mutable std::mutex mutex_;
    int rootFd_ = -1;   // guarded by mutex_
    int epollFd_ = -1;  // guarded by mutex_ (the thread keeps its own copy)
    int stopFd_ = -1;   // eventfd: the thread should end
    std::thread thread_;
    std::uint64_t nextSerial_ = 1;       // guarded by mutex_
    std::map<std::uint64_t, Run> runs_;  // guarded by mutex_; by serial, so oldest first
    std::vector<ExitRecord> ends_;       // guarded by mutex_
    FollowerStats stats_;                // guarded by mutex_
};
