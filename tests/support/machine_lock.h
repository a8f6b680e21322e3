// A lock held across test runs on one machine: RUN_SERIAL keeps a test
// apart from the rest of its own ctest only, and a second suite run on the
// same machine (another build tree, another checkout) shares the process
// table. Tests that flood it with names, or count restarts machine-wide by
// name, hold this lock so that no other suite's run of them overlaps.
#pragma once

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string>

namespace testsupport {

class MachineLock {
public:
    // Waits until no other process holds the lock of this name.
    explicit MachineLock(const std::string& name) {
        std::string path = (std::filesystem::temp_directory_path() / ("flapscan-" + name + ".lock")).string();
        fd_ = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        if (fd_ < 0) return;
        fchmod(fd_, 0666); // any user's run may take it
        if (flock(fd_, LOCK_EX | LOCK_NB) == 0) return;
        std::fprintf(stderr, "waiting for %s: another run on this machine holds it\n", path.c_str());
        while (flock(fd_, LOCK_EX) != 0 && errno == EINTR) {}
    }
    ~MachineLock() {
        if (fd_ >= 0) close(fd_);
    }
    MachineLock(const MachineLock&) = delete;
    MachineLock& operator=(const MachineLock&) = delete;
    bool held() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

} // namespace testsupport
