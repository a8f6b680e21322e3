#include "telemetry/event_log.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>

#include "telemetry/paths.h"
#include "telemetry/safe_file.h"

namespace {

constexpr int MaxHeaderChars = 4095;

// The first line of path without its trailing CR and LF characters; none when
// the file cannot be read or is empty. Only a regular file is read: a pipe or
// a terminal (--logging /dev/stdout) would wait for input that never comes.
std::optional<std::string> readFirstLine(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    struct stat st{};
    std::FILE* f = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? fdopen(fd, "r") : nullptr;
    if (!f) {
        ::close(fd);
        return std::nullopt;
    }
    char line[MaxHeaderChars + 1];
    bool got = std::fgets(line, sizeof line, f) != nullptr;
    std::fclose(f);
    if (!got) return std::nullopt;
    std::string first(line);
    while (!first.empty() && (first.back() == '\n' || first.back() == '\r')) first.pop_back();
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

// A regular file is also opened for reading, to see how it ends.
int openForReadingIfRegular(int writeFd, const std::string& path) {
    struct stat st{};
    if (fstat(writeFd, &st) != 0 || !S_ISREG(st.st_mode)) return -1;
    return ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
}

// A log that does not exist yet is made new beside path with its header and
// linked in only if path is still free, so a file another user plants at
// path at that moment is never written, and two runs starting at once end
// with one header. Nothing is created under /dev or /proc.
bool createWithHeader(const std::string& path, const std::string& header, std::string& error) {
    struct stat info{};
    if (lstat(path.c_str(), &info) == 0 || errno != ENOENT || underDeviceTree(path)) return true;
    NewFile made = createBeside(path, umaskedMode(0666));
    bool ok = made.fd >= 0 && writeAll(made.fd, header + "\n").error == 0;
    int saved = errno;
    if (made.fd >= 0) close(made.fd);
    if (ok && renameat2(AT_FDCWD, made.path.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    if (ok) saved = errno;
    if (made.fd >= 0) unlink(made.path.c_str());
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
    createParentDirectories(path);
    std::string refused = stickyDirectoryProblem(path);
    if (!refused.empty()) {
        error = "cannot open logging file " + path + ": " + refused;
        return false;
    }
    if (!createWithHeader(path, expectedHeader(), error)) return false;
    std::optional<std::string> first = readFirstLine(path);
    if (first && *first != expectedHeader()) {
        error = "logging file " + path + " exists with different header '" + *first +
                "', expected '" + expectedHeader() + "'; refusing to append/truncate";
        return false;
    }
    // Non-blocking: a FIFO without a reader fails at once instead of holding
    // the start-up, and a full pipe later drops a row instead of the worker.
    // Made above when missing; only a link checked above is followed (and
    // may create its target, as its owner is trusted).
    struct stat entry{};
    bool link = lstat(path.c_str(), &entry) == 0 && S_ISLNK(entry.st_mode);
    int f = ::open(path.c_str(),
                   O_WRONLY | O_APPEND | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | (link ? O_CREAT : O_NOFOLLOW),
                   0666);
    if (f < 0) {
        error = "cannot open logging file " + path + ": " + std::strerror(errno);
        return false;
    }
    if (!openedSafely(f, path)) {
        ::close(f);
        error = "cannot open logging file " + path + ": a file of another user in a shared sticky directory";
        return false;
    }
    fd = f;
    closed = false;
    this->path = path;
    writeFailed = false;
    midLine = false;
    readFd = openForReadingIfRegular(fd, path);
    if (!first) {
        // Two runs starting on a new file at once would both see no header:
        // the one that comes second under the lock finds the other's.
        flock(fd, LOCK_EX);
        struct stat st{};
        bool grown = fstat(fd, &st) == 0 && st.st_size > 0;
        if (!grown || readFirstLine(path) != expectedHeader()) append(expectedHeader() + "\n");
        flock(fd, LOCK_UN);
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
    bool locked = readFd >= 0 && flock(fd, LOCK_EX) == 0;
    if (readFd >= 0) midLine = endsInsideLine(readFd);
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
