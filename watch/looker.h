// The looker: between the one-second snapshots, finds the processes started
// since its last look (by the last pid allocated, from loadavg), so that runs
// far shorter than a second are seen under their own name. It only reads
// /proc; what counts as a restart is decided elsewhere.
//
// A look every 20 ms on a fixed grid names every run of 20 ms or more; an
// open of the C library (each exec of a dynamically linked program) wakes
// the looker at once, within a budget of looks a second, which names runs
// down to about a millisecond. By default the looking runs on a thread of
// its own, pinned to one CPU, so that neither a slow tick or frame on the
// main thread nor the kernel's habit of waking a reader on the exec'ing
// task's CPU delays it; the thread owns only what it reads and hands
// sightings over through a small queue whose wakeFd the event loop
// watches. Without the thread (ownThread false) the caller looks at
// nextLookAt and when wakeFd (the exec wake-up) is readable.
//
// Event loop use: wait until wakeFd() is readable or nextLookAt() has
// passed, then look(now, out); both are cheap when nothing waits.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "watch/pid_walk.h"
#include "watch/proc_events.h"
#include "watch/snapshot.h"

/* Records */

// One new task as the looker saw it. Kernel threads are never sighted. A
// sighting whose flags still hold TaskForkNoExec never exec'd while it was
// followed (it died first, or did not exec within PreExecWatchSeconds): its
// command is its parent's.
struct Sighting {
    ProcEntry process;        // command, pid, start time, parent, session, flags
    bool thread = false;      // a thread, not a process (exit signal -1)
    double seenAt = 0.0;      // monotonic seconds of the look that saw it
    std::string cgroup;       // the cgroup file's text, read only for supervised candidates
    // False for a child seen only between fork and exec that went before
    // the exec window passed (killed before its exec, or a short fork).
    bool pastExecWindow = true;
    std::string cmdline;      // the command line of an interpreter's run, when it was read
};

// Bounds what waits for the event loop; beyond it new sightings are dropped.
constexpr std::size_t MaxQueuedSightings = 8192;
// Looks that opens may bring: at most WakeLooksPerSecond on average, in
// bursts of up to WakeBurst. At a thousand execs a second a look per exec
// costs several times the timed looks (the benchmark); a crash loop's
// execs, a few a second to a few dozen, are each looked at at once.
constexpr double WakeLooksPerSecond = 100.0;
constexpr double WakeBurst = 30.0;
// The connector's reads a second at most: each read costs a wake-up, and
// every exec and exit of a process of the system is an event (two a start).
// The same budget as the walk's wake looks: a crash loop's few events a
// second are each read at once, and a machine busy with starts costs the
// connector no more than it costs the walk (looker_bench, side by side).
constexpr double ConnectorReadsPerSecond = 100.0;
// Wake-ups this close together share one look (one exec opens several files).
constexpr double MinWakeGapSeconds = 0.0002;
// From an executable's open to its new name: a few hundred microseconds.
constexpr double ExecOpenDelaySeconds = 0.0005;
// The thread wakes the event loop at most this often; sightings wait in
// the queue meanwhile (the counting needs them by the next snapshot, not
// at once).
constexpr double HandOverSeconds = 0.05;
// A failed wait of the thread is tried again this much later.
constexpr double PollRetrySeconds = 0.01;

struct LookerSettings {
    std::string procRoot = "/proc";
    double lookEverySeconds = 0.02;
    // On a calm machine (no pid allocated and no wake-up for calmAfterSeconds)
    // the timed looks slow to calmLookEverySeconds, and the executables'
    // directories are watched meanwhile: a statically linked program's exec
    // opens nothing else, a dynamically linked one its C library. A wake-up
    // or a moved pid counter brings back the fast looks at once. Each wake of
    // the thread costs tens of microseconds whatever it finds, which is most
    // of the looker's idle cost. calmLookEverySeconds <= lookEverySeconds:
    // never calm.
    double calmLookEverySeconds = 0.1;
    double calmAfterSeconds = 2.0;
    bool wakeOnOpen = true;
    // Opens of these files wake the looker at once: a dynamically linked
    // program opens its C library just after its exec'd name is set. Empty:
    // the C library this program runs with. Their directories are watched
    // for a new file of the same name, so an upgrade keeps the wake-up.
    std::vector<std::string> wakeFiles;
    // Opens in these directories wake it ExecOpenDelaySeconds later: the
    // kernel opens an executable before it gives the task its new name, and
    // a statically linked one opens nothing else. Empty: PATH's and the
    // usual ones. Off by default: every dynamically linked exec then wakes
    // the looker twice, which costs more than it catches (the benchmark).
    std::vector<std::string> execDirs;
    bool watchExecDirs = false;
    bool ownThread = true;
    bool pinReader = true;    // the thread runs on one CPU it picks, not where the kernel wakes it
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

/* Pure parts */

// The directories whose executables' opens are watched: the PATH entries,
// then the usual executable dirs; real paths of existing directories only,
// each once, at most 16.
std::vector<std::string> execDirectories(const std::string& path);
// The real paths of the C library among the loaded objects' paths given.
std::vector<std::string> libraryFiles(const std::vector<std::string>& loadedObjects);
struct WakeBudget {
    double rate = WakeLooksPerSecond;
    double burst = WakeBurst;
    double tokens = WakeBurst;
    double updatedAt = 0.0;
};
// When a look an open asks for at `at` may be taken: at once while the
// budget lasts, else when it has refilled one look's worth.
double wakeAllowedAt(const WakeBudget& budget, double at);
// Takes one look's worth from the budget at now.
void spendWake(WakeBudget& budget, double now);
// The timed look after the one due at `due`, taken at now: one period on,
// or one period from now when that is already past (no catching up).
double nextRegularAfter(double due, double every, double now);
// The period of the timed looks at now, the machine last active (a pid
// allocated, an open that woke the looker) at lastActiveAt.
double lookPeriod(const LookerSettings& settings, double now, double lastActiveAt);
// The CPU the reader keeps to: the highest allowed one that is not avoid
// (where the main thread ran), the only one when there is one; -1 when none.
int chooseReaderCpu(const std::vector<int>& allowed, int avoid);

/* Looker */

struct LookerStats {
    std::int64_t looks = 0;
    std::int64_t wakeLooks = 0;   // looks taken because an open woke the looker
    std::int64_t statsRead = 0;
    std::int64_t skipped = 0;     // pids left out by the per-look cap
    std::int64_t dropped = 0;     // sightings lost to a full queue
    std::int64_t eventsLost = 0;  // connector events the kernel dropped
    int readerCpu = -1;
    double threadCpuSeconds = 0;  // CPU time the thread used so far
    int wakeFiles = 0;            // files watched for opens
    int execDirs = 0;             // directories watched for opens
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
    // the looker cannot work here, and then every look finds nothing. The
    // wake-up is optional: without it only the timed looks are taken.
    bool open();
    // Readable when a look is worth taking at once (sightings wait, or an
    // exec happened); -1 when none.
    int wakeFd() const;
    // When the next look is due, monotonic seconds. With the thread: now
    // when sightings wait, else a second ahead (wakeFd tells when).
    double nextLookAt() const;
    // Takes a look at now: appends the tasks started since the last look
    // (with the thread: those it found since the last call).
    void look(double now, std::vector<Sighting>& out);
    LookerStats stats() const;
    // True when the connector opened and replaces the walk.
    bool usingConnector() const { return events_ != nullptr; }
    // The last exit status of each command, as of the last look; only the
    // connector tells them (empty without it).
    const LastExits& lastExits() const { return lastExits_; }
    // The exits handed over by the looks since the last call, oldest first
    // (only the connector tells them); out is replaced.
    void takeRecentExits(std::vector<ExitRecord>& out);

private:
    struct Wake {
        double at;        // when the look it asks for is due; +infinity: none
        bool soon;        // an open asked for a look
    };
    void openWake();
    void armFiles();
    void watchExecDirs(bool on);
    Wake readWake(double now);
    void run();
    bool publish(std::vector<Sighting>& batch, std::vector<ExitRecord>& exits);
    void takeExits(std::vector<ExitRecord>& exits);

    LookerSettings settings_;
    PidWalk walk_;
    // Watches: which descriptor is what.
    int inotifyFd_ = -1;
    std::vector<int> fileWatches_;
    std::vector<int> execWatches_;
    std::vector<int> libDirWatches_;
    int fileCount_ = 0;
    int execDirCount_ = 0;
    double nextLookAt_ = 0.0;  // without the thread
    WakeBudget budget_;        // without the thread
    std::int64_t wakeLooks_ = 0;
    std::unique_ptr<ProcEventSource> events_;  // the connector, when it opened
    LastExits lastExits_;                      // the event loop's
    std::vector<ExitRecord> recentExits_;      // the event loop's, since takeRecentExits
    // Shared with the thread.
    int readyFd_ = -1;  // eventfd: sightings wait
    int stopFd_ = -1;   // eventfd: the thread should end
    std::thread thread_;
    mutable std::mutex mutex_;
    std::vector<Sighting> queue_;         // guarded by mutex_
    std::vector<ExitRecord> exitQueue_;   // guarded by mutex_
    WalkStats threadWalk_;                // guarded by mutex_
    std::int64_t threadWakeLooks_ = 0;    // guarded by mutex_
    std::int64_t threadEventsLost_ = 0;   // guarded by mutex_
    std::atomic<bool> queued_{false};     // queue_ holds sightings
    std::atomic<double> handOverAt_{0.0}; // when the thread wakes the loop for them
    std::atomic<std::int64_t> dropped_{0};
    std::atomic<std::int64_t> pollFailures_{0};
    std::atomic<int> readerCpu_{-1};
};
