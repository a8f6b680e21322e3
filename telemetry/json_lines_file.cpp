#include "telemetry/json_lines_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "telemetry/write_policy.h"

namespace {

constexpr int LockWaitMilliseconds = 20;

bool endsInsideLine(int fd) {
    struct stat st{};
    char last = '\n';
    return fstat(fd, &st) == 0 && st.st_size > 0 && pread(fd, &last, 1, st.st_size - 1) == 1 &&
           last != '\n';
}

}  // namespace

JsonLinesFile::~JsonLinesFile() {
    if (fd_ >= 0) ::close(fd_);
    if (readFd_ >= 0) ::close(readFd_);
}

bool JsonLinesFile::open(const std::string& path, std::string& error) {
    std::string reason;
    int fd = openOutputForAppend(path, 0644, reason);
    if (fd < 0) {
        error = "cannot open events file " + path + ": " + reason;
        return false;
    }
    fd_ = fd;
    path_ = path;
    readFd_ = readerOf(fd);
    return true;
}

void JsonLinesFile::append(const std::string& line) {
    if (fd_ < 0) return;
    // On the main thread: a lock held for longer than another run's write is
    // not waited for (nor again until it is free), and the line goes out in
    // one O_APPEND write all the same, only how the file ends is not known.
    bool locked = readFd_ >= 0 && lockWithin(fd_, contended_ ? 0 : LockWaitMilliseconds);
    contended_ = readFd_ >= 0 && !locked;
    if (locked) midLine_ = endsInsideLine(readFd_);
    std::string bytes = midLine_ ? "\n" + line : line;
    // One write: a record is whole or, on a full disk, torn once and repaired.
    ssize_t k;
    do k = ::write(fd_, bytes.data(), bytes.size());
    while (k < 0 && errno == EINTR);
    int error = k < 0 ? errno : static_cast<std::size_t>(k) < bytes.size() ? ENOSPC : 0;
    if (locked) flock(fd_, LOCK_UN);
    if (error == 0) {
        midLine_ = false;
        return;
    }
    if (k > 0) midLine_ = bytes[static_cast<std::size_t>(k) - 1] != '\n';
    if (!reported_) {
        reported_ = true;
        std::fprintf(stderr, "error: cannot write events file %s: %s\n", path_.c_str(), std::strerror(error));
    }
}
