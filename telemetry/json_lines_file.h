// A JSON Lines file that records are appended to: one write per line on an
// O_APPEND descriptor under an flock waited for briefly, so runs sharing the
// file never mix inside a line; a line after a file or a write that ended inside a line
// starts on a line of its own. Errors as for the CSV log: the first one of
// a run is reported once, the line is lost, the next one is tried.
#pragma once

#include <string>

class JsonLinesFile {
public:
    JsonLinesFile() = default;
    JsonLinesFile(const JsonLinesFile&) = delete;
    JsonLinesFile& operator=(const JsonLinesFile&) = delete;
    ~JsonLinesFile();

    // Creates missing parent directories and opens path for appending
    // without blocking (a FIFO with no reader fails), as the write policy
    // allows (openOutputForAppend); a directory fails.
    // False with error set ("cannot open events file PATH: REASON").
    bool open(const std::string& path, std::string& error);
    // Appends line (its newline included); nothing when not open. The first
    // failure prints "error: cannot write events file PATH: REASON" on
    // standard error.
    void append(const std::string& line);
    bool isOpen() const { return fd_ >= 0; }

private:
    int fd_ = -1;
    int readFd_ = -1;  // a regular file, to see how it ends
    std::string path_;
    bool midLine_ = false;
    bool contended_ = false;  // the lock was not had at the last line
    bool reported_ = false;
};
