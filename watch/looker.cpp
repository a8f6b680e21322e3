#include "watch/looker.h"

#include <link.h>
#include <poll.h>
#include <sched.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace {

constexpr std::size_t MaxWakeDirs = 16;

double clockNow() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

timespec spanOf(double seconds) {
    if (!(seconds > 0.0)) return timespec{0, 0};
    if (seconds > 3600.0) seconds = 3600.0;
    timespec ts;
    ts.tv_sec = static_cast<time_t>(seconds);
    ts.tv_nsec = static_cast<long>((seconds - double(ts.tv_sec)) * 1e9);
    if (ts.tv_nsec >= 1000000000L) ts.tv_nsec = 999999999L;
    return ts;
}

// The real path of an existing directory; empty when it is not one.
std::string realDirectory(const std::string& path) {
    if (path.empty()) return {};
    char resolved[PATH_MAX];
    if (!realpath(path.c_str(), resolved)) return {};
    struct stat st;
    if (stat(resolved, &st) != 0 || !S_ISDIR(st.st_mode)) return {};
    return resolved;
}

std::string parentOf(const std::string& path) {
    std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return {};
    return slash == 0 ? "/" : path.substr(0, slash);
}

// The C library and the loader this program runs with: every dynamically
// linked program opens the same ones at its exec.
int collectLoaded(dl_phdr_info* info, size_t, void* data) {
    auto* names = static_cast<std::vector<std::string>*>(data);
    const char* name = info->dlpi_name;
    if (name && *name && (std::strstr(name, "libc.so") || std::strstr(name, "/ld-")))
        names->push_back(name);
    return 0;
}

void drain(int fd) {
    alignas(inotify_event) char buf[4096];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n > 0) continue;
        if (n < 0 && errno == EINTR) continue;
        break;
    }
}

bool drainEvents(int fd) {
    alignas(inotify_event) char buf[4096];
    bool any = false;
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n > 0) {
            any = true;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        return any;
    }
}

} // namespace

/* Pure parts */

std::vector<std::string> wakeDirectories(const std::vector<std::string>& loadedObjects,
                                         const std::string& path) {
    std::vector<std::string> candidates;
    for (const std::string& object : loadedObjects) {
        char resolved[PATH_MAX];
        if (realpath(object.c_str(), resolved)) candidates.push_back(parentOf(resolved));
        candidates.push_back(parentOf(object));
    }
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find(':', start);
        if (end == std::string::npos) end = path.size();
        if (end > start) candidates.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    for (const char* usual : {"/usr/bin", "/usr/sbin", "/usr/local/bin", "/bin", "/sbin"})
        candidates.push_back(usual);
    std::vector<std::string> dirs;
    for (const std::string& candidate : candidates) {
        std::string dir = realDirectory(candidate);
        if (dir.empty() || std::find(dirs.begin(), dirs.end(), dir) != dirs.end()) continue;
        dirs.push_back(dir);
        if (dirs.size() == MaxWakeDirs) break;
    }
    return dirs;
}

int chooseReaderCpu(const std::vector<int>& allowed, int avoid) {
    if (allowed.empty()) return -1;
    if (allowed.size() == 1) return allowed.front();
    int best = -1;
    for (int cpu : allowed)
        if (cpu != avoid) best = std::max(best, cpu);
    return best;
}

/* Looker */

namespace {
LookerSettings settingsFor(std::string procRoot) {
    LookerSettings settings;
    settings.procRoot = std::move(procRoot);
    return settings;
}
} // namespace

ProcessLooker::ProcessLooker(std::string procRoot) : ProcessLooker(settingsFor(std::move(procRoot))) {}

ProcessLooker::ProcessLooker(LookerSettings settings)
    : settings_(std::move(settings)), walk_(settings_.procRoot) {
    if (!(settings_.lookEverySeconds > 0.0)) settings_.lookEverySeconds = 0.02;
}

ProcessLooker::~ProcessLooker() {
    if (thread_.joinable()) {
        std::uint64_t one = 1;
        if (write(stopFd_, &one, sizeof one) < 0) {
            // An eventfd write fails only on overflow; the thread is woken anyway.
        }
        thread_.join();
    }
    for (int fd : {inotifyFd_, readyFd_, stopFd_})
        if (fd >= 0) close(fd);
}

bool ProcessLooker::open() {
    if (walk_.isOpen()) return true;
    if (!walk_.open()) return false;
    if (settings_.wakeOnOpen) openWake();
    nextLookAt_ = clockNow() + settings_.lookEverySeconds;
    if (!settings_.ownThread) return true;
    readyFd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    stopFd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (readyFd_ < 0 || stopFd_ < 0) {
        settings_.ownThread = false;  // look on the caller's thread instead
        return true;
    }
    int mainCpu = sched_getcpu();
    try {
        thread_ = std::thread([this, mainCpu] {
            if (settings_.pinReader) {
                cpu_set_t set;
                CPU_ZERO(&set);
                std::vector<int> allowed;
                if (sched_getaffinity(0, sizeof set, &set) == 0)
                    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
                        if (CPU_ISSET(cpu, &set)) allowed.push_back(cpu);
                int cpu = chooseReaderCpu(allowed, mainCpu);
                if (cpu >= 0) {
                    CPU_ZERO(&set);
                    CPU_SET(cpu, &set);
                    if (sched_setaffinity(0, sizeof set, &set) == 0) readerCpu_ = cpu;
                }
            }
            run();
        });
    } catch (const std::system_error&) {
        settings_.ownThread = false;
    }
    return true;
}

void ProcessLooker::openWake() {
    std::vector<std::string> dirs = settings_.wakeDirs;
    if (dirs.empty()) {
        std::vector<std::string> loaded;
        dl_iterate_phdr(collectLoaded, &loaded);
        const char* path = std::getenv("PATH");
        dirs = wakeDirectories(loaded, path ? path : "");
    }
    inotifyFd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (inotifyFd_ < 0) return;
    for (const std::string& dir : dirs)
        if (inotify_add_watch(inotifyFd_, dir.c_str(), IN_OPEN | IN_ONLYDIR) >= 0) ++wakeDirCount_;
    if (wakeDirCount_ == 0) {
        close(inotifyFd_);
        inotifyFd_ = -1;
    }
}

int ProcessLooker::wakeFd() const {
    if (thread_.joinable()) return readyFd_;
    return inotifyFd_;
}

double ProcessLooker::nextLookAt() const {
    if (thread_.joinable()) {
        double now = clockNow();
        return waiting_.load(std::memory_order_acquire) ? now : now + 1.0;
    }
    return std::min(nextLookAt_, walk_.nextFollowAt());
}

void ProcessLooker::look(double now, std::vector<Sighting>& out) {
    if (thread_.joinable()) {
        drain(readyFd_);
        std::lock_guard<std::mutex> lock(mutex_);
        waiting_.store(false, std::memory_order_release);
        if (out.empty()) {
            out.swap(queue_);
        } else {
            for (Sighting& s : queue_) out.push_back(std::move(s));
            queue_.clear();
        }
        return;
    }
    if (!walk_.isOpen()) return;
    if (inotifyFd_ >= 0 && drainEvents(inotifyFd_)) ++wakeLooks_;
    walk_.look(now, out);
    nextLookAt_ = now + settings_.lookEverySeconds;
}

LookerStats ProcessLooker::stats() const {
    LookerStats stats;
    WalkStats walk;
    if (thread_.joinable()) {
        std::lock_guard<std::mutex> lock(mutex_);
        walk = threadWalk_;
        stats.wakeLooks = threadWakeLooks_;
    } else {
        walk = walk_.stats();
        stats.wakeLooks = wakeLooks_;
    }
    stats.looks = walk.looks;
    stats.statsRead = walk.statsRead;
    stats.skipped = walk.skipped;
    stats.dropped = dropped_.load();
    stats.readerCpu = readerCpu_.load();
    stats.wakeDirs = wakeDirCount_;
    return stats;
}

void ProcessLooker::publish(std::vector<Sighting>& batch) {
    std::lock_guard<std::mutex> lock(mutex_);
    threadWalk_ = walk_.stats();
    threadWakeLooks_ = wakeLooks_;
    if (batch.empty()) return;
    std::size_t room = MaxQueuedSightings - std::min(MaxQueuedSightings, queue_.size());
    if (batch.size() > room) dropped_ += static_cast<std::int64_t>(batch.size() - room);
    for (std::size_t i = 0; i < batch.size() && i < room; ++i) queue_.push_back(std::move(batch[i]));
    batch.clear();
    if (!waiting_.exchange(true, std::memory_order_acq_rel)) {
        std::uint64_t one = 1;
        if (write(readyFd_, &one, sizeof one) < 0) {
            // Only fails when the counter is full, and then it is readable.
        }
    }
}

// The thread: owns walk_, inotifyFd_ and wakeLooks_ while it runs.
void ProcessLooker::run() {
    const double every = settings_.lookEverySeconds;
    double nextRegular = clockNow() + every;
    double wakeDue = std::numeric_limits<double>::infinity();
    double lastLook = -std::numeric_limits<double>::infinity();
    std::vector<Sighting> batch;
    for (;;) {
        double now = clockNow();
        double due = std::min({nextRegular, wakeDue, walk_.nextFollowAt()});
        timespec wait = spanOf(due - now);
        pollfd fds[2] = {{stopFd_, POLLIN, 0}, {inotifyFd_, POLLIN, 0}};
        int n = ppoll(fds, inotifyFd_ >= 0 ? 2 : 1, &wait, nullptr);
        if (n < 0 && errno != EINTR) return;
        if (n > 0 && fds[0].revents) return;
        now = clockNow();
        if (n > 0 && (fds[1].revents & POLLIN) && drainEvents(inotifyFd_))
            wakeDue = std::min(wakeDue, std::max(now, lastLook + MinWakeGapSeconds));
        bool woken = now >= wakeDue;
        if (!woken && now < nextRegular && now < walk_.nextFollowAt()) continue;
        if (woken && now < nextRegular) ++wakeLooks_;
        walk_.look(now, batch);
        lastLook = now;
        wakeDue = std::numeric_limits<double>::infinity();
        nextRegular = now + every;
        publish(batch);
    }
}
