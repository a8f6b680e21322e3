// The CSV event log: timestamped "sample" and "shutdown" rows appended to a
// file that several runs may share as long as its header matches. Rows are
// formatted by pure functions; each reaches the file in one write on an
// O_APPEND descriptor under an flock, so runs appending at once never mix
// inside a line and each sees whether the file ends inside one.
#pragma once

#include <ctime>
#include <mutex>
#include <string>
#include <vector>

/* Rows */
// "timestamp,app,event" followed by ",name" for each metric column.
std::string csvHeader(const std::vector<std::string>& metrics);
// UTC to the second: "%Y-%m-%dT%H:%M:%SZ".
std::string formatTimestamp(std::time_t when);
// One row, newline included: timestamp, app and event, then one field per
// metric column holding values[i], or nothing when values is shorter; values
// beyond the columns are dropped. Fields are written as they are, unquoted.
std::string formatRow(std::time_t when, const std::string& app, const std::string& event,
                      size_t metricCount, const std::vector<std::string>& values);

/* The log */
struct EventLog {
    int fd = -1;                       // open for appending, or -1
    std::string app;                   // the app column of every row
    std::vector<std::string> metrics;  // metric column names, in order
    bool closed = true;                // set until open succeeds and again after close
    int readFd = -1;                   // a regular file open for reading too, or -1
    std::string path;                  // as given to open, for the error line
    bool midLine = false;              // the last write ended inside a line
    bool writeFailed = false;          // the first write error was reported
    std::mutex mutex;                  // held around writeRow; close takes it itself

    EventLog() = default;
    EventLog(const EventLog&) = delete;
    EventLog& operator=(const EventLog&) = delete;
    ~EventLog();  // the same final step as close

    // Creates missing parent directories, refuses a file whose first line
    // (CR and LF stripped) is not expectedHeader(), opens it for appending
    // without blocking (a FIFO with no reader fails) and writes the header when
    // the file has none. On failure returns false with error set and the file
    // untouched. Runs before any other thread uses the log.
    bool open(const std::string& path, const std::string& appName,
              const std::vector<std::string>& metricNames, std::string& error);
    std::string expectedHeader() const;
    // Appends one row stamped now; nothing when no file is open. The caller
    // holds mutex. A row that fails is lost, and the next one is tried anyway;
    // the first failure of the run prints "error: cannot write log PATH:
    // REASON" on standard error. A row after a file or a write that ended
    // inside a line starts with a newline.
    void writeRow(const std::vector<std::string>& values, const std::string& event);
    // Under mutex: the one "shutdown" row, then the file is closed. Any number
    // of calls write that row once.
    void close();

private:
    void append(const std::string& line);
};
