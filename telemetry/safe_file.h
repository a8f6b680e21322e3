// Creating and opening output files where other users may write too (a
// world-writable sticky directory, root's textfile directory shared with an
// exporter): a file is only ever written when this process made it new, or
// when it passes the kernel's own rules for sticky directories. No open here
// blocks: a FIFO without a reader fails at once.
#pragma once

#include <sys/types.h>

#include <string>

// A file made new beside path (".NAME.<random>"), opened for writing: a
// regular file of this user, created with O_EXCL|O_NOFOLLOW, mode set.
struct NewFile {
    int fd = -1;
    std::string path;  // its name now; empty when none was made
};

// Makes the file, or returns fd -1 with errno set.
NewFile createBeside(const std::string& path, mode_t mode);
// The same beside path taken relative to the directory open as dirFd.
NewFile createBesideAt(int dirFd, const std::string& path, mode_t mode);

// mode less the process's umask: what O_CREAT would have given.
mode_t umaskedMode(mode_t mode);

// Paths naming a descriptor or a kernel object (/dev/stdout, /proc/self/fd/1,
// /dev/null): never created, replaced or removed.
bool underDeviceTree(const std::string& path);

// The directory part of path ("." or "/" when it has none).
std::string directoryOf(const std::string& path);

// Empty when path may be followed or opened by this user; otherwise why not,
// by the kernel's protected_symlinks and protected_regular rules applied
// whatever they are set to: in a sticky world-writable directory, a symlink
// is followed and an existing regular file opened for writing only when it
// belongs to this user or to the directory's owner.
std::string stickyDirectoryProblem(const std::string& path);

// The same rule for a file already open as fd under path: false when it is
// a regular file of another user (not the directory's owner) in a sticky
// world-writable directory, as a swap after the check would leave it.
bool openedSafely(int fd, const std::string& path);
