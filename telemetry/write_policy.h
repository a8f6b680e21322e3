// Where an output file (events, CSV log, metrics, screenshot) may be written.
// The path is walked one directory descriptor at a time, so what is checked
// is what is opened. As root, nothing another user could have placed or
// swapped is followed or opened, whatever the kernel's fs.protected_*
// settings: in a directory another user can write (sticky or not) a link, a
// FIFO, a device or socket, another user's file or a file with other hard
// links is refused. Other users get the kernel's own sticky-directory rules.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string>

/* The place of an output file */
// Append opens the file at the path, following a link there that is safe;
// Replace renames a new file over it: a file or link there is replaced,
// never opened or followed, so only what else is there is looked at.
enum class OutputUse { Append, Replace };

struct OutputPlace {
    int dirFd = -1;         // the directory that holds the file (O_PATH), or -1
    std::string name;       // the file's entry in it
    std::string problem;    // why the path must not be written; empty when it may
    int error = 0;          // errno when the walk could not go on (no problem)
    bool exists = false;    // name was there; entry holds what it was
    bool descriptor = false;  // a /proc link to an open descriptor: opened as it leads
    struct stat entry{};

    OutputPlace() = default;
    OutputPlace(OutputPlace&& other) noexcept;
    OutputPlace& operator=(OutputPlace&& other) noexcept;
    OutputPlace(const OutputPlace&) = delete;
    OutputPlace& operator=(const OutputPlace&) = delete;
    ~OutputPlace();
};

// Walks path, creating missing directories when createParents (as this
// user, with 0777 less the umask). Links this user may follow are followed,
// for Append the last one too, so the place is where the file really is.
OutputPlace placeOutput(const std::string& path, OutputUse use, bool createParents);

// Empty when path may be written; otherwise why not. Missing directories
// are no problem: they would be made by this process.
std::string outputPathProblem(const std::string& path, OutputUse use);

// The rules on one entry: dir is the directory holding it. Empty when it
// may be followed or written, else what it is ("a symbolic link", ...).
std::string unsafeEntry(const struct stat& dir, const struct stat& entry);

/* Opening */
// Opens path for appending, without blocking (a FIFO without a reader
// fails) and never as a controlling terminal, creating the file (mode less
// the umask) and its parents when missing. -1 with error set to the reason:
// the policy's, or strerror of the failed call.
int openOutputForAppend(const std::string& path, mode_t mode, std::string& error);

// The regular file open as fd, opened again for reading (to see how it
// ends, what its first line is), through the descriptor and not the path,
// which may lead elsewhere by now; -1 when it is no regular file.
int readerOf(int fd);

/* Sharing a file with other runs */
// flock(LOCK_EX) that waits at most milliseconds: runs sharing a file hold
// it for one write, while anyone who may read the file can hold it for
// good. True when taken.
bool lockWithin(int fd, int milliseconds);
