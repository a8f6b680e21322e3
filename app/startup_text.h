// The start-up's words to the user: what went wrong and what to do about it,
// how a console watch ends, and the lines --verbose adds. Pure text; main
// prints them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct LookerStats;

/* Failures */
// The display that could not be opened, as Xlib names it (the value of
// DISPLAY, empty when unset), and the way out: --no-window.
std::string displayFailureText(const std::string& displayName);

/* The start line */
// For a console watch: how it ends (a stop signal, or --duration when
// durationSeconds > 0).
std::string consoleStopHint(double durationSeconds);

/* --verbose, on standard error */
// "flapscan: ignored arguments (not options): 'nginx'"; empty for none.
std::string ignoredArgumentsLine(const std::vector<std::string>& ignored);
// What the looker between the snapshots does in this watch: stats is null
// when it could not open under procRoot (then only the snapshots count).
std::string lookerStateLine(const LookerStats* stats, bool connector, const std::string& procRoot);
// Why the kernel's connector was tried and not used ("its check cannot
// fork: ..."): "flapscan: looker: connector not used: REASON".
std::string connectorUnusedLine(const std::string& reason);
// Its counters so far, after snapshots snapshots.
std::string lookerStatsLine(const LookerStats& stats, std::int32_t snapshots);
