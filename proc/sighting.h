// A sighting: one new task as a looker saw it between snapshots, the record
// the looker, the process-event connector and the restart rules share. Only
// the record: whoever fills or reads one needs none of the looker's thread.
#pragma once

#include <cstddef>
#include <string>

#include "proc/snapshot.h"

// Sightings that wait for the main thread at most; beyond it new ones are
// dropped (and exits, which are fewer, likewise).
constexpr std::size_t MaxQueuedSightings = 8192;

// Kernel threads are never sighted. A sighting whose flags still hold
// TaskForkNoExec never exec'd while it was followed (it died first, or did
// not exec within PreExecWatchSeconds): its command is its parent's.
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
