// Locks held across test runs on one machine: RUN_SERIAL keeps a test apart
// from the rest of its own ctest only, and another suite run on the same
// machine (another build tree, another checkout) shares the process table.
// A test that floods it with names holds NameFlood exclusively; tests that
// count restarts machine-wide by name hold it shared, so no other suite's
// flood overlaps them, while they still run beside each other.
#pragma once

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string>

namespace testsupport {

// The thousands of names of the test of the bound on commands.
inline const char* const NameFlood = "name-flood";

class MachineLock {
public:
    enum Mode { Shared, Exclusive };
    // Waits until the lock of this name can be had in mode.
    MachineLock(const std::string& name, Mode mode) {
        std::string path = (std::filesystem::temp_directory_path() / ("flapscan-" + name + ".lock")).string();
        fd_ = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        if (fd_ < 0) return;
        fchmod(fd_, 0666); // any user's run may take it
        int op = mode == Shared ? LOCK_SH : LOCK_EX;
        if (flock(fd_, op | LOCK_NB) == 0) return;
        std::fprintf(stderr, "waiting for %s: another run on this machine holds it\n", path.c_str());
        while (flock(fd_, op) != 0 && errno == EINTR) {}
    }
    ~MachineLock() {
        if (fd_ >= 0) close(fd_);
    }
    MachineLock(const MachineLock&) = delete;
    MachineLock& operator=(const MachineLock&) = delete;

private:
    int fd_ = -1;
};

} // namespace testsupport
