// The looker: between the one-second snapshots, finds the processes started
// since its last look (by the last pid allocated, from loadavg), so that runs
// far shorter than a second are seen under their own name. It only reads
// /proc; what counts as a restart is decided elsewhere.
//
// It runs on a thread of its own, so that a slow tick or frame on the main
// thread does not delay it; it is not pinned to a CPU, since every watch
// would pick the same one and a busy CPU would then starve its looks. The thread owns only what it reads;
// its sightings wait in a small queue that the main thread takes at its
// tick (takeSightings), with no wake-up of its own: they are counted there.
//
// When it looks (look/look_schedule.h): an open of the C library (each exec
// of a dynamically linked program) or of a file in the executables'
// directories (look/exec_wake.h) wakes it at once, within a budget of looks
// a second, which names runs down to about a millisecond. Such a wake-up, or
// a pid counter that moved, brings calmAfterSeconds of timed looks every
// 20 ms, which name the forked children of a program just exec'd and every
// other run of 20 ms or more; else the timed looks come every
// calmLookEverySeconds. A child not yet exec'd is looked at again by those
// looks (its exec wakes the thread anyway), not by wake-ups of its own.
// Where no wake-up can be armed the 20 ms grid runs all the time, and the
// follow-ups keep their own times. Where the process-event connector opens (root), its events
// replace the walk, the wake-ups and the timer.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "look/exec_wake.h"
#include "look/look_schedule.h"
#include "look/pid_walk.h"
#include "look/proc_events.h"
#include "proc/snapshot.h"

/* Records */

#include "proc/sighting.h"

// A failed wait of the thread is tried again this much later.
constexpr double PollRetrySeconds = 0.01;

struct LookerSettings {
    std::string procRoot = "/proc";
    double lookEverySeconds = 0.02;
    // Where opens can wake the looker, the timed looks come every
    // calmLookEverySeconds once calmAfterSeconds passed without a sign of a
    // new process (a wake-up, a moved pid counter, a pid still followed),
    // and the executables' directories are listened to meanwhile: a
    // statically linked program's exec opens nothing else, a dynamically
    // linked one its C library. Each wake of the thread costs tens of
    // microseconds whatever it finds, which is most of the looker's idle
    // cost: a real machine starts something about once a second, so a calm
    // rule that needed two seconds without a new pid kept the 50 Hz grid
    // for good. With one start a second the thread wakes 23 times a second
    // with calmAfterSeconds 0.2, 51 with 2 s (looker_bench BM_OnePerSecond),
    // and the whole program costs 0.98-1.09x the bare 1 Hz reader instead
    // of 1.84x (scripts/soak.sh side, ISOLATE=1), every run of 20 ms still
    // named (BM_Catch). calmAfterSeconds is long enough for a program just
    // exec'd to fork its children or detach. calmLookEverySeconds <=
    // lookEverySeconds: never calm.
    double calmLookEverySeconds = 0.1;
    double calmAfterSeconds = 0.2;
    bool wakeOnOpen = true;
    // Opens of these files wake the looker at once: a dynamically linked
    // program opens its C library just after its exec'd name is set. Empty:
    // the C library this program runs with. Their directories are watched
    // for a new file of the same name, so an upgrade keeps the wake-up.
    std::vector<std::string> wakeFiles;
    // Opens in these directories wake it ExecOpenDelaySeconds later: the
    // kernel opens an executable before it gives the task its new name, and
    // a statically linked one opens nothing else. Empty: PATH's and the
    // usual ones. Watched wherever the looks may be calm, and listened to
    // while calm; watchExecDirs listens to them while busy too, which is off
    // by default: every dynamically linked exec then wakes the looker
    // twice, which costs more than it catches (looker_bench).
    std::vector<std::string> execDirs;
    bool watchExecDirs = false;
    // Where the process-event connector opens (root, CAP_NET_ADMIN), take
    // each new process from its exec event instead of walking the pids,
    // and keep each command's last exit status. Where it does not open,
    // the walk runs as without it, silently. Its reads have a budget
    // too (ConnectorReadsPerSecond): past it, events wait in the socket
    // and are read together. On by default: it tells how runs ended, and
    // it wakes per event with no timer, which costs less than the walk
    // idle and at 1,000 starts a second (looker_bench, side by side).
    // Only for the kernel's own table (procRoot "/proc").
    bool useConnector = true;
    double wakeLooksPerSecond = WakeLooksPerSecond;
    // Called on the looker's thread with each batch of sightings before it
    // is queued (the run follower takes its runs while they still run);
    // must be quick and safe on that thread. Empty: none.
    std::function<void(const std::vector<Sighting>&)> onSightings;
};

/* Looker */

struct LookerStats {
    std::int64_t looks = 0;
    std::int64_t wakeLooks = 0;   // looks taken because an open woke the looker
    std::int64_t wakeUps = 0;     // waits of the thread that ended, for whatever reason
    std::int64_t statsRead = 0;
    std::int64_t skipped = 0;     // pids left out by the per-look cap
    std::int64_t dropped = 0;     // sightings lost to a full queue
    std::int64_t eventsLost = 0;  // connector events the kernel dropped
    double threadCpuSeconds = 0;  // CPU time the thread used so far
    int wakeFiles = 0;            // files watched for opens
    int execDirs = 0;             // directories watched for opens
    std::int64_t rearms = 0;      // a wake file's watch moved to its replacement
    std::int64_t pollFailures = 0; // waits of the thread that failed (retried after a pause)
};

class ProcessLooker {
public:
    explicit ProcessLooker(std::string procRoot = "/proc");
    explicit ProcessLooker(LookerSettings settings);
    ~ProcessLooker();  // stops and joins the thread
    ProcessLooker(const ProcessLooker&) = delete;
    ProcessLooker& operator=(const ProcessLooker&) = delete;

    // Opens loadavg (and the exec wake-up) and starts the thread; false when
    // the looker cannot work here, and then nothing is ever sighted. The
    // wake-up is optional: without it only the timed looks are taken.
    bool open();
    // Appends the tasks the thread found since the last call.
    void takeSightings(std::vector<Sighting>& out);
    LookerStats stats() const;
    // True when the connector opened and replaces the walk.
    bool usingConnector() const { return events_ != nullptr; }
    // Why the connector was tried and not used (see ProcEventSource); empty
    // when it is used or was not tried (a fixture table, settings).
    const std::string& connectorUnusedBecause() const { return connectorWhy_; }
    // True when that reason is not the usual one of its setting (no
    // privilege, a container): worth a line at the start.
    bool connectorUnexpectedlyUnused() const { return connectorUnexpected_; }
    // The last exit status of each command, as of the last takeSightings;
    // only the connector tells them (empty without it).
    const LastExits& lastExits() const { return lastExits_; }
    // The exits handed over since the last call, oldest first (only the
    // connector tells them); out is replaced.
    void takeRecentExits(std::vector<ExitRecord>& out);

private:
    void openWake();
    ScheduleSettings scheduleSettings() const;
    void run();
    void share(std::vector<Sighting>& batch, std::vector<ExitRecord>& exits);
    void takeExits(std::vector<ExitRecord>& exits);

    LookerSettings settings_;
    // The thread's while it runs.
    PidWalk walk_;
    ExecWake wake_;
    bool wakeArmed_ = false;  // the C library's opens wake the looker
    std::int64_t wakeLooks_ = 0;
    std::int64_t wakeUps_ = 0;
    std::unique_ptr<ProcEventSource> events_;  // the connector, when it opened
    std::string connectorWhy_;
    bool connectorUnexpected_ = false;
    // The main thread's.
    LastExits lastExits_;
    std::vector<ExitRecord> recentExits_;      // since takeRecentExits
    // Shared with the thread.
    int stopFd_ = -1;   // eventfd: the thread should end
    std::thread thread_;
    mutable std::mutex mutex_;
    std::vector<Sighting> queue_;         // guarded by mutex_
    std::vector<ExitRecord> exitQueue_;   // guarded by mutex_
    LookerStats threadStats_;             // guarded by mutex_: the thread's counters
    std::atomic<std::int64_t> dropped_{0};
    std::atomic<std::int64_t> pollFailures_{0};
};
