// Creating the missing parent directories of an output file before it is
// opened (the CSV log and the screenshot follow the same rule), and what
// keeps an output file from being written, for the caller to word.
#pragma once

#include <string>
#include <string_view>
#include <vector>

/* Parent directories */
// The directories to create for path, outermost first: every prefix of the
// directory part that ends before a '/' or at the end of that part, except
// the empty prefix and ".". A path without '/', or whose only '/' is its first
// character, needs none.
std::vector<std::string> parentDirectoryPrefixes(std::string_view path);

// Creates them in order. Failures (an existing directory included) are
// ignored: a directory that is really missing shows up when the file is opened.
void createParentDirectories(std::string_view path);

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
