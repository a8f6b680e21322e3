/*
 * Runs the watch as a loop without a display: sleep until the next due time, the deadline or a
 * stop signal, then let the run do its work. Two listeners on the run's view turn counted restarts
 * and state changes into text lines for run.console. They are added before startLive, and the run
 * is stopped before the console is drained, so that its closing lines are among those drained.
 */
#include "app/headless.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <limits>

#include "app/console.h"
#include "base/safe_text.h"
#include "telemetry/stop_signal.h"
#include "telemetry/worker.h"

namespace {

// Waits up to seconds for either descriptor (-1: none) to become readable.
void waitForEither(int first, int second, double seconds) {
    // Written as a negation so that NaN returns at once too, like zero and negative times.
    if (!(seconds > 0)) return;
    pollfd fds[2] = {{first, POLLIN, 0}, {second, POLLIN, 0}};
    // The cap keeps the product within int and also takes infinity. The added millisecond makes up
    // for truncation: 0.0004 s becomes 1, not 0, which would make the loop spin.
    int timeout = seconds > 2147483.0 ? INT_MAX : static_cast<int>(seconds * 1000) + 1;
    // A signal ends the wait early; the loop looks at the stop flag and the
    // due time again, so there is nothing to resume.
    poll(fds, 2, timeout);
}

void printRestart(WatchRun& run, const CountedRestart& restart) {
    const RestartFacts* facts = run.factsOf(restart);
    std::string line = restartLine(std::time(nullptr), restart, run.sourceOf(restart.command),
                                   facts ? restartFactsText(*facts) : std::string());
    if (run.console) run.console(ConsoleLine{ConsoleKind::Restart, line});
}

void printStateChange(WatchRun& run, const StateChange& change) {
    const std::int32_t* count = nullptr;
    auto it = run.tracker().counts.find(change.command);
    // A command without an entry in counts is printed with count 0.
    if (it != run.tracker().counts.end()) count = &it->second;
    std::string line = stateLine(std::time(nullptr), change, count ? *count : 0,
                                 run.wallTimeOf(change.lastRestart));
    if (run.console) run.console(ConsoleLine{ConsoleKind::State, line});
}

}  // namespace

std::string stateLine(std::time_t when, const StateChange& change, std::int32_t count, double lastRestartWall) {
    return utcStamp(static_cast<double>(when)) + " " + std::string(stateName(change.state)) + ": " +
           quotedSafeText(change.command) + " (count " + std::to_string(count) + "), last restart " +
           utcStamp(lastRestartWall) + "\n";
}

std::string restartLine(std::time_t when, const CountedRestart& restart, std::string_view source,
                        std::string_view facts) {
    char stamp[32];
    std::tm utc{};
    gmtime_r(&when, &utc);
    std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &utc);
    std::string line = std::string(stamp) + " restart: " + quotedSafeText(restart.command) +
                       " (count " + std::to_string(restart.count) + ")";
    if (!facts.empty()) line.append(" ").append(safeText(facts));
    if (!source.empty()) line += std::string(facts.empty() ? "" : ",") + " from " + safeText(source);
    // safeText has replaced control bytes in the parts, so this newline is the only one.
    return line + "\n";
}

int watchWithoutWindow(WatchRun& run, const AppOptions& options, const WatchOptions& watch) {
    if (!options.loggingPath.empty()) {
        // Comes before anything of the run is started, so a failure can return without stopping
        // it.
        TelemetryStart started = telemetryStartup(nullptr, 0, telemetrySettings(options));
        if (!started.ok) {
            // The text may quote the log's first line: bytes from the file.
            std::fprintf(stderr, "error: %s\n", safeText(started.error).c_str());
            return started.status;
        }
    }
    installStopHandlers();
    standardConsole().quiet = options.verbosity < 0;
    run.view.restarted.add(printRestart);
    run.view.stateChanged.add(printStateChange);
    run.summaryStates = true;
    // Set before startLive, so the time spent starting counts towards the duration.
    double deadline = watch.durationSeconds > 0 ? monotonicSeconds() + watch.durationSeconds
                                                : std::numeric_limits<double>::infinity();
    run.startLive();
    for (;;) {
        double now = monotonicSeconds();
        if (stopRequested() || now >= deadline) break;
        // With work due in 2 s and the deadline 0.5 s away, this waits 501 ms at most. poll
        // ignores the -1 descriptor.
        waitForEither(-1, stopWakeFd(), std::min(run.secondsUntilDue(now), deadline - now));
        now = monotonicSeconds();
        // Asked again after the wait, so no further service begins once the time is up.
        if (stopRequested() || now >= deadline) break;
        run.service(now);
    }
    run.stop();
    endConsole(standardConsole(), STDERR_FILENO);
    return run.neverReadTable() ? 1 : 0;
}
