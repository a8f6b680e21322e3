// Whether the process table shows every process. /proc mounted with hidepid
// shows an unprivileged user only their own processes (or lists the others
// without letting them be read), and a /proc that is not mounted shows none:
// the watch would then count a part of the restarts without saying so.
#pragma once

#include <string>

enum class ProcVisibility {
    Full,     // pid 1 can be read, so the others can be too
    OwnOnly,  // processes are listed, but pid 1 is hidden or unreadable
    NoProcesses,  // no process at all
};

// Looks at procRoot (/proc, or a fixture tree): its numeric entries and
// whether procRoot/1/stat can be opened. Pid 1 exists in every pid namespace
// and belongs to root, so it is what hidepid hides first.
ProcVisibility procVisibility(const std::string& procRoot);
// The one line said at start ("flapscan: ..." with its newline), or "" for Full.
std::string procVisibilityNotice(ProcVisibility visibility, const std::string& procRoot);

/* What the looker between the snapshots can use */

// The looker names short runs between the snapshots from the last pid in
// loadavg, and is woken at each program start through inotify. Without
// them the watch goes on with what remains, and says once what that costs.
struct LookerLimits {
    bool lastPidReadable = true;  // procRoot/loadavg gives the last pid
    bool subsetPid = false;       // procRoot is mounted subset=pid (no loadavg there)
    bool inotify = true;          // this user can still make an inotify instance
};

// loadavg under procRoot, the mount options of procRoot in
// procRoot/self/mountinfo, and one inotify instance made and closed.
LookerLimits lookerLimits(const std::string& procRoot);
// One line per limit ("flapscan: ..." with its newline), or "" when none.
std::string lookerLimitsNotice(const LookerLimits& limits, const std::string& procRoot);
