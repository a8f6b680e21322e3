/*
 * Builds the start-up and --verbose messages from values the caller passes in, keeping no state
 * between calls. Strings that come from outside, such as the display name, arguments, paths and
 * reasons, go through safeText before they join a message. The complete lines end in a newline;
 * consoleStopHint returns a bare phrase for the caller to place.
 */
#include "app/startup_text.h"

#include <cmath>
#include <cstdio>

#include "base/safe_text.h"
#include "look/looker.h"
#include "run/watch_run.h"

namespace {

// Without many the plural is one plus "s": 3 and "file" give "3 files". Irregular words pass their
// own plural.
std::string counted(long n, const char* one, const char* many = nullptr) {
    std::string text = std::to_string(n);
    text += ' ';
    if (n == 1) return text + one;
    return many ? text + many : text + one + "s";
}

}  // namespace

std::string displayFailureText(const std::string& displayName) {
    std::string text = displayName.empty()
                           ? "flapscan: cannot open display (DISPLAY is not set)"
                           : "flapscan: cannot open display '" + safeText(displayName) +
                                 "' (from DISPLAY)";
    return text + "; --no-window watches without a display\n";
}

std::string consoleStopHint(double durationSeconds) {
    constexpr const char* Signals = "SIGINT (Ctrl-C), SIGTERM or SIGHUP";
    // --duration=inf is accepted and never ends the watch.
    if (!(durationSeconds > 0) || std::isinf(durationSeconds)) return std::string(Signals) + " to finish";
    char text[128];
    std::snprintf(text, sizeof text, "stops after %gs (--duration) or on %s", durationSeconds,
                  Signals);
    return text;
}

std::string ignoredArgumentsLine(const std::vector<std::string>& ignored) {
    if (ignored.empty()) return {};
    std::string line = "flapscan: ignored arguments (not options):";
    for (const std::string& arg : ignored) line += " '" + safeText(arg) + "'";
    return line + "\n";
}

std::string lookerStateLine(const LookerStats* stats, bool connector, const std::string& procRoot) {
    // Must come first: the later branches read through stats.
    if (!stats) {
        return "flapscan: looker: cannot open " + safeText(procRoot) +
               "/loadavg; no looks between snapshots, only the snapshots count\n";
    }
    std::string line = "flapscan: looker: on";
    // The connector is reported ahead of the watch counts, which are then not mentioned even when
    // they are above zero.
    if (connector) return line + ", process events from the kernel's connector\n";
    if (stats->wakeFiles == 0 && stats->execDirs == 0) {
        return line + ", timed looks only (no inotify wake-up on program starts)\n";
    }
    // One file and three directories read "(1 file and 3 directories watched)".
    return line + ", woken by program starts (" + counted(stats->wakeFiles, "file") + " and " +
           counted(stats->execDirs, "directory", "directories") + " watched)\n";
}

std::string connectorUnusedLine(const std::string& reason) {
    return "flapscan: looker: connector not used: " + safeText(reason) + "\n";
}

std::string lookerStatsLine(const LookerStats& s, std::int32_t snapshots) {
    char text[320];
    // The casts make each argument match its printf conversion whatever integer type the counter
    // has; a mismatch would be undefined behaviour.
    std::snprintf(text, sizeof text,
                  "flapscan: looker after %ld snapshots: %lld looks (%lld woken), %lld stat "
                  "files read, %lld pids over the per-look cap, %lld sightings dropped, "
                  "%lld connector events lost, %.2fs CPU\n",
                  static_cast<long>(snapshots), static_cast<long long>(s.looks),
                  static_cast<long long>(s.wakeLooks), static_cast<long long>(s.statsRead),
                  static_cast<long long>(s.skipped), static_cast<long long>(s.dropped),
                  static_cast<long long>(s.eventsLost), s.threadCpuSeconds);
    return text;
}
