/*
 * Walks argv once from left to right and fills an AppOptions record. Each option is handled by a
 * step that returns nullopt to go on or a status that run passes straight back; nothing is rolled
 * back, so fields set before an error keep their values. Arguments meant for the application are
 * stored with their position instead of being interpreted. A walk that ends without a status goes
 * on to finish, which settles the theme and is the one place where the toolkit's theme and render
 * settings are changed.
 */
#include "app/options.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>

#include "app/themes.h"
#include "toolkit/render_settings.h"

namespace {

// substr cuts the count to the length of text, so a text shorter than prefix compares unequal and
// needs no length test.
bool startsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

// "--name" exactly, or "--name=..." with a value.
bool isOption(std::string_view arg, std::string_view name) {
    // The size test must come before the index: with the name "--interval", position 10 is read
    // only when arg has more than 10 characters. "--intervals" has an 's' there and does not
    // match.
    return arg == name || (startsWith(arg, name) && arg.size() > name.size() &&
                           arg[name.size()] == '=');
}

// A listed name ending in '=' works as a prefix: "--top=" would accept "--top=5" and "--top=", but
// not "--top". Other names must match whole. The empty test protects back(), which is undefined on
// an empty string.
bool acceptedAppOption(std::string_view arg, const std::vector<std::string>& names) {
    for (const std::string& name : names) {
        if (arg == name) return true;
        if (!name.empty() && name.back() == '=' && startsWith(arg, name)) return true;
    }
    return false;
}

// 640x480..7680x4320; the numbers are read as long so that a value beyond
// int32 cannot wrap around into the accepted range.
bool parseGeometry(const std::string& value, int32_t& width, int32_t& height) {
    long w = 0;
    long h = 0;
    char trailing = 0;
    // The third conversion exists to catch leftovers: "800x600" converts two items, "800x600px"
    // three and "800x" one, so only exactly two is a geometry.
    if (std::sscanf(value.c_str(), "%ldx%ld%c", &w, &h, &trailing) != 2) return false;
    if (w < 640 || w > 7680 || h < 480 || h > 4320) return false;
    // Written only after both numbers passed, so a refused value leaves the caller's size as it
    // was; the range also makes the casts lossless.
    width = static_cast<int32_t>(w);
    height = static_cast<int32_t>(h);
    return true;
}

// Good for one run. It holds references to the caller's strings and lists, so it must not outlive
// the call that made it.
class Parser {
public:
    Parser(int argc, char** argv, const std::string& appName, const std::string& version,
           const std::string& appOptionsText, const std::vector<std::string>& appOptionNames,
           const std::vector<std::string>& metricNames, AppOptions& out)
        : argc_(argc), argv_(argv), appName_(appName), version_(version),
          appOptionsText_(appOptionsText), appOptionNames_(appOptionNames),
          metricNames_(metricNames), out_(out) {}

    int run() {
        // The index is a member because optionValue and chooseTheme's caller move it past a value
        // they consume; the loop then steps to the argument after that value.
        for (index_ = 1; index_ < argc_; ++index_) {
            std::string_view arg = argv_[index_];
            if (arg == "--logic") {
                // From "--logic" on, everything is kept unexamined, itself included: a later
                // "--help" or an unknown option is the application's to judge.
                for (int i = index_; i < argc_; ++i) keep(argv_[i], i);
                break;
            }
            std::optional<int> result = examine(arg);
            if (result) return *result;
        }
        return finish();
    }

private:
    // nullopt: go on with the next argument; a value: the parse ends with it.
    std::optional<int> examine(std::string_view arg) {
        if (arg == "--help" || arg == "-h") {
            std::fputs(buildUsage(appName_, appOptionsText_, metricNames_).c_str(), stdout);
            return ParseServed;
        }
        if (arg == "--version") {
            std::printf("%s %s\n", appName_.c_str(), version_.c_str());
            return ParseServed;
        }
        if (arg == "--theme") {
            // A following word that starts with "--" is not taken as the name, so "--theme
            // --quiet" lists the themes and ends there.
            if (index_ + 1 >= argc_ || startsWith(argv_[index_ + 1], "--")) {
                listThemes(stdout);
                return ParseServed;
            }
            return chooseTheme(argv_[++index_], "--theme");
        }
        // 8 is the length of "--theme=". With nothing after it the empty name is looked up like
        // any other, and no list is served.
        if (startsWith(arg, "--theme=")) return chooseTheme(arg.substr(8), "--theme");
        if (isOption(arg, "--geometry")) return geometry(arg);
        if (arg == "--fullscreen") {
            out_.fullscreen = true;
            return std::nullopt;
        }
        if (isOption(arg, "--screenshot")) return screenshot(arg);
        if (arg == "--verbose" || arg == "--quiet") {
            // One field holds both, so the last of the two on the command line wins.
            out_.verbosity = arg == "--verbose" ? 1 : -1;
            return std::nullopt;
        }
        if (isOption(arg, "--logging")) return logging(arg);
        if (isOption(arg, "--interval")) return interval(arg);
        if (arg == "--prerender") {
            out_.prerender = true;
            return std::nullopt;
        }
        if (isOption(arg, "--render-mode")) return renderModeOption(arg);
        // Common options were tested above, so an application name cannot replace one. Only words
        // starting with "--" can be unknown; "-x" or a plain word is kept.
        if (startsWith(arg, "--") && !acceptedAppOption(arg, appOptionNames_)) {
            return usageError("unknown option " + std::string(arg));
        }
        keep(arg, index_);
        return std::nullopt;
    }

    // Left to the application, which needs to know what followed what.
    void keep(std::string_view arg, int index) {
        // Both lists must grow together: restArgs[i] came from argv[restArgIndex[i]]. For "a
        // --quiet b" the indexes are 1 and 3, and the gap shows that something stood between.
        out_.restArgs.emplace_back(arg);
        out_.restArgIndex.push_back(index);
    }

    // After '=' when there is one (possibly empty), else the next argument
    // whatever it looks like; nullopt when there is no next argument.
    std::optional<std::string> optionValue(std::string_view arg) {
        // The first '=' splits, so "--screenshot=a=b.png" gives "a=b.png".
        size_t eq = arg.find('=');
        if (eq != std::string_view::npos) return std::string(arg.substr(eq + 1));
        if (index_ + 1 >= argc_) return std::nullopt;
        return std::string(argv_[++index_]);
    }

    int usageError(const std::string& message) {
        std::fprintf(stderr, "error: %s\n%s", message.c_str(),
                     buildUsage(appName_, appOptionsText_, metricNames_).c_str());
        return ParseError;
    }

    // from: where the name came from, so that a name nobody typed just now
    // (a variable set long ago) can be found.
    std::optional<int> chooseTheme(std::string_view name, std::string_view from) {
        const Theme* theme = findTheme(name);
        // Stored even when null, which does no harm as the parse then ends. Of several valid
        // --theme options the last one stays.
        out_.theme = theme;
        if (theme) return std::nullopt;
        std::fputs(unknownThemeText(name, from).c_str(), stderr);
        listThemes(stderr);
        return ParseError;
    }

    std::optional<int> geometry(std::string_view arg) {
        std::optional<std::string> value = optionValue(arg);
        if (!value) return usageError("--geometry needs WxH");
        if (!parseGeometry(*value, out_.width, out_.height)) {
            return usageError("invalid --geometry '" + *value +
                              "' (want WxH, 640x480..7680x4320)");
        }
        return std::nullopt;
    }

    std::optional<int> screenshot(std::string_view arg) {
        std::optional<std::string> value = optionValue(arg);
        if (!value || value->empty()) return usageError("--screenshot needs a file");
        out_.screenshotPath = *value;
        return std::nullopt;
    }

    std::optional<int> logging(std::string_view arg) {
        // An empty metric list means that the application has no logging; this is refused before
        // any value is consumed.
        if (metricNames_.empty()) return usageError("--logging not supported by this app");
        std::optional<std::string> value = optionValue(arg);
        if (!value || value->empty()) return usageError("--logging needs a file");
        out_.loggingPath = *value;
        return std::nullopt;
    }

    std::optional<int> interval(std::string_view arg) {
        if (metricNames_.empty()) {
            return usageError("--interval not supported by this app (logging is N/A, see README)");
        }
        std::optional<std::string> value = optionValue(arg);
        if (!value) return usageError("--interval needs seconds");
        // On failure intervalSeconds is not touched.
        if (!parsePositiveSeconds(*value, out_.intervalSeconds)) {
            return usageError("invalid --interval '" + *value + "' (must be a number > 0)");
        }
        return std::nullopt;
    }

    std::optional<int> renderModeOption(std::string_view arg) {
        std::optional<std::string> value = optionValue(arg);
        if (!value || value->empty()) {
            return usageError("--render-mode needs immediate|dirty|retained");
        }
        // Only checked here; the word is applied in finish, so an error further along argv leaves
        // the toolkit's mode alone.
        if (!renderModeFromWord(*value)) {
            return usageError("invalid --render-mode '" + *value +
                              "' (want immediate|dirty|retained)");
        }
        out_.renderModeName = *value;
        return std::nullopt;
    }

    // The environment fallback for the theme, then the hand-over to the toolkit.
    int finish() {
        // The variable is read only when no option chose a theme, so a bad value in it cannot stop
        // a run that names a valid one. Set but empty counts as unset; an unknown name ends the
        // parse with ParseError.
        if (!out_.theme) {
            const char* envTheme = std::getenv("PANELKIT_THEME");
            if (envTheme && *envTheme) {
                if (std::optional<int> failed = chooseTheme(envTheme, "PANELKIT_THEME")) return *failed;
            }
        }
        // Without either option no override is made at all.
        if (!out_.renderModeName.empty() || out_.prerender) {
            applyRenderOverride(out_.renderModeName, out_.prerender);
        }
        // The theme may still be null here, when neither the option nor the variable named one.
        setSelectedTheme(out_.theme);
        applyThemeStyle(out_.theme);
        return ParseRun;
    }

    int argc_;
    char** argv_;
    int index_ = 1;
    const std::string& appName_;
    const std::string& version_;
    const std::string& appOptionsText_;
    const std::vector<std::string>& appOptionNames_;
    const std::vector<std::string>& metricNames_;
    AppOptions& out_;
};

// The geometry range is repeated from parseGeometry and its error message, and the interval
// default in buildUsage from AppOptions; change them together.
constexpr const char* CommonOptionsBlock =
    "common options:\n"
    "  --help                 show this help and exit 0 (no GUI)\n"
    "  --version              print app name + version and exit 0\n"
    "  --theme <name>         color theme (bare --theme lists themes, exit 0)\n"
    "  --theme=<name>         same; PANELKIT_THEME env fallback, CLI wins\n"
    "  --geometry WxH         window size, 640x480..7680x4320\n"
    "  --fullscreen           fullscreen window\n"
    "  --screenshot FILE.png  capture own window after settle, then exit\n"
    "  --verbose / --quiet    log verbosity\n"
    "  --render-mode MODE     immediate|dirty|retained (default retained;\n"
    "                         PANELKIT_RENDER_MODE env fallback)\n"
    "  --prerender            retained + warm caches on first frame\n";

}  // namespace

bool parsePositiveSeconds(const std::string& value, double& seconds) {
    const char* text = value.c_str();
    char* end = nullptr;
    double number = std::strtod(text, &end);
    // Refuses text with no number and text with a rest, such as "5s". Written as !(number > 0)
    // because nan fails every comparison and would slip through number <= 0.
    if (end == text || *end != '\0' || !(number > 0)) return false;
    seconds = number;
    return true;
}

std::string unknownThemeText(std::string_view name, std::string_view from) {
    std::string text = "error: unknown theme '";
    text.append(name).append("' (from ").append(from).append(")");
    std::vector<std::string> nearest = nearestThemeNames(name);
    for (std::size_t i = 0; i < nearest.size(); ++i) {
        // With three names the separators are "; did you mean ", ", " and " or ", giving "a, b or
        // c". The test for the first comes before the test for the last, so a single name gets no
        // " or ".
        text += i == 0 ? "; did you mean " : i + 1 == nearest.size() ? " or " : ", ";
        text += nearest[i];
    }
    return text + (nearest.empty() ? "\n" : "?\n");
}

AppOptions& appOptions() {
    static AppOptions* options = new AppOptions;
    return *options;
}

// The lists in out are appended to, not cleared, so a second call needs a fresh record.
int parseCommonOptions(int argc, char** argv, const std::string& appName,
                       const std::string& version, const std::string& appOptionsText,
                       const std::vector<std::string>& appOptionNames,
                       const std::vector<std::string>& metricNames, AppOptions& out) {
    return Parser(argc, argv, appName, version, appOptionsText, appOptionNames, metricNames,
                  out)
        .run();
}

std::string buildUsage(const std::string& appName, const std::string& appOptionsText,
                       const std::vector<std::string>& metricNames) {
    std::string usage = "usage: " + appName + " [common options] [app options]\n";
    if (!appOptionsText.empty()) usage += appOptionsText + "\n";
    usage += CommonOptionsBlock;
    // The same test by which the parser refuses --logging and --interval, so the help agrees with
    // it.
    if (metricNames.empty()) {
        usage += "  --logging/--interval   not supported by this app: one-shot file/content\n"
                 "operation, no sampled state (see README)\n";
        return usage;
    }
    usage += "  --logging FILE.csv     CSV log (append; header timestamp,app,event";
    // Continues the header begun on the line before: metrics "a" and "b" make it
    // "timestamp,app,event,a,b".
    for (const std::string& name : metricNames) usage += "," + name;
    usage += ")\n  --interval SECONDS     logging sample interval (default 5, must be > 0)\n";
    return usage;
}
