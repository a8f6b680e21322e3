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

std::string sparePath(const std::string& path) {
    std::string pattern = temporaryPattern(path);
    return pattern.substr(0, pattern.size() - 6) + "spare";
}

// Writes text from the start of the file and cuts what is left of a longer one.
bool writeWhole(int fd, std::string_view text) {
    off_t at = 0;
    while (!text.empty()) {
        ssize_t n = pwrite(fd, text.data(), text.size(), at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = EIO;
            return false;
        }
        text.remove_prefix(static_cast<std::size_t>(n));
        at += n;
    }
    return ftruncate(fd, at) == 0;
}

// True when no one else has the file open: only then is a write lease
// granted (given back at once). A reader still holding the copy it opened
// before the last swap therefore keeps it unchanged.
bool unshared(int fd) {
    if (fcntl(fd, F_SETLEASE, F_WRLCK) != 0) return false;
    fcntl(fd, F_SETLEASE, F_UNLCK);
    return true;
}

bool closeKeepingError(int fd, bool ok) {
    int saved = errno;
    if (close(fd) != 0 && ok) return false;
    errno = saved;
    return ok;
}

// The cheap way, once the spare copy exists: the previous file, no longer
// under path and open nowhere, is rewritten in place and swapped with
// path. No inode is made or freed, which on ext4 is most of the cost.
bool replaceBySwap(const std::string& path, const std::string& spare, std::string_view text) {
    int fd = open(spare.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return false;
    struct stat info{};
    bool usable = fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_nlink == 1 && unshared(fd);
    if (!usable) {
        close(fd);
        return false;
    }
    if (!closeKeepingError(fd, writeWhole(fd, text))) return false;
    return renameat2(AT_FDCWD, spare.c_str(), AT_FDCWD, path.c_str(), RENAME_EXCHANGE) == 0;
}

// The first time (or when the spare cannot be used): a new file, swapped
// with path so that the old one becomes the spare, or renamed to path where
// there is nothing to swap with (or the file system cannot swap).
bool replaceByNewFile(const std::string& path, const std::string& spare, std::string_view text) {
    std::string temporary = temporaryPattern(path);
    int fd = mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) return false;
    // Allocated up front, the blocks are not delayed ones, which ext4 would
    // write out at once when the file is renamed over the old one.
    if (!text.empty()) fallocate(fd, 0, 0, static_cast<off_t>(text.size()));
    bool ok = fchmod(fd, 0644) == 0 && writeWhole(fd, text);
    ok = closeKeepingError(fd, ok);
    if (ok) {
        if (renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, path.c_str(), RENAME_EXCHANGE) == 0) {
            if (rename(temporary.c_str(), spare.c_str()) != 0) unlink(temporary.c_str());
            return true;
        }
        ok = rename(temporary.c_str(), path.c_str()) == 0;
    }
    int saved = errno;
    if (!ok) unlink(temporary.c_str());
    errno = saved;
    return ok;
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
    std::string spare = sparePath(path);
    if (replaceBySwap(path, spare, text) || replaceByNewFile(path, spare, text)) return true;
    error = "cannot write metrics file " + path + ": " + std::strerror(errno);
    return false;
}

PathProblem metricsPathProblem(const std::string& path) {
    struct stat info{};
    if (stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) return {PathProblem::Directory, {}, 0};
    if (!replaceable(path)) return {PathProblem::NotRegular, {}, 0};
    std::string probe = temporaryPattern(path);
    int fd = mkostemp(probe.data(), O_CLOEXEC);
    if (fd < 0) return {PathProblem::NoNewFile, directoryOf(path), errno};
    close(fd);
    unlink(probe.c_str());
    return {};
}
