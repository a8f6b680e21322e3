#include "watch/looker.h"

#include <link.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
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

// The C library this program runs with: every dynamically linked program
// opens the same one at its exec.
int collectLoaded(dl_phdr_info* info, size_t, void* data) {
    auto* names = static_cast<std::vector<std::string>*>(data);
    const char* name = info->dlpi_name;
    if (name && *name) names->push_back(name);
    return 0;
}

void drain(int fd) {
    std::uint64_t count;
    while (read(fd, &count, sizeof count) < 0 && errno == EINTR) {
    }
}

bool contains(const std::vector<int>& list, int value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

std::string baseName(const std::string& path) {
    std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

} // namespace

/* Pure parts */

std::vector<std::string> execDirectories(const std::string& path) {
    std::vector<std::string> candidates;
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

std::vector<std::string> libraryFiles(const std::vector<std::string>& loadedObjects) {
    std::vector<std::string> files;
    for (const std::string& object : loadedObjects) {
        if (baseName(object).rfind("libc.so", 0) != 0) continue;
        char resolved[PATH_MAX];
        if (!realpath(object.c_str(), resolved)) continue;
        if (std::find(files.begin(), files.end(), resolved) == files.end()) files.push_back(resolved);
    }
    return files;
}

namespace {
double refilled(const WakeBudget& budget, double now) {
    double since = std::max(0.0, now - budget.updatedAt);
    return std::min(budget.burst, budget.tokens + since * budget.rate);
}
} // namespace

double wakeAllowedAt(const WakeBudget& budget, double at) {
    double tokens = refilled(budget, at);
    if (tokens >= 1.0) return at;
    return at + (1.0 - tokens) / budget.rate;
}

void spendWake(WakeBudget& budget, double now) {
    budget.tokens = std::max(0.0, refilled(budget, now) - 1.0);
    budget.updatedAt = now;
}

double nextRegularAfter(double due, double every, double now) {
    double next = due + every;
    return next > now ? next : now + every;
}

double lookPeriod(const LookerSettings& settings, double now, double lastActiveAt) {
    bool calm = settings.calmLookEverySeconds > settings.lookEverySeconds &&
                now - lastActiveAt >= settings.calmAfterSeconds;
    return calm ? settings.calmLookEverySeconds : settings.lookEverySeconds;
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
    if (!(settings_.wakeLooksPerSecond > 0.0)) settings_.wakeLooksPerSecond = WakeLooksPerSecond;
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
    // The connector tells of the kernel's processes: a fixture table has none.
    if (settings_.useConnector && settings_.procRoot == "/proc") {
        events_ = std::make_unique<ProcEventSource>(settings_.procRoot);
        if (!events_->open()) events_.reset();
    }
    if (settings_.wakeOnOpen && !events_) openWake();
    nextLookAt_ = clockNow() + settings_.lookEverySeconds;
    budget_.rate = settings_.wakeLooksPerSecond;
    budget_.updatedAt = clockNow();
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
            // Signals are the event loop's business, not the reader's.
            sigset_t signals;
            sigfillset(&signals);
            for (int fault : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP}) sigdelset(&signals, fault);
            pthread_sigmask(SIG_BLOCK, &signals, nullptr);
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
    if (settings_.wakeFiles.empty()) {
        std::vector<std::string> loaded;
        dl_iterate_phdr(collectLoaded, &loaded);
        settings_.wakeFiles = libraryFiles(loaded);
    }
    bool calmWatches = settings_.calmLookEverySeconds > settings_.lookEverySeconds;
    if ((settings_.watchExecDirs || calmWatches) && settings_.execDirs.empty()) {
        const char* path = std::getenv("PATH");
        settings_.execDirs = execDirectories(path ? path : "");
    }
    inotifyFd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (inotifyFd_ < 0) return;
    armFiles();
    for (const std::string& file : settings_.wakeFiles) {
        int wd = inotify_add_watch(inotifyFd_, parentOf(file).c_str(), IN_CREATE | IN_MOVED_TO | IN_ONLYDIR);
        if (wd >= 0 && !contains(libDirWatches_, wd)) libDirWatches_.push_back(wd);
    }
    if (settings_.watchExecDirs) {
        for (const std::string& dir : settings_.execDirs) {
            int wd = inotify_add_watch(inotifyFd_, dir.c_str(), IN_OPEN | IN_ONLYDIR);
            if (wd >= 0 && !contains(execWatches_, wd)) execWatches_.push_back(wd);
        }
    }
    fileCount_ = static_cast<int>(fileWatches_.size());
    execDirCount_ = static_cast<int>(execWatches_.size());
    if (fileWatches_.empty() && execWatches_.empty()) {
        close(inotifyFd_);
        inotifyFd_ = -1;
    }
}

// Adds or removes the watches on the executables' directories (those kept
// for good by watchExecDirs stay).
void ProcessLooker::watchExecDirs(bool on) {
    if (inotifyFd_ < 0 || settings_.watchExecDirs) return;
    if (!on) {
        for (int wd : execWatches_) inotify_rm_watch(inotifyFd_, wd);
        execWatches_.clear();
        return;
    }
    for (const std::string& dir : settings_.execDirs) {
        int wd = inotify_add_watch(inotifyFd_, dir.c_str(), IN_OPEN | IN_ONLYDIR);
        if (wd >= 0 && !contains(execWatches_, wd)) execWatches_.push_back(wd);
    }
}

// (Re)adds the watches on the wake files: a new file under the same name
// (an upgrade) is another inode, which the old watch does not see.
void ProcessLooker::armFiles() {
    for (const std::string& file : settings_.wakeFiles) {
        int wd = inotify_add_watch(inotifyFd_, file.c_str(), IN_OPEN);
        if (wd >= 0 && !contains(fileWatches_, wd)) fileWatches_.push_back(wd);
    }
}

// Drains the watch descriptor: when the look the opens ask for is due.
ProcessLooker::Wake ProcessLooker::readWake(double now) {
    Wake wake{std::numeric_limits<double>::infinity(), false};
    alignas(inotify_event) char buf[4096];
    bool rearm = false;
    for (;;) {
        ssize_t n = read(inotifyFd_, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        for (char* p = buf; p < buf + n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(p);
            p += sizeof(inotify_event) + event->len;
            if (event->mask & IN_Q_OVERFLOW) {
                wake.at = std::min(wake.at, now);  // opens were lost: look anyway
            } else if (event->mask & IN_IGNORED) {
                rearm = true;
            } else if (contains(fileWatches_, event->wd)) {
                wake.at = std::min(wake.at, now);
            } else if (contains(execWatches_, event->wd)) {
                wake.at = std::min(wake.at, now + ExecOpenDelaySeconds);
            } else if (contains(libDirWatches_, event->wd)) {
                rearm = true;
            }
        }
    }
    if (rearm) armFiles();
    wake.soon = wake.at < std::numeric_limits<double>::infinity();
    return wake;
}

int ProcessLooker::wakeFd() const {
    if (thread_.joinable()) return readyFd_;
    return events_ ? events_->fd() : inotifyFd_;
}

double ProcessLooker::nextLookAt() const {
    if (thread_.joinable()) {
        if (queued_.load(std::memory_order_acquire)) return handOverAt_.load(std::memory_order_acquire);
        return clockNow() + 1.0;
    }
    if (events_) return clockNow() + 1.0;
    return std::min(nextLookAt_, walk_.nextFollowAt());
}

void ProcessLooker::look(double now, std::vector<Sighting>& out) {
    if (thread_.joinable()) {
        drain(readyFd_);
        std::vector<ExitRecord> exits;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            queued_.store(false, std::memory_order_release);
            if (out.empty()) {
                out.swap(queue_);
            } else {
                for (Sighting& s : queue_) out.push_back(std::move(s));
                queue_.clear();
            }
            exits.swap(exitQueue_);
        }
        takeExits(exits);
        return;
    }
    if (!walk_.isOpen()) return;
    if (events_) {
        std::vector<ExitRecord> exits;
        events_->read(now, out, &exits);
        takeExits(exits);
        return;
    }
    bool woken = inotifyFd_ >= 0 && readWake(now).soon;
    bool due = now >= nextLookAt_ || now >= walk_.nextFollowAt();
    if (woken) {
        double allowed = wakeAllowedAt(budget_, now);
        if (allowed > now && !due) {
            nextLookAt_ = std::min(nextLookAt_, allowed);
            return;
        }
        if (!due) {
            ++wakeLooks_;
            spendWake(budget_, now);
        }
    }
    walk_.look(now, out, woken);
    nextLookAt_ = now + settings_.lookEverySeconds;
}

void ProcessLooker::takeRecentExits(std::vector<ExitRecord>& out) {
    out.clear();
    out.swap(recentExits_);
}

LookerStats ProcessLooker::stats() const {
    LookerStats stats;
    WalkStats walk;
    if (thread_.joinable()) {
        std::lock_guard<std::mutex> lock(mutex_);
        walk = threadWalk_;
        stats.wakeLooks = threadWakeLooks_;
        stats.eventsLost = threadEventsLost_;
        clockid_t clock;
        timespec ts;
        if (pthread_getcpuclockid(const_cast<std::thread&>(thread_).native_handle(), &clock) == 0 &&
            clock_gettime(clock, &ts) == 0)
            stats.threadCpuSeconds = double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
    } else {
        walk = walk_.stats();
        stats.wakeLooks = wakeLooks_;
        if (events_) stats.eventsLost = events_->lost();
    }
    stats.looks = walk.looks;
    stats.statsRead = walk.statsRead;
    stats.skipped = walk.skipped;
    stats.dropped = dropped_.load();
    stats.pollFailures = pollFailures_.load();
    stats.readerCpu = readerCpu_.load();
    stats.wakeFiles = fileCount_;
    stats.execDirs = execDirCount_;
    return stats;
}

void ProcessLooker::takeExits(std::vector<ExitRecord>& exits) {
    for (const ExitRecord& record : exits) lastExits_.record(record.command, record.exit);
    // Kept for the facts of the restarts the next tick counts; bounded.
    if (recentExits_.size() < MaxQueuedSightings)
        for (ExitRecord& record : exits) recentExits_.push_back(std::move(record));
    exits.clear();
}

// Moves batch and exits into the queues; true when they were empty before.
bool ProcessLooker::publish(std::vector<Sighting>& batch, std::vector<ExitRecord>& exits) {
    if (settings_.onSightings && !batch.empty()) settings_.onSightings(batch);
    std::lock_guard<std::mutex> lock(mutex_);
    threadWalk_ = walk_.stats();
    threadWakeLooks_ = wakeLooks_;
    if (events_) threadEventsLost_ = events_->lost();
    if (batch.empty() && exits.empty()) return false;
    bool wasEmpty = queue_.empty() && exitQueue_.empty();
    // Exits are few (one per process) and bounded by the command table.
    if (exitQueue_.size() < MaxQueuedSightings)
        for (ExitRecord& record : exits) exitQueue_.push_back(std::move(record));
    exits.clear();
    std::size_t room = MaxQueuedSightings - std::min(MaxQueuedSightings, queue_.size());
    if (batch.size() > room) dropped_ += static_cast<std::int64_t>(batch.size() - room);
    for (std::size_t i = 0; i < batch.size() && i < room; ++i) queue_.push_back(std::move(batch[i]));
    batch.clear();
    queued_.store(!queue_.empty() || !exitQueue_.empty(), std::memory_order_release);
    return wasEmpty;
}

// The thread: owns walk_, the watches and wakeLooks_ while it runs.
void ProcessLooker::run() {
    constexpr double Never = std::numeric_limits<double>::infinity();
    const double every = settings_.lookEverySeconds;
    // With the connector, its events replace the timed looks and the wake-ups.
    const bool connector = events_ != nullptr;
    const int sourceFd = connector ? events_->fd() : inotifyFd_;
    // Calm looks only where opens can wake the looker: without the wake-up
    // a slower timer would miss short runs.
    const bool mayCalm = !connector && inotifyFd_ >= 0;
    auto period = [&](double now, double lastActive) {
        return mayCalm ? lookPeriod(settings_, now, lastActive) : every;
    };
    double lastActive = clockNow();  // busy at the start: fast looks
    bool calm = false;
    double nextRegular = connector ? Never : clockNow() + every;
    double wakeDue = Never;
    double lastLook = -Never;
    WakeBudget budget;
    budget.rate = connector ? ConnectorReadsPerSecond : settings_.wakeLooksPerSecond;
    budget.updatedAt = clockNow();
    double handOverDue = Never;
    double lastHandOver = -Never;
    std::vector<Sighting> batch;
    std::vector<ExitRecord> exits;
    auto handOverSoon = [&](double now) {
        if (handOverDue != Never) return;
        handOverDue = std::max(now, lastHandOver + HandOverSeconds);
        handOverAt_.store(handOverDue, std::memory_order_release);
    };
    for (;;) {
        double now = clockNow();
        if ((period(now, lastActive) > every) != calm) {
            calm = !calm;
            watchExecDirs(calm);
            if (!calm) nextRegular = std::min(nextRegular, now + every);
        }
        // Opens are listened to only while a look they ask for could be
        // taken; else every exec would wake the thread for nothing. Those
        // that come meanwhile wait in the kernel's queue.
        // The connector's events come under the same budget: past it they
        // wait in the socket and are read together.
        double opensFrom = Never;
        if (sourceFd >= 0 && wakeDue == Never)
            opensFrom = wakeAllowedAt(budget, connector ? now : std::max(now, lastLook + MinWakeGapSeconds));
        bool listen = opensFrom <= now;
        double due = std::min({nextRegular, wakeDue, walk_.nextFollowAt(), handOverDue,
                               listen ? Never : opensFrom});
        timespec wait = spanOf(due - now);
        pollfd fds[2] = {{stopFd_, POLLIN, 0}, {sourceFd, POLLIN, 0}};
        int n = ppoll(fds, listen && sourceFd >= 0 ? 2 : 1, &wait, nullptr);
        if (n < 0 && errno != EINTR) {
            // Ending here would stop the looks without a word: count it and
            // try again shortly (a descriptor limit may be lifted).
            pollFailures_.fetch_add(1, std::memory_order_relaxed);
            timespec pause = spanOf(PollRetrySeconds);
            nanosleep(&pause, nullptr);
            continue;
        }
        if (n > 0 && fds[0].revents) return;
        now = clockNow();
        bool readable = listen && n > 0 && (fds[1].revents & POLLIN);
        if (connector && readable) {
            events_->read(now, batch, &exits);
            spendWake(budget, now);
            if (publish(batch, exits)) handOverSoon(now);
        } else if (readable) {
            Wake wake = readWake(now);
            if (wake.soon) wakeDue = std::min(wakeDue, std::max(wake.at, lastLook + MinWakeGapSeconds));
            if (wake.soon) lastActive = now;
        }
        bool woken = now >= wakeDue;
        if (woken || now >= nextRegular || now >= walk_.nextFollowAt()) {
            if (woken && now < nextRegular) {
                ++wakeLooks_;
                spendWake(budget, now);
            }
            // This look covers the opens queued while they were not
            // listened to (when listened to, none is queued now).
            if (!woken && !listen && inotifyFd_ >= 0) readWake(now);
            std::int32_t pidBefore = walk_.lastPid();
            walk_.look(now, batch, woken);
            if (walk_.lastPid() != pidBefore || walk_.followed() > 0) lastActive = now;
            lastLook = now;
            wakeDue = Never;
            // On a fixed grid: a drifting period would leave a run as long
            // as the period between two looks. Late looks are not caught up.
            if (now >= nextRegular)
                nextRegular = nextRegularAfter(nextRegular, period(now, lastActive), now);
            if (publish(batch, exits)) handOverSoon(now);
        }
        if (now >= handOverDue) {
            handOverDue = Never;
            lastHandOver = now;
            if (queued_.load(std::memory_order_acquire)) {
                std::uint64_t one = 1;
                if (write(readyFd_, &one, sizeof one) < 0) {
                    // Only fails when the counter is full, and then it is readable.
                }
            }
        }
    }
}
