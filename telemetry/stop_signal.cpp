#include "telemetry/stop_signal.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <ctime>

#include "base/clock.h"

namespace {

// Touched by the signal handler: plain values and a lock-free atomic only.
static_assert(std::atomic<int>::is_always_lock_free);
std::atomic<int> stopFlag{0};
std::atomic<int> stopSignalNumber{0};
std::atomic<int> requestedStatus{0};
int wakeRead = -1;
int wakeWrite = -1;

// The longest wait: a run with no deadline only waits for the stop signal.
constexpr double LongestWaitSeconds = 1e9;

void wakeWaiters() {
    stopFlag.store(1);
    if (wakeWrite != -1) {
        const char one = 1;
        [[maybe_unused]] ssize_t n = write(wakeWrite, &one, 1);
    }
}

void onTermination(int signal) {
    int saved = errno;
    stopSignalNumber.store(signal);
    wakeWaiters();
    errno = saved;
}

void installTerminationHandler(int signal) {
    struct sigaction action{};
    action.sa_handler = onTermination;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(signal, &action, nullptr);
}

}  // namespace

void installStopHandlers() {
    int ends[2];
    if (wakeRead == -1 && pipe2(ends, O_CLOEXEC | O_NONBLOCK) == 0) {
        wakeRead = ends[0];
        wakeWrite = ends[1];
    }
    installTerminationHandler(SIGTERM);
    installTerminationHandler(SIGINT);
    // The terminal closing ends the run as a stop does, with its shutdown row.
    installTerminationHandler(SIGHUP);
}

bool stopRequested() { return stopFlag.load() != 0; }

int stopSignal() { return stopSignalNumber.load(); }

int stopWakeFd() { return wakeRead; }

void requestStop(int exitStatus) {
    requestedStatus.store(exitStatus);
    wakeWaiters();
}

int stopExitStatus() { return requestedStatus.load(); }

void waitForWake(int fd, double seconds) {
    seconds = std::min(seconds, LongestWaitSeconds);  // an infinite interval included
    const double deadline = monotonicSeconds() + seconds;
    for (;;) {
        double remaining = deadline - monotonicSeconds();
        if (remaining <= 0) return;
        int timeout = remaining > 2147483.0 ? INT_MAX : int(remaining * 1000) + 1;
        pollfd wake{fd, POLLIN, 0};
        if (poll(&wake, 1, timeout) < 0 && errno == EINTR) continue;
        return;
    }
}
