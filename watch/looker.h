// The looker: between the one-second snapshots, finds the processes started
// since its last look (by the last pid allocated, from loadavg), so that runs
// far shorter than a second are seen under their own name. It only reads
// /proc; what counts as a restart is decided elsewhere.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "watch/snapshot.h"

/* Records */

// One new task as the looker saw it.
struct Sighting {
    ProcEntry process;        // command, pid, start time, parent, session, flags
    bool thread = false;      // a thread, not a process (exit signal -1)
    double seenAt = 0.0;      // monotonic seconds of the look that saw it
    std::string cgroup;       // the cgroup file's text, read only for supervised candidates
};

/* Looker */

class ProcessLooker {
public:
    explicit ProcessLooker(std::string procRoot = "/proc");
    ~ProcessLooker();
    ProcessLooker(const ProcessLooker&) = delete;
    ProcessLooker& operator=(const ProcessLooker&) = delete;

    // Opens loadavg (and the exec wake-up); false when the looker cannot work
    // here, and then every look finds nothing.
    bool open();
    // Readable when a look is worth taking at once (an exec happened); -1 when none.
    int wakeFd() const;
    // When the next look is due, monotonic seconds.
    double nextLookAt() const;
    // Takes a look at now: appends the tasks started since the last look.
    void look(double now, std::vector<Sighting>& out);
};
