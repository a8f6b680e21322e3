/*
 * Opens files of a process table and reads them into a caller's buffer or a string, in both cases
 * up to a limit. The readers that take a pid open, read and close within one call, so they leave
 * no descriptor behind. Their descriptor and path forms differ only in how the file is opened;
 * both end in the same loop, which reads by explicit offset. For them a failed open gives the same
 * result as an empty file.
 */
#include "proc/proc_file.h"

#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <string>

namespace {

// O_NOFOLLOW bears on the last path component only: a leaf that is a link fails to open, while
// links earlier in the path are followed.
constexpr int PidFileFlags = O_RDONLY | O_CLOEXEC | O_NOFOLLOW;
// Leaves are short names ("stat", "cgroup", "cmdline").
constexpr std::size_t MaxLeafBytes = 32;

// "name/leaf" into path; false when it does not fit.
bool joinPath(char* path, std::size_t room, std::string_view name, std::string_view leaf) {
    // The two ones are the slash and the closing NUL: "42" with "stat" needs 2 + 1 + 4 + 1 = 8
    // bytes.
    if (name.size() + 1 + leaf.size() + 1 > room) return false;
    std::memcpy(path, name.data(), name.size());
    path[name.size()] = '/';
    std::memcpy(path + name.size() + 1, leaf.data(), leaf.size());
    path[name.size() + 1 + leaf.size()] = '\0';
    return true;
}

std::string pidPath(const std::string& root, std::int32_t pid, std::string_view leaf) {
    std::string path = root + "/" + std::to_string(pid) + "/";
    path.append(leaf);
    return path;
}

} // namespace

/* Opening */

int openProcRoot(const std::string& root) {
    return ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

int openTableFile(int rootFd, std::string_view path) {
    return openat(rootFd, std::string(path).c_str(), O_RDONLY | O_CLOEXEC);
}

int reopenOwnFd(int fd, int flags) { return ::open(ownFdPath(fd).c_str(), flags | O_CLOEXEC); }

std::string ownFdPath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

int openPidFile(int rootFd, std::string_view pidName, std::string_view leaf) {
    char path[NAME_MAX + 1 + MaxLeafBytes + 1];
    if (!joinPath(path, sizeof path, pidName, leaf)) {
        // No system call has failed here, so errno is set by hand; the snapshot reader tells a
        // lack of descriptors from a vanished process by it.
        errno = ENAMETOOLONG;
        return -1;
    }
    return openat(rootFd, path, PidFileFlags);
}

int openPidFile(int rootFd, std::int32_t pid, std::string_view leaf) {
    char name[16];
    // to_chars writes no closing NUL, so the name's length comes from end.
    auto [end, ec] = std::to_chars(name, name + sizeof name, pid);
    if (ec != std::errc()) {
        errno = EINVAL;
        return -1;
    }
    return openPidFile(rootFd, std::string_view(name, static_cast<std::size_t>(end - name)), leaf);
}

/* Reading with a bound */

namespace {

// As readBounded, from offset on.
std::size_t readFrom(int fd, char* buf, std::size_t size, std::size_t offset) {
    std::size_t got = 0;
    while (got < size) {
        const std::size_t asked = size - got;
        // pread leaves the descriptor's own offset alone, so a descriptor that is kept open can be
        // read again from the start without a seek.
        ssize_t n = pread(fd, buf + got, asked, static_cast<off_t>(offset + got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
        if (static_cast<std::size_t>(n) < asked) break;  // the end: no second read to learn it
    }
    return got;
}

} // namespace

std::size_t readBounded(int fd, char* buf, std::size_t size) { return readFrom(fd, buf, size, 0); }

std::string readBoundedText(int fd, std::size_t first, std::size_t max) {
    // At least one byte unless max is 0: an empty buffer would stay empty when multiplied by four,
    // and the loop would not end.
    std::string text(std::min(std::max<std::size_t>(first, 1), max), '\0');
    std::size_t got = 0;
    for (;;) {
        const std::size_t asked = text.size() - got;
        const std::size_t n = readFrom(fd, text.data() + got, asked, got);
        got += n;
        // A full buffer may mean more text, a short read means the end. With first 4096 and max
        // 65536 the buffer goes 4096, 16384, 65536, and each round reads only the new part.
        if (n < asked || text.size() >= max) break;
        text.resize(std::min(max, text.size() * 4));
    }
    text.resize(got);
    // Texts are kept (sightings hold theirs until the tick): not the buffer's capacity.
    return std::string(text);
}

/* One pid's file */

std::size_t readPidFile(int rootFd, std::int32_t pid, std::string_view leaf, char* buf, std::size_t size) {
    int fd = openPidFile(rootFd, pid, leaf);
    if (fd < 0) return 0;
    std::size_t got = readBounded(fd, buf, size);
    close(fd);
    return got;
}

std::string readPidText(int rootFd, std::int32_t pid, std::string_view leaf, std::size_t first, std::size_t max) {
    int fd = openPidFile(rootFd, pid, leaf);
    if (fd < 0) return {};
    std::string text = readBoundedText(fd, first, max);
    close(fd);
    return text;
}

std::size_t readPidFileAt(const std::string& root, std::int32_t pid, std::string_view leaf, char* buf,
                          std::size_t size) {
    int fd = ::open(pidPath(root, pid, leaf).c_str(), PidFileFlags);
    if (fd < 0) return 0;
    std::size_t got = readBounded(fd, buf, size);
    close(fd);
    return got;
}

std::string readPidTextAt(const std::string& root, std::int32_t pid, std::string_view leaf, std::size_t first,
                          std::size_t max) {
    int fd = ::open(pidPath(root, pid, leaf).c_str(), PidFileFlags);
    if (fd < 0) return {};
    std::string text = readBoundedText(fd, first, max);
    close(fd);
    return text;
}
