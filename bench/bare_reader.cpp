// The floor of a 1 Hz process watcher: once a second, on a fixed grid, list
// the process table and open, read and close every stat file, and nothing
// else (no parsing, no state). Run beside flapscan by scripts/soak.sh side.
//   bare_reader [ROOT]   (default /proc); runs until killed
#include <dirent.h>
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Bytes read, so the reads cannot be left out.
std::size_t readAll(const char* root) {
    DIR* dir = opendir(root);
    if (!dir) return 0;
    const int dirFd = dirfd(dir);
    char path[300];
    char text[1024];
    std::size_t bytes = 0;
    while (const dirent* entry = readdir(dir)) {
        if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
        std::snprintf(path, sizeof path, "%s/stat", entry->d_name);
        const int fd = openat(dirFd, path, O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;
        const ssize_t got = read(fd, text, sizeof text);
        close(fd);
        if (got > 0) bytes += static_cast<std::size_t>(got);
    }
    closedir(dir);
    return bytes;
}

}  // namespace

int main(int argc, char** argv) {
    const char* root = argc > 1 ? argv[1] : "/proc";
    timespec next{};
    clock_gettime(CLOCK_MONOTONIC, &next);
    volatile std::size_t sink = 0;
    for (;;) {
        sink = sink + readAll(root);
        next.tv_sec += 1;
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr) != 0) {
        }
    }
}
