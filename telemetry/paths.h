// What keeps an output file from being written, for the caller to word.
// (Its missing parent directories are made by the write policy's walk.)
#pragma once

#include <string>
#include <string_view>
#include <vector>

/* Whether an output file can be written */
struct PathProblem {
    enum Kind { Writable, Directory, NotRegular, NoNewFile, Refused };
    Kind kind = Writable;
    std::string directory;  // NoNewFile: the directory that takes no new file
    int error = 0;          // NoNewFile: the errno of the try
    std::string reason;     // Refused: why the path is never written
};

// For a file written beside path and renamed over it, whose missing parent
// directories are created first (the screenshot): a directory at path is a
// problem; a device or FIFO there is written directly and not looked at;
// otherwise the nearest directory that exists must let this process create
// entries in it (write and search permission, a file system not read-only).
PathProblem newFilePathProblem(const std::string& path);
