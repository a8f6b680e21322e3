// The looker: between the one-second snapshots, finds the processes started
// since its last look (by the last pid allocated, from loadavg), so that runs
// far shorter than a second are seen under their own name. It only reads
// /proc; what counts as a restart is decided elsewhere.
//
// By default the looking runs on a thread of its own, pinned to one CPU, so
// that neither a slow tick or frame on the main thread nor the kernel's
// habit of waking a reader on the exec'ing task's CPU delays it; the thread
// owns only what it reads and hands sightings over through a small queue
// whose wakeFd the event loop watches. Without the thread (ownThread false)
// the caller looks at nextLookAt and when wakeFd (the exec wake-up) is
// readable.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "watch/pid_walk.h"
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
};

struct LookerSettings {
    std::string procRoot = "/proc";
    double lookEverySeconds = 0.02;
    // Opens in these directories wake the looker at once: an exec of a
    // dynamically linked program opens its loader and C library. Empty: the
    // directories of the C library, the loader and the executables (PATH).
    std::vector<std::string> wakeDirs;
    bool wakeOnOpen = true;
    bool ownThread = true;
    bool pinReader = true;    // the thread runs on one CPU it picks, not where the kernel wakes it
};

// Bounds what waits for the event loop; beyond it new sightings are dropped.
constexpr std::size_t MaxQueuedSightings = 8192;
// Wake-ups closer than this to the previous look wait for it to pass, so a
// burst of opens costs one look, not one per open.
constexpr double MinWakeGapSeconds = 0.0002;

/* Pure parts */

// The directories to watch for opens: the dirs of the loaded objects given
// (their real paths), then the PATH entries, then the usual executable dirs;
// existing directories only, each once, at most 16.
std::vector<std::string> wakeDirectories(const std::vector<std::string>& loadedObjects,
                                         const std::string& path);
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
    int readerCpu = -1;
    int wakeDirs = 0;             // directories watched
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

private:
    void openWake();
    void run();
    void publish(std::vector<Sighting>& batch);

    LookerSettings settings_;
    PidWalk walk_;
    int inotifyFd_ = -1;
    int wakeDirCount_ = 0;
    double nextLookAt_ = 0.0;  // without the thread
    std::int64_t wakeLooks_ = 0;
    // Shared with the thread.
    int readyFd_ = -1;  // eventfd: sightings wait
    int stopFd_ = -1;   // eventfd: the thread should end
    std::thread thread_;
    mutable std::mutex mutex_;
    std::vector<Sighting> queue_;         // guarded by mutex_
    WalkStats threadWalk_;                // guarded by mutex_
    std::int64_t threadWakeLooks_ = 0;    // guarded by mutex_
    std::atomic<bool> waiting_{false};
    std::atomic<std::int64_t> dropped_{0};
    std::atomic<int> readerCpu_{-1};
};
