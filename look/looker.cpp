#include "look/looker.h"
#include "base/clock.h"

#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace {


// Rounded up: a wait that ended a nanosecond short of its look would wake
// the thread again for nothing.
timespec spanOf(double seconds) {
    if (!(seconds > 0.0)) return timespec{0, 0};
    if (seconds > 3600.0) seconds = 3600.0;
    timespec ts;
    ts.tv_sec = static_cast<time_t>(seconds);
    ts.tv_nsec = static_cast<long>(std::ceil((seconds - double(ts.tv_sec)) * 1e9));
    if (ts.tv_nsec >= 1000000000L) ts.tv_nsec = 999999999L;
    return ts;
}

LookerSettings settingsFor(std::string procRoot) {
    LookerSettings settings;
    settings.procRoot = std::move(procRoot);
    return settings;
}

// Signals are the event loop's business, not the reader's.
void prepareReaderThread() {
    sigset_t signals;
    sigfillset(&signals);
    for (int fault : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP}) sigdelset(&signals, fault);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
}

} // namespace

/* Looker */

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
    if (stopFd_ >= 0) close(stopFd_);
}

bool ProcessLooker::open() {
    if (thread_.joinable()) return true;
    if (!walk_.open()) return false;
    // The connector tells of the kernel's processes: a fixture table has none.
    if (settings_.useConnector && settings_.procRoot == "/proc") {
        events_ = std::make_unique<ProcEventSource>(settings_.procRoot);
        if (!events_->open()) {
            connectorWhy_ = events_->unusedBecause();
            connectorUnexpected_ = !events_->unusedAsUsual();
            events_.reset();
        }
    }
    if (settings_.wakeOnOpen && !events_) openWake();
    if (stopFd_ < 0) stopFd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (stopFd_ < 0) return false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        threadStats_.wakeFiles = wake_.fileWatches();
        threadStats_.execDirs = wake_.dirWatches();
    }
    try {
        thread_ = std::thread([this] {
            prepareReaderThread();
            run();
        });
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

// The executables' directories are watched wherever the looks may be calm,
// not added and removed at each change: a removal's events would have to
// be told from those of a replaced C library.
void ProcessLooker::openWake() {
    if (settings_.wakeFiles.empty()) settings_.wakeFiles = runningLibraryFiles();
    bool mayCalm = settings_.calmLookEverySeconds > settings_.lookEverySeconds;
    if ((settings_.watchExecDirs || mayCalm) && settings_.execDirs.empty()) {
        const char* path = std::getenv("PATH");
        settings_.execDirs = execDirectories(path ? path : "");
    }
    std::vector<std::string> dirs;
    if (settings_.watchExecDirs || mayCalm) dirs = settings_.execDirs;
    wake_.open(settings_.wakeFiles, dirs);
    wakeArmed_ = wake_.fileWatches() > 0 || (settings_.watchExecDirs && wake_.dirWatches() > 0);
}

ScheduleSettings ProcessLooker::scheduleSettings() const {
    ScheduleSettings s;
    s.every = settings_.lookEverySeconds;
    s.calmEvery = settings_.calmLookEverySeconds;
    s.calmAfter = settings_.calmAfterSeconds;
    s.wakeArmed = wakeArmed_;
    s.dirsAlways = settings_.watchExecDirs;
    s.connector = events_ != nullptr;
    s.wakeRate = settings_.wakeLooksPerSecond;
    return s;
}

void ProcessLooker::takeSightings(std::vector<Sighting>& out) {
    std::vector<ExitRecord> exits;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (out.empty()) {
            out.swap(queue_);
        } else {
            for (Sighting& s : queue_) out.push_back(std::move(s));
            queue_.clear();
        }
        exits.swap(exitQueue_);
    }
    takeExits(exits);
}

void ProcessLooker::takeRecentExits(std::vector<ExitRecord>& out) {
    out.clear();
    out.swap(recentExits_);
}

LookerStats ProcessLooker::stats() const {
    LookerStats stats;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stats = threadStats_;
    }
    if (std::optional<double> cpu = threadCpuSeconds(const_cast<std::thread&>(thread_)))
        stats.threadCpuSeconds = *cpu;
    stats.dropped = dropped_.load();
    stats.pollFailures = pollFailures_.load();
    return stats;
}

void ProcessLooker::takeExits(std::vector<ExitRecord>& exits) {
    for (const ExitRecord& record : exits) lastExits_.record(record.command, record.exit);
    // Kept for the facts of the restarts the next tick counts; bounded.
    if (recentExits_.size() < MaxQueuedSightings)
        for (ExitRecord& record : exits) recentExits_.push_back(std::move(record));
    exits.clear();
}

// Moves batch and exits into the queues and the thread's counters into
// their shared copy.
void ProcessLooker::share(std::vector<Sighting>& batch, std::vector<ExitRecord>& exits) {
    if (settings_.onSightings && !batch.empty()) settings_.onSightings(batch);
    std::lock_guard<std::mutex> lock(mutex_);
    const WalkStats& walk = walk_.stats();
    threadStats_.looks = walk.looks;
    threadStats_.statsRead = walk.statsRead;
    threadStats_.skipped = walk.skipped;
    threadStats_.wakeLooks = wakeLooks_;
    threadStats_.wakeUps = wakeUps_;
    threadStats_.wakeFiles = wake_.fileWatches();
    threadStats_.execDirs = wake_.dirWatches();
    threadStats_.rearms = wake_.rearms();
    if (events_) threadStats_.eventsLost = events_->lost();
    // Exits are few (one per process) and bounded by the command table.
    if (exitQueue_.size() < MaxQueuedSightings)
        for (ExitRecord& record : exits) exitQueue_.push_back(std::move(record));
    exits.clear();
    std::size_t room = MaxQueuedSightings - std::min(MaxQueuedSightings, queue_.size());
    if (batch.size() > room) dropped_ += static_cast<std::int64_t>(batch.size() - room);
    for (std::size_t i = 0; i < batch.size() && i < room; ++i) queue_.push_back(std::move(batch[i]));
    batch.clear();
}

// The thread: owns walk_, wake_, events_ and the counters while it runs;
// when to wake and look is the schedule's.
void ProcessLooker::run() {
    const bool connector = events_ != nullptr;
    const int filesFd = connector ? events_->fd() : wake_.filesFd();
    const int dirsFd = connector ? -1 : wake_.dirsFd();
    ScheduleState schedule = startSchedule(scheduleSettings(), monotonicSeconds());
    std::vector<Sighting> batch;
    std::vector<ExitRecord> exits;
    for (;;) {
        double now = monotonicSeconds();
        double followAt = connector ? NeverDue : walk_.nextFollowAt();
        Wait wait = nextWake(schedule, now, followAt);
        pollfd fds[3] = {{stopFd_, POLLIN, 0}, {-1, POLLIN, 0}, {-1, POLLIN, 0}};
        if (wait.files) fds[1].fd = filesFd;
        if (wait.dirs) fds[2].fd = dirsFd;
        timespec span = spanOf(wait.until - now);
        int n = ppoll(fds, 3, &span, nullptr);
        if (n < 0 && errno != EINTR) {
            // Ending here would stop the looks without a word: count it and
            // try again shortly (a descriptor limit may be lifted).
            pollFailures_.fetch_add(1, std::memory_order_relaxed);
            timespec pause = spanOf(PollRetrySeconds);
            nanosleep(&pause, nullptr);
            continue;
        }
        if (n > 0 && fds[0].revents) return;
        ++wakeUps_;
        now = monotonicSeconds();
        if (n > 0 && (fds[1].revents & POLLIN))
            onWake(schedule, now, connector ? now : wake_.readFiles(now));
        if (n > 0 && (fds[2].revents & POLLIN)) onWake(schedule, now, wake_.readDirs(now));
        LookDecision look = lookDue(schedule, now, followAt);
        if (look.look && connector) {
            events_->read(now, batch, &exits);
            onLook(schedule, now, look, true);
        } else if (look.look) {
            if (look.countsAsWake) ++wakeLooks_;
            // This look covers the opens queued while they were not
            // listened to.
            if (!wait.files) onWake(schedule, now, wake_.readFiles(now));
            if (!wait.dirs) wake_.readDirs(now);
            std::int32_t pidBefore = walk_.lastPid();
            walk_.look(now, batch, look.woken);
            onLook(schedule, now, look, walk_.lastPid() != pidBefore || walk_.followed() > 0);
        }
        share(batch, exits);
    }
}
