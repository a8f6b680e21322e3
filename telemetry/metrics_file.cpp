#include "telemetry/metrics_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

std::string directoryOf(const std::string& path) {
    std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string temporaryPattern(const std::string& path) {
    std::size_t slash = path.rfind('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    std::string dir = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    return dir + "." + name + ".XXXXXX";
}

bool writeAll(int fd, std::string_view text) {
    while (!text.empty()) {
        ssize_t n = write(fd, text.data(), text.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = EIO;
            return false;
        }
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// A device, FIFO or socket at path must never be renamed over: think of
// /dev/null replaced by a file when run as root.
bool replaceable(const std::string& path) {
    struct stat info{};
    if (lstat(path.c_str(), &info) != 0) return errno == ENOENT;
    return S_ISREG(info.st_mode) || S_ISLNK(info.st_mode);
}

}  // namespace

bool replaceFile(const std::string& path, std::string_view text, std::string& error) {
    if (!replaceable(path)) {
        error = "cannot write metrics file " + path + ": not a regular file";
        return false;
    }
    std::string temporary = temporaryPattern(path);
    int fd = mkostemp(temporary.data(), O_CLOEXEC);
    bool ok = fd >= 0;
    if (ok) ok = fchmod(fd, 0644) == 0 && writeAll(fd, text);
    int saved = errno;
    if (fd >= 0 && close(fd) != 0 && ok) {
        ok = false;
        saved = errno;
    }
    if (ok && rename(temporary.c_str(), path.c_str()) != 0) {
        ok = false;
        saved = errno;
    }
    if (ok) return true;
    if (fd >= 0) unlink(temporary.c_str());
    error = "cannot write metrics file " + path + ": " + std::strerror(saved);
    return false;
}

std::string metricsPathProblem(const std::string& path) {
    struct stat info{};
    if (stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
        return "--metrics-file " + path + " is a directory";
    }
    if (!replaceable(path)) return "--metrics-file " + path + " is not a regular file";
    std::string probe = temporaryPattern(path);
    int fd = mkostemp(probe.data(), O_CLOEXEC);
    if (fd < 0) {
        return "cannot write --metrics-file " + path + " (directory " + directoryOf(path) +
               "): " + std::strerror(errno);
    }
    close(fd);
    unlink(probe.c_str());
    return {};
}
