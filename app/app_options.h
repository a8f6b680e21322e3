// flapscan's own options, beside the common ones: the watch without a window,
// its duration, and the metrics file. parseOptions runs both parsers and the
// checks that must pass before anything starts.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/options.h"

/* The parsed app options */
struct WatchOptions {
    bool noWindow = false;        // --no-window: no display, console lines only
    double durationSeconds = 0;   // --duration; 0: until a stop signal
    std::string metricsPath;      // --metrics-file; empty: none
    std::string eventsPath;       // --events; empty: none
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

// Common options, app options, then the metrics path on disk; reports a usage
// error itself. ParseRun, ParseServed (exit 0) or ParseError (exit 2).
int parseOptions(int argc, char** argv, const std::string& version, AppOptions& common,
                 WatchOptions& out);
