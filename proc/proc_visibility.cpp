/*
 * Finds out at run time what the process table and the kernel let this user see, and turns the
 * findings into notices. One pair of functions judges whether other users' processes are visible,
 * the other what can be used between snapshots. In each pair the first function probes and the
 * second only words the result, so the texts can be had without touching the system. The probes
 * close what they open before they return.
 */
#include "proc/proc_visibility.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "proc/snapshot.h"


namespace {

bool anyProcessListed(const std::string& procRoot) {
    DIR* dir = opendir(procRoot.c_str());
    if (!dir) return false;
    bool found = false;
    while (dirent* entry = readdir(dir)) {
        if (entry->d_name[0] >= '0' && entry->d_name[0] <= '9') {
            found = true;
            break;
        }
    }
    closedir(dir);
    return found;
}

bool readable(const std::string& path) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char byte;
    // A byte must really arrive: a file that opens but fails to read, or is empty, counts as
    // unreadable.
    bool ok = read(fd, &byte, 1) == 1;
    close(fd);
    return ok;
}

}  // namespace

ProcVisibility procVisibility(const std::string& procRoot) {
    // Asked first, because in an empty or unmounted root 1/stat is missing too and would pass for
    // hidden processes.
    if (!anyProcessListed(procRoot)) return ProcVisibility::NoProcesses;
    return readable(procRoot + "/1/stat") ? ProcVisibility::Full : ProcVisibility::OwnOnly;
}

std::string procVisibilityNotice(ProcVisibility visibility, const std::string& procRoot) {
    switch (visibility) {
    case ProcVisibility::OwnOnly:
        return "flapscan: " + procRoot +
               " shows only this user's processes (hidepid); restarts of other users' "
               "processes are not seen\n";
    case ProcVisibility::NoProcesses:
        return "flapscan: " + procRoot + " shows no processes; no restarts can be seen\n";
    case ProcVisibility::Full: break;
    }
    return "";
}

namespace {

std::string firstBytes(const std::string& path, std::size_t max) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    std::string text(max, '\0');
    ssize_t n = read(fd, text.data(), max);
    close(fd);
    // A failed read gives -1, which must not reach resize as a huge size; it leaves an empty text
    // instead.
    text.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return text;
}

// True when the mount at mountPoint in mountinfo has "subset=pid" among its
// super options (the fields after the " - " separator).
bool mountedSubsetPid(const std::string& mountinfo, const std::string& mountPoint) {
    std::istringstream lines(mountinfo);
    std::string line;
    bool subset = false;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string id, parent, device, root, point;
        // The mount point is the fifth field: in "25 30 0:23 / /proc rw - proc proc rw,subset=pid"
        // point becomes "/proc", and the search from the dash finds the option.
        fields >> id >> parent >> device >> root >> point;
        if (point != mountPoint) continue;
        std::size_t dash = line.find(" - ");
        // The last mount on a point is the one seen there.
        subset = dash != std::string::npos && line.find("subset=pid", dash) != std::string::npos;
    }
    return subset;
}

}  // namespace

LookerLimits lookerLimits(const std::string& procRoot) {
    LookerLimits limits;
    // The last pid is the fifth field, so "0.10 0.05 0.01 1/234 5678" gives 5678; a text that is
    // empty or stops earlier gives none.
    limits.lastPidReadable = parseLastPid(firstBytes(procRoot + "/loadavg", 128)).has_value();
    std::ifstream mountinfo(procRoot + "/self/mountinfo");
    std::stringstream text;
    // When mountinfo cannot be opened nothing is inserted, the text stays empty and subsetPid
    // comes out false.
    text << mountinfo.rdbuf();
    limits.subsetPid = mountedSubsetPid(text.str(), procRoot);
    int fd = inotify_init1(IN_CLOEXEC);
    limits.inotify = fd >= 0;
    // Closed at once, so that the probe does not itself hold one of the user's limited instances.
    if (fd >= 0) close(fd);
    return limits;
}

std::string lookerLimitsNotice(const LookerLimits& limits, const std::string& procRoot) {
    std::string notice;
    if (!limits.lastPidReadable) {
        std::string why = limits.subsetPid ? procRoot + " is mounted subset=pid, so " + procRoot +
                                                 "/loadavg is missing"
                                           : procRoot + "/loadavg cannot be read";
        notice += "flapscan: " + why +
                  "; processes are seen only at the snapshots, so most restarts of runs "
                  "shorter than a second are missed\n";
    }
    // Said only while the last pid is readable; otherwise the notice above already tells of the
    // larger loss, that processes are seen only at the snapshots.
    if (!limits.inotify && limits.lastPidReadable)
        notice += "flapscan: no inotify instance is left for this user (fs.inotify.max_user_instances); "
                  "program starts do not wake the watch, so runs shorter than about 50 ms may be "
                  "missed\n";
    return notice;
}
