/*
 * Turns the arguments left over by the common parser into WatchOptions and checks the output paths
 * before the watch starts. parseOptions runs the common parser first and passes its restArgs and
 * restArgIndex to AppParser, which walks them once. A returned string is an error message and
 * nullopt means success, up to usageError, which prints it. checkOutputPaths is a separate step on
 * the filled records: the write policy first, then the state of the files on disk.
 */
#include "app/app_options.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "base/safe_text.h"
#include "telemetry/metrics_file.h"
#include "telemetry/paths.h"
#include "proc/proc_metrics.h"
#include "telemetry/safe_file.h"
#include "telemetry/worker.h"
#include "telemetry/write_policy.h"
#include "app/console.h"
#include "app/table_columns.h"
#include "run/watch_run.h"

const char* const AppOptionsText =
    "app options:\n"
    "  --no-window            watch without a display (DISPLAY ignored) until\n"
    "                         SIGINT/SIGTERM/SIGHUP or --duration; --quiet drops\n"
    "                         the snapshot lines; --theme, --geometry,\n"
    "                         --fullscreen and render options are ignored,\n"
    "                         --screenshot is refused\n"
    "  --duration SECONDS     with --no-window: stop after SECONDS (must be > 0)\n"
    "  --metrics-file PATH    Prometheus text file of the restart counts,\n"
    "                         rewritten after every snapshot\n"
    "  --literal-count        count every process the comparison of two snapshots\n"
    "                         finds replaced, job churn (a loop's sleep, a build's\n"
    "                         compilers) included, and nothing between snapshots\n"
    "  --events FILE          append one JSON line per counted restart\n"
    "  --sort KEY             order of the summary and the table: restarts, command,\n"
    "                         last, rate, ended, ran or source\n"
    "  --calm-after SECONDS   a command that has not restarted for SECONDS (default\n"
    "                         60, or twice its last gap, up to 600) is calm, or\n"
    "                         gone when nothing of it runs\n"
    "  --screenshot-after SECONDS\n"
    "                         with --screenshot: capture SECONDS into the watch";

// An option that takes a value is listed twice, bare and with '=', to match the two spellings
// AppParser tests for. A new option needs its names here and a branch in AppParser::run.
const std::vector<std::string> AppOptionNames = {"--no-window", "--duration", "--duration=",
                                                 "--metrics-file", "--metrics-file=", "--literal-count",
                                                 "--events", "--events=", "--sort", "--sort=", "--calm-after", "--calm-after=",
                                                 "--screenshot-after", "--screenshot-after="};

namespace {

bool startsWith(std::string_view text, std::string_view prefix) {
    // substr clips at the end of text, so a text shorter than prefix compares unequal instead of
    // reading past its end.
    return text.substr(0, prefix.size()) == prefix;
}

// Holds references to the common record's vectors and to out, so it must not outlive either;
// parseWatchOptions uses it as a temporary. index_ is shared state: value() moves it forward when
// it takes the next entry, so run() does not see that entry as an argument of its own.
class AppParser {
public:
    AppParser(const AppOptions& common, WatchOptions& out)
        : args_(common.restArgs), argvIndex_(common.restArgIndex), out_(out) {}

    // Stops at the first error, and what earlier arguments set in out_ stays set. A repeated
    // option overwrites its earlier value.
    std::optional<std::string> run() {
        for (index_ = 0; index_ < args_.size(); ++index_) {
            const std::string& arg = args_[index_];
            if (arg == "--logic") {
                // Takes "--logic" itself along with everything behind it, so option-like words
                // after it are not parsed.
                out_.ignoredArgs.insert(out_.ignoredArgs.end(), args_.begin() + index_, args_.end());
                break;
            }
            // A single dash is not enough to be an option here: "-x" lands in ignoredArgs like a
            // plain word.
            if (!startsWith(arg, "--")) {
                out_.ignoredArgs.push_back(arg);
                continue;
            }
            std::optional<std::string> error;
            // The prefix tests include the '=' so that a longer name which merely begins like an
            // option is not taken for it.
            if (arg == "--no-window") out_.noWindow = true;
            else if (arg == "--literal-count") out_.literalCount = true;
            else if (arg == "--duration" || startsWith(arg, "--duration=")) error = duration(arg);
            else if (arg == "--metrics-file" || startsWith(arg, "--metrics-file=")) error = metrics(arg);
            else if (arg == "--events" || startsWith(arg, "--events=")) error = events(arg);
            else if (arg == "--sort" || startsWith(arg, "--sort=")) error = sort(arg);
            else if (arg == "--calm-after" || startsWith(arg, "--calm-after=")) error = seconds(arg, "--calm-after", out_.calmAfterSeconds);
            else if (arg == "--screenshot-after" || startsWith(arg, "--screenshot-after="))
                error = seconds(arg, "--screenshot-after", out_.screenshotAfterSeconds);
            if (error) return error;
        }
        return std::nullopt;
    }

private:
    // Cuts at the first '=' only, so "--events=a=b" gives "a=b". "--events=" gives an empty string
    // rather than nullopt, which is why the path and key callers test for both. A following entry
    // with a single dash is accepted as a value, so "--events -x" names the path "-x".
    std::optional<std::string> value(std::string_view arg) {
        std::size_t eq = arg.find('=');
        if (eq != std::string_view::npos) return std::string(arg.substr(eq + 1));
        if (!nextFollows() || startsWith(args_[index_ + 1], "--")) return std::nullopt;
        return args_[++index_];
    }

    // The next entry came right after this one on the command line, so no
    // common option (or its value) sits between them.
    bool nextFollows() const {
        if (index_ + 1 >= args_.size()) return false;
        if (argvIndex_.size() != args_.size()) return true;  // a record filled by hand
        // With "--duration" at argv position 1, a common option at 2 and "5" at 3, the two are
        // neighbours in args_, but 3 is not 1 + 1, so "5" is not taken as the duration.
        return argvIndex_[index_ + 1] == argvIndex_[index_] + 1;
    }

    std::optional<std::string> duration(std::string_view arg) {
        std::optional<std::string> seconds = value(arg);
        if (!seconds) return "--duration needs seconds";
        if (!parsePositiveSeconds(*seconds, out_.durationSeconds)) {
            return "invalid --duration '" + *seconds + "' (must be a number > 0)";
        }
        return std::nullopt;
    }

    // Shared by the options whose seconds must also be finite; option is the bare name for the
    // messages, as arg may carry "=value".
    std::optional<std::string> seconds(std::string_view arg, const std::string& option, double& out) {
        std::optional<std::string> text = value(arg);
        if (!text) return option + " needs seconds";
        if (!parsePositiveSeconds(*text, out) || !std::isfinite(out))
            return "invalid " + option + " '" + *text + "' (must be a number > 0)";
        return std::nullopt;
    }

    std::optional<std::string> metrics(std::string_view arg) {
        std::optional<std::string> path = value(arg);
        if (!path || path->empty()) return "--metrics-file needs a path";
        out_.metricsPath = *path;
        return std::nullopt;
    }

    std::optional<std::string> events(std::string_view arg) {
        std::optional<std::string> path = value(arg);
        if (!path || path->empty()) return "--events needs a path";
        out_.eventsPath = *path;
        return std::nullopt;
    }

    std::optional<std::string> sort(std::string_view arg) {
        std::optional<std::string> key = value(arg);
        if (!key || key->empty()) return "--sort needs a key";
        // The key is only validated here; the word itself is stored, not the order it stands for.
        if (!sortOrderOf(*key)) return "invalid --sort '" + *key + "' (" + sortKeyList() + ")";
        out_.sortKey = *key;
        return std::nullopt;
    }

    const std::vector<std::string>& args_;
    const std::vector<int>& argvIndex_;
    std::size_t index_ = 0;
    WatchOptions& out_;
};

// Prints the message with the whole usage text and returns ParseError, so a caller can pass the
// result straight on.
int usageError(const std::string& message) {
    std::fprintf(stderr, "error: %s\n%s", message.c_str(),
                 buildUsage("flapscan", AppOptionsText, ProcMetricNames).c_str());
    return ParseError;
}

}  // namespace

WatchOptions& watchOptions() {
    // Allocated once and never deleted, so the record stays valid while static objects are
    // destroyed at exit.
    static WatchOptions* options = new WatchOptions;
    return *options;
}

std::optional<std::string> parseWatchOptions(const AppOptions& common, WatchOptions& out) {
    if (std::optional<std::string> error = AppParser(common, out).run()) return error;
    // Tested after the whole walk, so "--duration 5 --no-window" passes in either order. The field
    // starts at 0 and only positive values are accepted, so > 0 means the option was given.
    if (out.durationSeconds > 0 && !out.noWindow) return "--duration needs --no-window";
    // A screenshot that cannot be taken must not look like a run that went well.
    if (out.noWindow && !common.screenshotPath.empty()) {
        return "--screenshot needs a window (not with --no-window)";
    }
    if (out.screenshotAfterSeconds > 0 && common.screenshotPath.empty())
        return "--screenshot-after needs --screenshot";
    return std::nullopt;
}

TelemetrySettings telemetrySettings(const AppOptions& common) {
    // Filled by position: the order here must follow the members of TelemetrySettings. The last
    // value turns false at a verbosity below 0, the same test that makes the console quiet.
    return {common.loggingPath, common.screenshotPath, common.intervalSeconds,
            common.verbosity >= 0};
}

int parseOptions(int argc, char** argv, const std::string& version, AppOptions& common,
                 WatchOptions& out) {
    int parsed = parseCommonOptions(argc, argv, "flapscan", version, AppOptionsText,
                                    AppOptionNames, ProcMetricNames, common);
    // When the common parser has already served the request or failed, its result is returned and
    // the app options are not looked at.
    if (parsed != ParseRun) return parsed;
    if (std::optional<std::string> error = parseWatchOptions(common, out)) return usageError(*error);
    return ParseRun;
}

// An empty result means no problem, and checkOutputPaths relies on that. NoNewFile leaves the
// switch for the message built from directory and errno value; a kind added without a case would
// end there too.
std::string pathProblemText(const std::string& option, const std::string& path,
                            const PathProblem& problem) {
    switch (problem.kind) {
    case PathProblem::Writable: return {};
    case PathProblem::Directory: return option + " " + path + " is a directory";
    case PathProblem::NotRegular: return option + " " + path + " is not a regular file";
    case PathProblem::Refused: return option + " " + path + ": " + problem.reason;
    case PathProblem::NoNewFile: break;
    }
    return "cannot write " + option + " " + path + " (directory " + problem.directory +
           "): " + std::strerror(problem.error);
}

namespace {

// Where another user could have placed or swapped what is written to:
// refused for every output alike, before anything is created. A
// descriptor's name (/dev/stdout) is followed, as the writers do. False
// after the error line.
bool policedOutputsAllowed(const AppOptions& common, const WatchOptions& watch) {
    // The order matters: the loop picks out the first two entries by index as the outputs that are
    // appended to.
    const std::pair<const char*, const std::string*> outputs[] = {
        {"--events", &watch.eventsPath},
        {"--logging", &common.loggingPath},
        {"--metrics-file", &watch.metricsPath},
        {"--screenshot", &common.screenshotPath},
    };
    for (const auto& [option, path] : outputs) {
        // Neither an unset option nor standard output names a place on disk to be judged.
        if (path->empty() || namesStandardOutput(*path)) continue;
        // These comparisons are of pointers, not text. They hold because option comes from this
        // same array; a separately written "--events" literal need not be equal. A path under the
        // device tree counts as appended whatever its option.
        bool appended = option == outputs[0].first || option == outputs[1].first || underDeviceTree(*path);
        std::string refused = outputPathProblem(*path, appended ? OutputUse::Append : OutputUse::Replace);
        if (refused.empty()) continue;
        std::fprintf(stderr, "error: %s\n", safeText(std::string(option) + " " + *path + ": " + refused).c_str());
        return false;
    }
    return true;
}

}  // namespace

// Reports the first problem only. With both the metrics file and the screenshot unusable, the
// metrics file is tested first and the status is 2.
int checkOutputPaths(const AppOptions& common, const WatchOptions& watch) {
    if (!policedOutputsAllowed(common, watch)) return 2;
    struct Output {
        const char* option;
        // A reference into common or watch, so the table must stay local to this call.
        const std::string& path;
        PathProblem (*check)(const std::string&);
        int status;
    } outputs[] = {
        {"--metrics-file", watch.metricsPath, metricsPathProblem, 2},
        {"--screenshot", common.screenshotPath, newFilePathProblem, 1},
    };
    for (const Output& o : outputs) {
        if (o.path.empty()) continue;
        std::string text = pathProblemText(o.option, o.path, o.check(o.path));
        if (text.empty()) continue;
        std::fprintf(stderr, "error: %s\n", safeText(text).c_str());
        return o.status;
    }
    return 0;
}
