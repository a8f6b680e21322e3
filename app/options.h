// The common command-line framework shared by the utilities of this family:
// the AppOptions record, the parser with its exact messages, the usage text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct Theme;

/* The parsed options: filled once by parseCommonOptions, read-only afterwards */
struct AppOptions {
    const Theme* theme = nullptr;   // chosen catalogue row, or none
    int32_t width = 0;              // 0: the window uses 960
    int32_t height = 0;             // 0: the window uses 680
    bool fullscreen = false;
    std::string screenshotPath;     // empty: no screenshot
    int32_t verbosity = 0;          // 1 --verbose, -1 --quiet
    std::string loggingPath;        // empty: no CSV log
    double intervalSeconds = 5.0;   // CSV sample interval
    std::string renderModeName;     // empty: not given
    bool prerender = false;
    std::vector<std::string> restArgs;  // what the common framework leaves alone
    std::vector<int> restArgIndex;      // argv index of each restArgs entry
};

// The process-wide record main fills; never destroyed, like every long-lived record here.
AppOptions& appOptions();

/* Parsing */
// True when the whole of value is a number > 0 (inf included, nan and the
// empty text not); then seconds holds it. --interval and --duration use it.
bool parsePositiveSeconds(const std::string& value, double& seconds);

// Result of parseCommonOptions.
enum ParseResult : int {
    ParseRun = 0,     // go on
    ParseServed = 1,  // help, version or theme list printed: exit 0
    ParseError = 2,   // error reported on stderr: exit 2
};

// Parses argv into out. Normal output goes to stdout, errors to stderr.
// On success also selects the theme and hands the render mode and the
// rounded look to the toolkit.
int parseCommonOptions(int argc, char** argv, const std::string& appName,
                       const std::string& version, const std::string& appOptionsText,
                       const std::vector<std::string>& appOptionNames,
                       const std::vector<std::string>& metricNames, AppOptions& out);

// "error: unknown theme 'nrod' (from PANELKIT_THEME); did you mean nord?" and
// a newline; from names the option or the variable that gave name.
std::string unknownThemeText(std::string_view name, std::string_view from);

std::string buildUsage(const std::string& appName, const std::string& appOptionsText,
                       const std::vector<std::string>& metricNames);
