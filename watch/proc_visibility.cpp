/*
 * Probes a proc directory to tell how much of the process table this user can see, and words a
 * notice for the two limited outcomes; full visibility gives an empty string.
 */
#include "watch/proc_visibility.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

namespace {

// A leading digit is taken as a pid directory, so one match ends the scan; a directory that cannot
// be opened counts as listing none.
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
    bool ok = read(fd, &byte, 1) == 1;
    close(fd);
    return ok;
}

}  // namespace

ProcVisibility procVisibility(const std::string& procRoot) {
    if (!anyProcessListed(procRoot)) return ProcVisibility::NoProcesses;
    // Pid 1 is the probe because init normally belongs to root, so hidepid keeps its stat from
    // other users.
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
