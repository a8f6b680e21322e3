// flapscan's own options, beside the common ones: the watch without a window,
// its duration, and the metrics file. parseOptions runs both parsers and the
// checks that must pass before anything starts.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/options.h"

struct PathProblem;
struct TelemetrySettings;

/* The parsed app options */
struct WatchOptions {
    bool noWindow = false;        // --no-window: no display, console lines only
    double durationSeconds = 0;   // --duration; 0: until a stop signal
    std::string metricsPath;      // --metrics-file; empty: none
    bool literalCount = false;    // --literal-count: every replacement between snapshots, jobs too
    // Arguments that are not options ("flapscan nginx", what follows
    // --logic): accepted and unused; --verbose names them.
    std::vector<std::string> ignoredArgs;
    std::string eventsPath;       // --events; empty: none
    std::string sortKey;          // --sort: a sortKeyNames word; empty: by restarts
    double calmAfterSeconds = 60; // --calm-after: the quiet time of the state rule
    double screenshotAfterSeconds = 0; // --screenshot-after; 0: once the first frame settled
};
WatchOptions& watchOptions();  // the process-wide record main fills

/* What the common parser is handed */
extern const char* const AppOptionsText;             // the usage text's app block
extern const std::vector<std::string> AppOptionNames; // accepted into restArgs

/* Parsing */
// The app options from the common parser's restArgs (up to "--logic"). A
// value is the text after '=', else the next argument on the command line
// unless that begins with "--" (a common option is never a value). Also refuses what does not go together with
// --no-window. nullopt when all is well, else the usage error's message.
std::optional<std::string> parseWatchOptions(const AppOptions& common, WatchOptions& out);

/* Hand-over */
// What the telemetry worker needs of the common options, as its own copy.
TelemetrySettings telemetrySettings(const AppOptions& common);

// Common options, then app options; reports a usage error itself, with the
// usage text. ParseRun, ParseServed (exit 0) or ParseError (exit 2).
int parseOptions(int argc, char** argv, const std::string& version, AppOptions& common,
                 WatchOptions& out);

/* The output files on disk, before anything starts */
// "--metrics-file PATH is a directory" and the like: what problem means for
// the option that named path.
std::string pathProblemText(const std::string& option, const std::string& path,
                            const PathProblem& problem);
// Not a usage mistake but the machine's state, so one error line and no
// usage: 0 when the outputs can be written, else the exit status after the
// line was printed: 2 for any output the write policy refuses (as root, a
// place another user could have prepared) and for the metrics file, 1 for
// the screenshot, as when a capture fails.
int checkOutputPaths(const AppOptions& common, const WatchOptions& watch);
