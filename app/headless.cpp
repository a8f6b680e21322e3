#include "app/headless.h"

#include <poll.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <limits>

#include "telemetry/stop_signal.h"
#include "telemetry/worker.h"

namespace {

// Waits up to seconds for either descriptor (-1: none) to become readable.
void waitForEither(int first, int second, double seconds) {
    if (!(seconds > 0)) return;
    pollfd fds[2] = {{first, POLLIN, 0}, {second, POLLIN, 0}};
    int timeout = seconds > 2147483.0 ? INT_MAX : static_cast<int>(seconds * 1000) + 1;
    // A signal ends the wait early; the loop looks at the stop flag and the
    // due time again, so there is nothing to resume.
    poll(fds, 2, timeout);
}

constexpr std::string_view SnapshotPrefix = "snapshot ";

// The console of a quiet watch: stdout through a SnapshotLineFilter.
ssize_t writeFiltered(void* cookie, const char* data, size_t size) {
    std::string out = static_cast<SnapshotLineFilter*>(cookie)->pass({data, size});
    std::fwrite(out.data(), 1, out.size(), stdout);
    std::fflush(stdout);
    return static_cast<ssize_t>(size);
}

std::FILE* quietConsole() {
    cookie_io_functions_t io{};
    io.write = writeFiltered;
    std::FILE* console = fopencookie(new SnapshotLineFilter, "w", io);  // lives with the process
    return console ? console : stdout;
}

void printRestart(WatchRun& run, const CountedRestart& restart) {
    const RestartFacts* facts = run.factsOf(restart);
    std::string line = restartLine(std::time(nullptr), restart, run.sourceOf(restart.command),
                                   facts ? restartFactsText(*facts) : std::string());
    std::fputs(line.c_str(), run.console);
    std::fflush(run.console);
}

}  // namespace

std::string SnapshotLineFilter::pass(std::string_view chunk) {
    std::string out;
    while (!chunk.empty()) {
        if (!decided_) {
            std::size_t want = SnapshotPrefix.size() - head_.size();
            std::size_t take = std::min(want, chunk.size());
            std::size_t newline = chunk.substr(0, take).find('\n');
            if (newline != std::string_view::npos) take = newline + 1;
            head_.append(chunk.substr(0, take));
            chunk.remove_prefix(take);
            bool ended = head_.back() == '\n';
            if (!ended && head_.size() < SnapshotPrefix.size()) break;  // wait for more
            decided_ = true;
            dropping_ = head_ == SnapshotPrefix;
            if (!dropping_) out += head_;
            head_.clear();
            if (ended) decided_ = false;
            continue;
        }
        std::size_t newline = chunk.find('\n');
        std::size_t take = newline == std::string_view::npos ? chunk.size() : newline + 1;
        if (!dropping_) out.append(chunk.substr(0, take));
        chunk.remove_prefix(take);
        if (newline != std::string_view::npos) decided_ = false;
    }
    return out;
}

std::string restartLine(std::time_t when, const CountedRestart& restart, std::string_view source,
                        std::string_view facts) {
    char stamp[32];
    std::tm utc{};
    gmtime_r(&when, &utc);
    std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &utc);
    std::string line = std::string(stamp) + " restart: " + consoleSafeName(restart.command) +
                       " (count " + std::to_string(restart.count) + ")";
    if (!facts.empty()) line += " " + consoleSafeName(facts);
    if (!source.empty()) line += std::string(facts.empty() ? "" : ",") + " from " + consoleSafeName(source);
    return line + "\n";
}

int watchWithoutWindow(WatchRun& run, const AppOptions& options, const WatchOptions& watch) {
    if (!options.loggingPath.empty()) {
        TelemetryStart started = telemetryStartup(nullptr, 0, options, StopHandling::LeaveToCaller);
        if (!started.ok) {
            // The text may quote the log's first line: bytes from the file.
            std::fprintf(stderr, "error: %s\n", consoleSafeName(started.error).c_str());
            return started.status;
        }
    }
    installStopHandlers();
    if (options.verbosity < 0) run.console = quietConsole();
    run.view.restarted = printRestart;
    double deadline = watch.durationSeconds > 0 ? monotonicSeconds() + watch.durationSeconds
                                                : std::numeric_limits<double>::infinity();
    run.startLive();
    for (;;) {
        double now = monotonicSeconds();
        if (stopRequested() || now >= deadline) break;
        waitForEither(run.wakeFd(), stopWakeFd(), std::min(run.secondsUntilDue(now), deadline - now));
        now = monotonicSeconds();
        if (stopRequested() || now >= deadline) break;
        run.service(now);
    }
    run.stop();
    return 0;
}
