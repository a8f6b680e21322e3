#include "telemetry/event_log.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>

#include "telemetry/safe_file.h"
#include "telemetry/write_policy.h"

namespace {

constexpr int MaxHeaderChars = 4095;
// Another run holds the lock for one row; a reader of the file may hold it
// for good, and the shutdown row is written on the main thread.
constexpr int LockWaitMilliseconds = 200;

// The first line of the file open as fd without its trailing CR and LF
// characters; none when it cannot be read or is empty. Only a regular file
// is read (readerOf): a pipe or a terminal (--logging /dev/stdout) would
// wait for input that never comes.
std::optional<std::string> readFirstLine(int fd) {
    if (fd < 0) return std::nullopt;
    char line[MaxHeaderChars + 1];
    ssize_t n;
    do n = pread(fd, line, MaxHeaderChars, 0);
    while (n < 0 && errno == EINTR);
    if (n <= 0) return std::nullopt;
    std::string first(line, static_cast<std::size_t>(n));
    std::size_t end = first.find('\n');
    if (end != std::string::npos) first.resize(end);
    while (!first.empty() && first.back() == '\r') first.pop_back();
    return first;
}

// The bytes written before a failure, and its errno (0 when all went out).
struct WriteResult {
    size_t written = 0;
    int error = 0;
};

WriteResult writeAll(int fd, const std::string& bytes) {
    WriteResult result;
    while (result.written < bytes.size()) {
        ssize_t k = ::write(fd, bytes.data() + result.written, bytes.size() - result.written);
        if (k < 0 && errno == EINTR) continue;
        if (k <= 0) {
            result.error = k < 0 ? errno : ENOSPC;
            return result;
        }
        result.written += size_t(k);
    }
    return result;
}

// True when the file read through fd is not empty and its last byte is not a
// newline: a torn row, or a header typed without one.
bool endsInsideLine(int fd) {
    struct stat st{};
    char last = '\n';
    return fstat(fd, &st) == 0 && st.st_size > 0 && pread(fd, &last, 1, st.st_size - 1) == 1 &&
           last != '\n';
}

// A log that does not exist yet is made new beside its name with its
// header and linked in only if the name is still free, so a file another
// user plants there at that moment is never written, and two runs starting
// at once end with one header.
bool createWithHeader(const OutputPlace& place, const std::string& path, const std::string& header,
                      std::string& error) {
    NewFile made = createBesideAt(place.dirFd, place.name, umaskedMode(0666));
    bool ok = made.fd >= 0 && writeAll(made.fd, header + "\n").error == 0;
    int saved = errno;
    if (made.fd >= 0) close(made.fd);
    if (ok && renameat2(place.dirFd, made.path.c_str(), place.dirFd, place.name.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    if (ok) saved = errno;
    if (made.fd >= 0) unlinkat(place.dirFd, made.path.c_str(), 0);
    if (ok && saved == EEXIST) return true;  // the other run's file is there now
    error = "cannot open logging file " + path + ": " + std::strerror(saved);
    return false;
}

}  // namespace

std::string csvHeader(const std::vector<std::string>& metrics) {
    std::string header = "timestamp,app,event";
    for (const std::string& m : metrics) header += "," + m;
    return header;
}

std::string formatTimestamp(std::time_t when) {
    std::tm utc{};
    gmtime_r(&when, &utc);
    char text[64];
    size_t n = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return std::string(text, n);
}

std::string formatRow(std::time_t when, const std::string& app, const std::string& event,
                      size_t metricCount, const std::vector<std::string>& values) {
    std::string row = formatTimestamp(when) + "," + app + "," + event;
    for (size_t i = 0; i < metricCount; ++i) {
        row += ',';
        if (i < values.size()) row += values[i];
    }
    row += '\n';
    return row;
}

EventLog::~EventLog() { close(); }

bool EventLog::open(const std::string& path, const std::string& appName,
                    const std::vector<std::string>& metricNames, std::string& error) {
    app = appName;
    metrics = metricNames;
    {
        OutputPlace place = placeOutput(path, OutputUse::Append, true);
        if (!place.problem.empty()) {
            error = "cannot open logging file " + path + ": " + place.problem;
            return false;
        }
        // Nothing is created under /dev or /proc.
        if (place.dirFd >= 0 && !place.exists && !underDeviceTree(path) &&
            !createWithHeader(place, path, expectedHeader(), error))
            return false;
    }
    // Non-blocking: a FIFO without a reader fails at once instead of holding
    // the start-up, and a full pipe later drops a row instead of the worker.
    std::string reason;
    int f = openOutputForAppend(path, 0666, reason);
    if (f < 0) {
        error = "cannot open logging file " + path + ": " + reason;
        return false;
    }
    int reader = readerOf(f);
    std::optional<std::string> first = readFirstLine(reader);
    if (first && *first != expectedHeader()) {
        ::close(f);
        if (reader >= 0) ::close(reader);
        error = "logging file " + path + " exists with different header '" + *first +
                "', expected '" + expectedHeader() + "'; refusing to append/truncate";
        return false;
    }
    fd = f;
    closed = false;
    this->path = path;
    writeFailed = false;
    midLine = false;
    readFd = reader;
    if (!first) {
        // Two runs starting on a new file at once would both see no header:
        // the one that comes second under the lock finds the other's.
        bool locked = lockWithin(fd, LockWaitMilliseconds);
        struct stat st{};
        bool grown = fstat(fd, &st) == 0 && st.st_size > 0;
        if (!grown || readFirstLine(readFd) != expectedHeader()) append(expectedHeader() + "\n");
        if (locked) flock(fd, LOCK_UN);
    }
    return true;
}

std::string EventLog::expectedHeader() const { return csvHeader(metrics); }

void EventLog::writeRow(const std::vector<std::string>& values, const std::string& event) {
    if (fd < 0) return;
    append(formatRow(std::time(nullptr), app, event, metrics.size(), values));
}

void EventLog::append(const std::string& line) {
    // Runs sharing a file lock around each row, so a row seen to end inside a
    // line is torn, not still being written.
    // A lock held for longer than a write is not waited for: the row still
    // goes out in one O_APPEND write, only how the file ends is not looked
    // at then.
    bool locked = readFd >= 0 && lockWithin(fd, LockWaitMilliseconds);
    if (locked) midLine = endsInsideLine(readFd);
    std::string bytes = midLine ? "\n" + line : line;
    WriteResult result = writeAll(fd, bytes);
    if (locked) flock(fd, LOCK_UN);
    if (result.error == 0) {
        midLine = false;
        return;
    }
    if (result.written > 0) midLine = bytes[result.written - 1] != '\n';
    if (!writeFailed) {
        writeFailed = true;
        std::fprintf(stderr, "error: cannot write log %s: %s\n", path.c_str(),
                     std::strerror(result.error));
    }
}

void EventLog::close() {
    std::lock_guard<std::mutex> hold(mutex);
    if (fd < 0 || closed) return;
    writeRow({}, "shutdown");
    ::close(fd);
    if (readFd >= 0) ::close(readFd);
    fd = -1;
    readFd = -1;
    closed = true;
}
