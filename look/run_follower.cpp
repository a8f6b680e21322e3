#include "look/run_follower.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>

#include "base/clock.h"
#include "proc/proc_file.h"
#include "proc/sighting.h"
#include "look/pid_walk.h"
#include "decide/restart_rules.h"

namespace {

// The serial that stands for the stop descriptor in the epoll set.
constexpr std::uint64_t StopSerial = 0;

int openPidfd(std::int32_t pid) {
#ifdef SYS_pidfd_open
    return static_cast<int>(syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0));
#else
    (void)pid;
    errno = ENOSYS;
    return -1;
#endif
}

void closeFd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

bool endedAlready(int pidfd) {
    pollfd wait{pidfd, POLLIN, 0};
    return poll(&wait, 1, 0) != 0;  // an error too: nothing to wait for
}

}  // namespace

/* Records */

std::string followerStateLine(const FollowerStats& stats) {
    if (stats.on) return "flapscan: follower: on, runs that may count are timed to their end (pidfds)\n";
    std::string why = stats.openError ? std::strerror(stats.openError) : "not started";
    return "flapscan: follower: off (" + why + "); run lengths are bounds by the snapshots\n";
}

std::string followerStatsLine(const FollowerStats& s) {
    char text[256];
    std::snprintf(text, sizeof text,
                  "flapscan: follower: %lld runs followed, %lld ends seen (%lld with their status), %lld dropped "
                  "for the bound, %lld gone or ended when offered, %.2fs CPU\n",
                  static_cast<long long>(s.followed), static_cast<long long>(s.ended),
                  static_cast<long long>(s.statusRead), static_cast<long long>(s.dropped),
                  static_cast<long long>(s.refused), s.threadCpuSeconds);
    return text;
}

/* Follower */

RunFollower::RunFollower(std::string procRoot, std::size_t capacity)
    : root_(std::move(procRoot)), capacity_(capacity) {}

RunFollower::~RunFollower() { close(); }

bool RunFollower::open() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (thread_.joinable()) return true;
    auto fail = [&](int error) {
        for (int* fd : {&rootFd_, &epollFd_, &stopFd_}) closeFd(*fd);
        stats_.on = false;
        stats_.openError = error;
        return false;
    };
    // Probed on this process: ENOSYS before Linux 5.3, EMFILE without descriptors.
    int probe = openPidfd(getpid());
    if (probe < 0) return fail(errno);
    ::close(probe);
    rootFd_ = openProcRoot(root_);
    if (rootFd_ < 0) return fail(errno);
    epollFd_ = epoll_create1(EPOLL_CLOEXEC);
    if (epollFd_ < 0) return fail(errno);
    stopFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (stopFd_ < 0) return fail(errno);
    epoll_event stop{};
    stop.events = EPOLLIN;
    stop.data.u64 = StopSerial;
    if (epoll_ctl(epollFd_, EPOLL_CTL_ADD, stopFd_, &stop) != 0) return fail(errno);
    try {
        thread_ = std::thread([this] { run(); });
    } catch (const std::system_error& error) {
        return fail(error.code().value());
    }
    stats_ = FollowerStats{};
    stats_.on = true;
    return true;
}

void RunFollower::close() {
    if (thread_.joinable()) {
        std::uint64_t one = 1;
        if (write(stopFd_, &one, sizeof one) < 0) {
            // Only fails when the counter is full, and then it is readable.
        }
        thread_.join();
    }
    std::lock_guard<std::mutex> lock(mutex_);
    while (!runs_.empty()) forget(runs_.begin());
    ends_.clear();
    for (int* fd : {&rootFd_, &epollFd_, &stopFd_}) closeFd(*fd);
    stats_.on = false;
}

bool RunFollower::isOpen() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return epollFd_ >= 0;
}

void RunFollower::forget(std::map<std::uint64_t, Run>::iterator it) {
    epoll_ctl(epollFd_, EPOLL_CTL_DEL, it->second.fd, nullptr);
    ::close(it->second.fd);
    runs_.erase(it);
}

bool RunFollower::follow(const std::string& command, std::int32_t pid, std::uint64_t startTicks) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (epollFd_ < 0 || pid <= 0) return false;
    for (const auto& [serial, run] : runs_)
        if (run.pid == pid && run.startTicks == startTicks) return true;
    int fd = openPidfd(pid);
    if (fd < 0) {
        ++stats_.refused;  // gone (ESRCH) or out of descriptors: its length stays a bound
        return false;
    }
    // The pid was the run's when it was sighted, before this open: if it
    // holds the same start time now, the pidfd is that run's (a pid taken
    // again would show a later start).
    ProcEntry entry;
    bool thread = false;
    if (readTask(rootFd_, pid, entry, thread) != TaskRead::Named || entry.startTime != startTicks ||
        endedAlready(fd)) {
        ::close(fd);
        ++stats_.refused;
        return false;
    }
    if (runs_.size() >= capacity_ && !runs_.empty()) {
        forget(runs_.begin());
        ++stats_.dropped;
    }
    std::uint64_t serial = nextSerial_++;
    epoll_event wanted{};
    wanted.events = EPOLLIN;
    wanted.data.u64 = serial;
    if (capacity_ == 0 || epoll_ctl(epollFd_, EPOLL_CTL_ADD, fd, &wanted) != 0) {
        ::close(fd);
        ++stats_.refused;
        return false;
    }
    runs_.emplace(serial, Run{fd, command, pid, startTicks});
    ++stats_.followed;
    return true;
}

void RunFollower::offer(const std::vector<Sighting>& sightings) {
    for (const Sighting& s : sightings)
        if (supervisedGeneration(s.process, s.thread)) follow(s.process.command, s.process.pid, s.process.startTime);
}

void RunFollower::takeEnds(std::vector<ExitRecord>& out) {
    out.clear();
    std::lock_guard<std::mutex> lock(mutex_);
    out.swap(ends_);
}

FollowerStats RunFollower::stats() const {
    FollowerStats stats;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stats = stats_;
    }
    if (std::optional<double> cpu = threadCpuSeconds(const_cast<std::thread&>(thread_)))
        stats.threadCpuSeconds = *cpu;
    return stats;
}

std::size_t RunFollower::followedNow() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return runs_.size();
}

// The thread: blocks until an end or the stop, with no timeout. Its copies
// of the descriptors stay valid until it is joined: only close() and a
// failed open() close them.
void RunFollower::run() {
    int epollFd, rootFd;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        epollFd = epollFd_;
        rootFd = rootFd_;
    }
    constexpr int Batch = 16;
    epoll_event events[Batch];
    for (;;) {
        int n = epoll_wait(epollFd, events, Batch, -1);
        if (n < 0) {
            if (errno == EINTR) continue;
            return;  // only a bad set fails: the follower then stops, the bounds remain
        }
        double at = monotonicSeconds();
        for (int i = 0; i < n; ++i) {
            if (events[i].data.u64 == StopSerial) return;
            ended(rootFd, events[i].data.u64, at);
        }
    }
}

// The zombie is read at once: its parent may reap it any moment. The read
// is made outside the lock, so the tick's follow() and takeEnds() never wait
// behind the kernel.
void RunFollower::ended(int rootFd, std::uint64_t serial, double at) {
    Run run;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = runs_.find(serial);
        if (it == runs_.end()) return;  // dropped meanwhile
        run = it->second;
        forget(it);
    }
    LastExit exit;
    exit.pid = run.pid;
    exit.at = at;
    exit.exitedAt = at;
    std::optional<std::uint32_t> status = readZombieStatus(rootFd, run.pid, run.startTicks);
    exit.statusKnown = status.has_value();
    exit.waitStatus = status.value_or(0);
    std::lock_guard<std::mutex> lock(mutex_);
    ++stats_.ended;
    if (exit.statusKnown) ++stats_.statusRead;
    // Bounded like the looker's exits: the watch takes them every second.
    if (ends_.size() < MaxQueuedSightings) ends_.push_back(ExitRecord{run.command, exit});
}
