#include "telemetry/worker.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "telemetry/capture.h"
#include "telemetry/event_log.h"

namespace {

/* Process-wide state the worker and the signal handlers touch */
// Nothing here has a destructor that could run under the worker: plain
// values, or objects made with new and never deleted.
static_assert(std::atomic<int>::is_always_lock_free);
std::atomic<int> stopFlag{0};
int wakeRead = -1;
int wakeWrite = -1;
SharedDisplay processDisplay;

EventLog& sharedLog() {
    static EventLog* log = new EventLog;
    return *log;
}

// A run with neither output left only waits for the stop signal.
constexpr double IdleWaitSeconds = 1e9;

struct WorkerArgs {
    Display* display;
    Window window;
    const AppOptions* options;
};

/* Signals and the exit hook */
void onTermination(int) {
    int saved = errno;
    stopFlag.store(1);
    if (wakeWrite != -1) {
        const char one = 1;
        [[maybe_unused]] ssize_t n = write(wakeWrite, &one, 1);
    }
    errno = saved;
}

void installTerminationHandler(int signal) {
    struct sigaction action{};
    action.sa_handler = onTermination;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(signal, &action, nullptr);
}

void closeLogAtExit() { sharedLog().close(); }

/* Ending the process from the worker */
[[noreturn]] void endProcess(int status) {
    sharedLog().close();
    // Output main has buffered would be lost by _exit; never wait for main to
    // get it out of the way, though.
    if (ftrylockfile(stdout) == 0) {
        fflush_unlocked(stdout);
        funlockfile(stdout);
    }
    _exit(status);
}

void takeSample() {
    EventLog& log = sharedLog();
    std::lock_guard<std::mutex> hold(log.mutex);
    log.writeRow(sampleMetrics(), "sample");
}

// Ends the process unless main has closed the display already; then there is
// nothing to capture and it answers false.
bool takeScreenshot(const WorkerArgs& args) {
    if (!acquireSharedDisplay(processDisplay)) return false;
    const std::string& path = args.options->screenshotPath;
    std::string error;
    XLockDisplay(args.display);
    bool ok = captureWindow(args.display, args.window, 0, 0, path, error);
    XUnlockDisplay(args.display);
    // Still holding the display: main cannot close it and exit with its own
    // status before this status is final.
    if (!ok) {
        std::fprintf(stderr, "error: %s\n", error.c_str());
        endProcess(1);
    }
    if (args.options->verbosity >= 0) std::fprintf(stderr, "screenshot written to %s\n", path.c_str());
    endProcess(0);
}

int64_t monotonicNs() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t(now.tv_sec) * 1000000000 + now.tv_nsec;
}

[[noreturn]] void runWorker(const WorkerArgs& args) {
    const AppOptions& options = *args.options;
    int64_t start = monotonicNs();
    WorkerSchedule schedule{!options.loggingPath.empty(), !options.screenshotPath.empty(),
                            options.intervalSeconds};
    if (schedule.logging) {
        takeSample();
        schedule.nextSampleAt = schedule.interval;
    }
    while (!stopFlag.load()) {
        WorkerStep step = planStep(schedule, elapsedSeconds(monotonicNs() - start));
        if (step.screenshot) {
            takeScreenshot(args);
            schedule.screenshot = false;  // the window was closed first
            continue;
        }
        if (step.sample) takeSample();
        if (step.wait > 0) waitForWake(wakeRead, step.wait);
    }
    endProcess(0);
}

void* workerThread(void* arg) {
    // A screenshot written to a pipe whose reader has gone must fail with an
    // error, not kill the process.
    sigset_t pipeSignal;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);
    runWorker(*static_cast<WorkerArgs*>(arg));
}

void startWorker(Display* display, Window window, const AppOptions& options) {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    int failed = pthread_create(&thread, &attr, workerThread, new WorkerArgs{display, window, &options});
    pthread_attr_destroy(&attr);
    if (failed) {
        std::fprintf(stderr, "error: cannot start the sampling worker: %s\n", std::strerror(failed));
        std::exit(1);
    }
}

/* Metrics */
unsigned long countProcessEntries(const std::string& procRoot) {
    DIR* dir = opendir(procRoot.c_str());
    if (!dir) return 0;
    unsigned long count = 0;
    while (dirent* entry = readdir(dir))
        if (entry->d_name[0] >= '0' && entry->d_name[0] <= '9') ++count;
    closedir(dir);
    return count;
}

long readProcsRunning(const std::string& statPath) {
    std::FILE* f = std::fopen(statPath.c_str(), "re");
    if (!f) return 0;
    char line[256];  // longer lines come in pieces, each tested as a line
    long value = 0;
    while (std::fgets(line, sizeof line, f)) {
        if (std::optional<long> v = parseProcsRunning(line)) {
            value = *v;
            break;
        }
    }
    std::fclose(f);
    return value;
}

}  // namespace

void telemetryStartup(Display* display, Window window, const AppOptions& options) {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC | O_NONBLOCK) == 0) {
        wakeRead = ends[0];
        wakeWrite = ends[1];
    }
    if (!options.loggingPath.empty()) {
        std::string error;
        if (!sharedLog().open(options.loggingPath, "flapscan", {"process_count", "procs_running"},
                              error)) {
            std::fprintf(stderr, "error: %s\n", error.c_str());
            std::exit(2);
        }
        std::atexit(closeLogAtExit);
    }
    installTerminationHandler(SIGTERM);
    installTerminationHandler(SIGINT);
    startWorker(display, window, options);
}

void closeSharedDisplay(Display* display) { closeSharedDisplay(processDisplay, display); }

bool acquireSharedDisplay(SharedDisplay& shared) {
    pthread_mutex_lock(&shared.mutex);
    if (!shared.closed) return true;
    pthread_mutex_unlock(&shared.mutex);
    return false;
}

void releaseSharedDisplay(SharedDisplay& shared) { pthread_mutex_unlock(&shared.mutex); }

void closeSharedDisplay(SharedDisplay& shared, Display* display) {
    pthread_mutex_lock(&shared.mutex);
    shared.closed = true;
    pthread_mutex_unlock(&shared.mutex);
    XCloseDisplay(display);
}

std::vector<std::string> sampleMetrics(const std::string& procRoot) {
    return {std::to_string(countProcessEntries(procRoot)),
            std::to_string(readProcsRunning(procRoot + "/stat"))};
}

std::optional<long> parseProcsRunning(const char* line) {
    static constexpr char Key[] = "procs_running";
    if (std::strncmp(line, Key, sizeof Key - 1) != 0) return std::nullopt;
    const char* p = line + sizeof Key - 1;
    while (std::isspace(static_cast<unsigned char>(*p))) ++p;
    char* end = nullptr;
    long value = std::strtol(p, &end, 10);
    if (end == p) return std::nullopt;
    return value;
}

WorkerStep planStep(WorkerSchedule& s, double t) {
    WorkerStep step;
    if (s.screenshot && t >= SettleSeconds) {
        step.screenshot = true;
        return step;
    }
    if (s.logging && t >= s.nextSampleAt) {
        step.sample = true;
        s.nextSampleAt += s.interval;
        if (t >= s.nextSampleAt) s.nextSampleAt = t + s.interval;
    }
    if (s.logging && s.screenshot) step.wait = std::min(s.nextSampleAt, SettleSeconds) - t;
    else if (s.screenshot) step.wait = SettleSeconds - t;
    else if (s.logging) step.wait = s.nextSampleAt - t;
    else step.wait = IdleWaitSeconds;
    return step;
}

double elapsedSeconds(int64_t nanoseconds) { return double(nanoseconds / 1000000) / 1000.0; }

void waitForWake(int fd, double seconds) {
    seconds = std::min(seconds, IdleWaitSeconds);  // an infinite interval included
    timespec deadline;
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    time_t whole = time_t(seconds);
    deadline.tv_sec += whole;
    deadline.tv_nsec += long((seconds - double(whole)) * 1e9);
    if (deadline.tv_nsec > 999999999) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000;
    }
    for (;;) {
        timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        double remaining = double(deadline.tv_sec - now.tv_sec) + double(deadline.tv_nsec - now.tv_nsec) / 1e9;
        if (remaining <= 0) return;
        int timeout = remaining > 2147483.0 ? INT_MAX : int(remaining * 1000) + 1;
        pollfd wake{fd, POLLIN, 0};
        if (poll(&wake, 1, timeout) < 0 && errno == EINTR) continue;
        return;
    }
}
