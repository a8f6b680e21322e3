// Creating output files where other users may write too (a world-writable
// sticky directory, root's textfile directory shared with an exporter): a
// file made new under a name no other user can guess ahead, never through a
// link or over what is there. Where an output may be written at all is the
// write policy's (write_policy.h). No open here blocks.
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
