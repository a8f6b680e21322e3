#include "telemetry/write_policy.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/file.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <thread>
#include <utility>

#include "proc/proc_file.h"

namespace {

constexpr int MaxLinks = 40;  // as the kernel's own bound on a path's links

std::deque<std::string> components(const std::string& path) {
    std::deque<std::string> parts;
    std::string part;
    for (char c : path) {
        if (c != '/') {
            part += c;
        } else if (!part.empty()) {
            parts.push_back(std::move(part));
            part.clear();
        }
    }
    if (!part.empty() || parts.empty()) parts.push_back(part);
    return parts;
}

// Nobody but this user can add, remove or rename entries in dir. For root,
// a group of 0 writing is root's own; for others, any group may hold
// someone else.
bool ownDirectory(const struct stat& dir) {
    uid_t me = geteuid();
    if (dir.st_uid != me || (dir.st_mode & S_IWOTH)) return false;
    return !(dir.st_mode & S_IWGRP) || (me == 0 && dir.st_gid == 0);
}

bool sticky(const struct stat& dir) { return (dir.st_mode & S_ISVTX) != 0; }

const char* kindOf(const struct stat& entry) {
    if (S_ISLNK(entry.st_mode)) return "a symbolic link";
    if (S_ISFIFO(entry.st_mode)) return "a FIFO";
    if (S_ISSOCK(entry.st_mode)) return "a socket";
    return "a device";
}

// Root: only what no other user could have made or swapped. In a sticky
// directory of root, only root renames or removes root's entries.
std::string rootEntryRule(const struct stat& dir, const struct stat& entry) {
    if (S_ISDIR(entry.st_mode)) return {};
    if (S_ISREG(entry.st_mode)) {
        // Root's file with one link is root's, whoever may rename it later:
        // the open holds it. A second link may be another user's work.
        if (entry.st_uid == 0 && entry.st_nlink == 1) return {};
        if (ownDirectory(dir)) return {};
        return entry.st_uid != 0 ? "a file of another user" : "a file with other hard links";
    }
    if (ownDirectory(dir) || (sticky(dir) && dir.st_uid == 0 && entry.st_uid == 0)) return {};
    return kindOf(entry);
}

// Others: the kernel's protected_symlinks, protected_regular and
// protected_fifos rules, whatever they are set to.
std::string userEntryRule(const struct stat& dir, const struct stat& entry) {
    if (!sticky(dir) || !(dir.st_mode & S_IWOTH)) return {};
    if (entry.st_uid == geteuid() || entry.st_uid == dir.st_uid) return {};
    if (S_ISLNK(entry.st_mode)) return "a symbolic link of another user";
    if (S_ISREG(entry.st_mode)) return "a file of another user";
    if (S_ISFIFO(entry.st_mode)) return "a FIFO of another user";
    return {};
}

bool onProc(int dirFd) {
    struct statfs fs{};
    return fstatfs(dirFd, &fs) == 0 && fs.f_type == PROC_SUPER_MAGIC;
}

std::string readLinkAt(int dirFd, const std::string& name) {
    char target[4096];
    ssize_t n = readlinkat(dirFd, name.c_str(), target, sizeof target);
    return n > 0 ? std::string(target, static_cast<std::size_t>(n)) : std::string();
}

// One step of the walk: the directory it is in and how it is shown.
struct Walk {
    int fd = -1;
    struct stat dir{};
    std::string shown;  // the directory's path as walked, for messages

    bool enter(int next, std::string nextShown) {
        if (next < 0) return false;
        if (fd >= 0) close(fd);
        fd = next;
        shown = std::move(nextShown);
        return fstat(fd, &dir) == 0;
    }
    std::string child(const std::string& name) const {
        return shown == "/" ? "/" + name : shown.empty() ? name : shown + "/" + name;
    }
};

std::string refusal(const std::string& what, const std::string& where) {
    return what + " in " + (where.empty() ? std::string(".") : where) +
           ", a directory another user can write";
}

}  // namespace

OutputPlace::OutputPlace(OutputPlace&& other) noexcept { *this = std::move(other); }

OutputPlace& OutputPlace::operator=(OutputPlace&& other) noexcept {
    if (this == &other) return *this;
    if (dirFd >= 0) close(dirFd);
    dirFd = std::exchange(other.dirFd, -1);
    name = std::move(other.name);
    problem = std::move(other.problem);
    error = other.error;
    exists = other.exists;
    descriptor = other.descriptor;
    entry = other.entry;
    return *this;
}

OutputPlace::~OutputPlace() {
    if (dirFd >= 0) close(dirFd);
}

std::string unsafeEntry(const struct stat& dir, const struct stat& entry) {
    return geteuid() == 0 ? rootEntryRule(dir, entry) : userEntryRule(dir, entry);
}

namespace {

// The entry part in the walk's directory, not followed; a missing directory
// on the way made first when asked. False with errno set when it is not
// there (but the last one may be missing: found is then false).
bool lookAt(Walk& walk, const std::string& part, bool last, bool createParents, struct stat& entry, bool& found) {
    found = fstatat(walk.fd, part.c_str(), &entry, AT_SYMLINK_NOFOLLOW) == 0;
    if (!found && errno == ENOENT && !last && createParents) {
        mkdirat(walk.fd, part.c_str(), 0777);  // another's made meanwhile is looked at by the caller
        found = fstatat(walk.fd, part.c_str(), &entry, AT_SYMLINK_NOFOLLOW) == 0;
    }
    return found || (last && errno == ENOENT);
}

// Puts the link's target in front of what is left to walk, from the root
// when it is absolute. False with errno set.
bool followLink(Walk& walk, const std::string& part, std::deque<std::string>& parts, int& links) {
    if (++links > MaxLinks) {
        errno = ELOOP;
        return false;
    }
    std::string target = readLinkAt(walk.fd, part);
    std::deque<std::string> more = components(target);
    parts.insert(parts.begin(), more.begin(), more.end());
    return target.empty() || target[0] != '/' || walk.enter(open("/", O_PATH | O_DIRECTORY | O_CLOEXEC), "/");
}

}  // namespace

OutputPlace placeOutput(const std::string& path, OutputUse use, bool createParents) {
    OutputPlace place;
    std::deque<std::string> parts = components(path);
    bool absolute = !path.empty() && path[0] == '/';
    Walk walk;
    int links = 0;
    bool walking = walk.enter(open(absolute ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC), absolute ? "/" : "");
    while (walking && !parts.empty()) {
        std::string part = std::move(parts.front());
        parts.pop_front();
        bool last = parts.empty(), found = false;
        struct stat entry{};
        if (!lookAt(walk, part, last, createParents, entry, found)) {
            place.error = errno;
            return place;
        }
        // A file or link that is replaced is not looked into.
        bool replaced = last && use == OutputUse::Replace && (S_ISREG(entry.st_mode) || S_ISLNK(entry.st_mode));
        std::string unsafe = found && !replaced ? unsafeEntry(walk.dir, entry) : std::string();
        if (!unsafe.empty()) {
            place.problem = last ? refusal(unsafe, walk.shown)
                                 : walk.child(part) + " is " + refusal(unsafe, walk.shown);
            return place;
        }
        bool link = found && S_ISLNK(entry.st_mode) && !replaced;
        // A /proc link to an open descriptor names no path to walk.
        bool descriptor = link && last && onProc(walk.fd);
        if (link && !descriptor) {
            walking = followLink(walk, part, parts, links);
        } else if (last) {
            place.exists = found;
            place.entry = entry;
            place.descriptor = descriptor;
            place.name = part;
            place.dirFd = std::exchange(walk.fd, -1);
            return place;
        } else {
            walking = walk.enter(openat(walk.fd, part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC),
                                 walk.child(part));
        }
    }
    place.error = walking ? ENOENT : errno;
    return place;
}

std::string outputPathProblem(const std::string& path, OutputUse use) {
    return placeOutput(path, use, false).problem;
}

namespace {

// What the open found is what the walk saw, or a file made new by it.
std::string openedProblem(const OutputPlace& place, int fd, const struct stat& dir) {
    struct stat opened{};
    if (fstat(fd, &opened) != 0) return std::strerror(errno);
    if (place.descriptor) return {};
    if (place.exists && (opened.st_dev != place.entry.st_dev || opened.st_ino != place.entry.st_ino))
        return "replaced while it was opened";
    std::string unsafe = unsafeEntry(dir, opened);
    return unsafe.empty() ? std::string() : refusal(unsafe, "its directory");
}

}  // namespace

int openOutputForAppend(const std::string& path, mode_t mode, std::string& error) {
    // Twice: another process may make the file between the look and the open.
    for (int attempt = 0; attempt < 2; ++attempt) {
        OutputPlace place = placeOutput(path, OutputUse::Append, true);
        if (!place.problem.empty() || place.dirFd < 0) {
            error = place.problem.empty() ? std::strerror(place.error) : place.problem;
            return -1;
        }
        int flags = O_WRONLY | O_APPEND | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
        if (!place.descriptor) flags |= O_NOFOLLOW;
        if (!place.exists) flags |= O_CREAT | O_EXCL;
        int fd = openat(place.dirFd, place.name.c_str(), flags, mode);
        if (fd < 0 && errno == EEXIST && attempt == 0) continue;
        if (fd < 0) {
            error = std::strerror(errno);
            return -1;
        }
        struct stat dir{};
        fstat(place.dirFd, &dir);
        error = openedProblem(place, fd, dir);
        if (error.empty()) return fd;
        close(fd);
        return -1;
    }
    error = std::strerror(EEXIST);
    return -1;
}

int readerOf(int fd) {
    struct stat info{};
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return -1;
    return reopenOwnFd(fd, O_RDONLY | O_NOCTTY);
}

bool lockWithin(int fd, int milliseconds) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    for (;;) {
        if (flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
        if ((errno != EWOULDBLOCK && errno != EINTR) || std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
}
