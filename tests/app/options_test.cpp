// The common command-line framework: usage text, messages, results, and the
// AppOptions record and toolkit settings each argument list leaves behind.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "app/options.h"
#include "app/themes.h"
#include "toolkit/render_settings.h"

namespace {

// Runs parseCommonOptions on tables of argument lists and compares what each leaves behind: the
// result, both output streams, the AppOptions record and the process-wide theme and render
// settings. An OptionCase holds arguments, environment and the expected difference from a default
// record; runCases hands each to runCase, which resets the shared state before it parses. Expected
// error texts come from small helpers that join a message to the usage text or the theme list. The
// Usage tests compare buildUsage with texts written out here.
struct App {
    std::string name;
    std::string version;
    // Becomes a line of the usage text, and leaves no blank line there when it is empty.
    std::string appOptionsText;
    // An entry that ends in = matches by prefix: --mode= lets --mode=fast and --mode= through but
    // not --mode. An entry without it must equal the whole argument, so --count does not let
    // --counter through.
    std::vector<std::string> appOptionNames;
    // Column names for the log header, in this order. An empty list means that there is nothing to
    // log: --logging and --interval are then refused and the usage text says so.
    std::vector<std::string> metricNames;
};

// Has metrics, so logging works, but no option names of its own, so an option outside the common
// set, such as --bogus, is an error.
const App Flapscan{"flapscan", "1.0.0", "app options: none (GUI app; common options above)", {},
                   {"process_count", "procs_running"}};
// A sibling utility with options of its own and nothing to sample.
const App Tidy{"tidy", "0.9", "", {"--count", "--mode="}, {}};

// Must stay above the two usage texts: objects at namespace scope in one source file are
// initialized in the order of their definitions, and both texts are built from this one at
// start-up.
const std::string CommonBlock =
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

// The last two options stand outside the common block because their text depends on the app's
// metrics: the names follow timestamp,app,event in the header.
const std::string FlapscanUsage =
    "usage: flapscan [common options] [app options]\n"
    "app options: none (GUI app; common options above)\n" +
    CommonBlock +
    "  --logging FILE.csv     CSV log (append; header timestamp,app,event,process_count,"
    "procs_running)\n"
    "  --interval SECONDS     logging sample interval (default 5, must be > 0)\n";

// The common block follows the first line directly, since this app has no options text.
const std::string TidyUsage =
    "usage: tidy [common options] [app options]\n" + CommonBlock +
    "  --logging/--interval   not supported by this app: one-shot file/content\n"
    "operation, no sampled state (see README)\n";

TEST(Usage, FlapscanText) {
    EXPECT_EQ(buildUsage(Flapscan.name, Flapscan.appOptionsText, Flapscan.metricNames),
              FlapscanUsage);
}

TEST(Usage, NotSupportedVariantWithoutMetricsOrAppText) {
    EXPECT_EQ(buildUsage(Tidy.name, Tidy.appOptionsText, Tidy.metricNames), TidyUsage);
}

// The names are given as b, a, so a header in sorted order would not be found.
TEST(Usage, MetricNamesInOrder) {
    std::string usage = buildUsage("x", "", {"b", "a"});
    EXPECT_NE(usage.find("header timestamp,app,event,b,a)\n"), std::string::npos) << usage;
}

// Captures what listThemes prints, so the expected texts follow the theme table and need no copy
// of it here.
std::string themeList() {
    char* buffer = nullptr;
    size_t size = 0;
    FILE* out = open_memstream(&buffer, &size);
    listThemes(out);
    // The buffer and its size are only valid once the stream has been flushed or closed, so this
    // must come before the text is built. The buffer then belongs to the caller, who frees it.
    std::fclose(out);
    std::string text(buffer, size);
    std::free(buffer);
    return text;
}

// The usage text must be that of the app in the case, so a case for Tidy has to pass TidyUsage.
std::string usageErr(const std::string& message, const std::string& usage = FlapscanUsage) {
    return "error: " + message + "\n" + usage;
}

// from: the option or variable that named it; nearest: the "did you mean" part.
std::string themeErr(const std::string& name, const std::string& from = "--theme",
                     const std::string& nearest = "") {
    // A theme error ends with the theme list where other errors end with the usage text. For nrod
    // from PANELKIT_THEME with nord nearest, the first line is: error: unknown theme 'nrod' (from
    // PANELKIT_THEME); did you mean nord?
    std::string text = "error: unknown theme '";
    text += name + "' (from " + from + ")";
    if (!nearest.empty()) text += "; did you mean " + nearest + "?";
    return text + "\n" + themeList();
}

// The value is quoted exactly as given, so --geometry= yields empty quotes. An option that ends
// the argument list without a value has another message.
std::string badGeometry(const std::string& value) {
    return usageErr("invalid --geometry '" + value + "' (want WxH, 640x480..7680x4320)");
}

std::string badInterval(const std::string& value) {
    return usageErr("invalid --interval '" + value + "' (must be a number > 0)");
}

struct Env {
    const char* name;
    const char* value;  // nullptr: unset
};

// Fields left out of a case keep these defaults: the parse succeeds, prints nothing and leaves a
// default record. Designated initializers have to follow the order of declaration, so moving a
// field breaks the cases that name it.
struct OptionCase {
    const char* label;
    std::vector<std::string> args;  // after argv[0]
    std::vector<Env> env = {};
    int result = ParseRun;
    std::string out = "";
    std::string err = "";
    // For ParseRun: how the record differs from a default one.
    std::function<void(AppOptions&)> change = {};
    // The mode in effect after the parse, which is not the same as renderModeName in the record:
    // with only PANELKIT_RENDER_MODE=dirty set, the mode is Dirty while the name keeps its
    // default.
    RenderMode mode = RenderMode::Retained;
    // What prerenderRequested must return, apart from the flag in the record: --render-mode
    // prerender makes this true and leaves the flag false, while --prerender sets both.
    bool prerender = false;
    const App* app = &Flapscan;
};

const Theme* theme(const char* id) { return findTheme(id); }

// A variable that a case sets must be listed here. Otherwise its value stays for the cases after
// it, and a value from the shell that started the tests gets in as well.
const char* const EnvNames[] = {"PANELKIT_THEME", "PANELKIT_RENDER_MODE", "PANELKIT_ROUNDED",
                                "PANELKIT_NO_CACHE"};

// Clears before it sets, so a case sees just its own values for the listed variables. The render
// settings and the selected theme belong to the whole process, so without the reset one case could
// pass on what an earlier one left.
void freshProcessState(const std::vector<Env>& env) {
    for (const char* name : EnvNames) unsetenv(name);
    for (const Env& e : env) {
        if (e.value) {
            setenv(e.name, e.value, 1);
        } else {
            unsetenv(e.name);
        }
    }
    resetRenderSettings();
    setSelectedTheme(nullptr);
}

// Only the exact words 0 and off count. The result goes into the expected style alone: with
// PANELKIT_ROUNDED=off the theme nord is still selected.
bool roundedSwitchedOff(const std::vector<Env>& env) {
    for (const Env& e : env) {
        if (std::strcmp(e.name, "PANELKIT_ROUNDED") == 0 && e.value &&
            (std::strcmp(e.value, "0") == 0 || std::strcmp(e.value, "off") == 0)) {
            return true;
        }
    }
    return false;
}

// Gives a missing theme a readable name, so a failed comparison prints ids and not pointers.
const char* themeId(const Theme* t) { return t ? t->id : "(none)"; }

// Compares field by field, so a failure names the field that differs. A field added to AppOptions
// goes unchecked until it has a line here.
void expectRecord(const AppOptions& got, const AppOptions& want) {
    EXPECT_STREQ(themeId(got.theme), themeId(want.theme));
    EXPECT_EQ(got.width, want.width);
    EXPECT_EQ(got.height, want.height);
    EXPECT_EQ(got.fullscreen, want.fullscreen);
    EXPECT_EQ(got.screenshotPath, want.screenshotPath);
    EXPECT_EQ(got.verbosity, want.verbosity);
    EXPECT_EQ(got.loggingPath, want.loggingPath);
    // Exact comparison of doubles works because the values used, such as 0.25, 1000 and infinity,
    // have exact representations.
    EXPECT_EQ(got.intervalSeconds, want.intervalSeconds);
    EXPECT_EQ(got.renderModeName, want.renderModeName);
    EXPECT_EQ(got.prerender, want.prerender);
    EXPECT_EQ(got.restArgs, want.restArgs);
}

// One case from start to end: reset the state, build argv, parse under capture, then compare. The
// trace puts the label into each failure, since all cases of a table share one test.
void runCase(const OptionCase& c) {
    SCOPED_TRACE(c.label);
    freshProcessState(c.env);

    std::vector<std::string> storage{c.app->name};
    storage.insert(storage.end(), c.args.begin(), c.args.end());
    std::vector<char*> argv;
    // These pointers lead into the strings of storage, so storage must be complete before the loop
    // and must not grow after it, which could move the strings.
    for (std::string& s : storage) argv.push_back(s.data());
    // As in main, argv[argc] is null; the count passed below comes from storage and leaves this
    // entry out.
    argv.push_back(nullptr);

    AppOptions got;
    // The captures enclose only the parse and end before the first check, because gtest prints its
    // failures to standard output and they would otherwise land in the captured text.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    int result = parseCommonOptions(static_cast<int>(storage.size()), argv.data(), c.app->name,
                                    c.app->version, c.app->appOptionsText,
                                    c.app->appOptionNames, c.app->metricNames, got);
    std::string out = testing::internal::GetCapturedStdout();
    std::string err = testing::internal::GetCapturedStderr();

    EXPECT_EQ(result, c.result);
    EXPECT_EQ(out, c.out);
    EXPECT_EQ(err, c.err);
    // When the parser served a request or failed, only the result and the two streams are
    // compared; the record and the settings are not looked at.
    if (c.result != ParseRun) return;

    // Starts from a default record, so a case states only what differs and a field changed by
    // mistake still shows up.
    AppOptions want;
    if (c.change) c.change(want);
    expectRecord(got, want);
    // The theme must be selected for the process as well as stored in the record, as the same
    // pointer, or null in both when none was chosen.
    EXPECT_EQ(selectedTheme(), want.theme);
    EXPECT_EQ(renderMode(), c.mode);
    EXPECT_EQ(prerenderRequested(), c.prerender);
    // The style is on only with a theme and with rounding not switched off: nord alone gives true,
    // no theme gives false whatever the variable says.
    EXPECT_EQ(toolkitStyle().enabled, want.theme && !roundedSwitchedOff(c.env));
}

void runCases(const std::vector<OptionCase>& cases) {
    for (const OptionCase& c : cases) runCase(c);
    // Leaves nothing of the last case behind for other tests in the same process.
    freshProcessState({});
}

// An option beats PANELKIT_THEME, so a bad value there is no error once --theme names a good one,
// and the later of two options wins. A bare --theme, at the end or before --fullscreen, lists the
// themes and ends the parse, whereas --theme= is an error with an empty name and -x is taken as a
// name.
TEST(ParseOptions, ThemeChoice) {
    runCases({
        {.label = "no arguments", .args = {}},
        {.label = "env fallback", .args = {}, .env = {{"PANELKIT_THEME", "nord"}},
         .change = [](AppOptions& o) { o.theme = theme("nord"); }},
        {.label = "env empty: no theme, no error", .args = {},
         .env = {{"PANELKIT_THEME", ""}}},
        {.label = "env unknown", .args = {}, .env = {{"PANELKIT_THEME", "bogus"}},
         .result = ParseError, .err = themeErr("bogus", "PANELKIT_THEME")},
        {.label = "env misspelt", .args = {}, .env = {{"PANELKIT_THEME", "nrod"}},
         .result = ParseError, .err = themeErr("nrod", "PANELKIT_THEME", "nord")},
        {.label = "command line wins over a bad env", .args = {"--theme", "nord"},
         .env = {{"PANELKIT_THEME", "bogus"}},
         .change = [](AppOptions& o) { o.theme = theme("nord"); }},
        {.label = "bare --theme last", .args = {"--theme"}, .result = ParseServed,
         .out = themeList()},
        {.label = "bare --theme before an option", .args = {"--theme", "--fullscreen"},
         .result = ParseServed, .out = themeList()},
        {.label = "--theme= empty", .args = {"--theme="}, .result = ParseError,
         .err = themeErr("")},
        {.label = "--theme=name", .args = {"--theme=dracula"},
         .change = [](AppOptions& o) { o.theme = theme("dracula"); }},
        {.label = "later theme wins", .args = {"--theme", "nord", "--theme=github-light"},
         .change = [](AppOptions& o) { o.theme = theme("github-light"); }},
        {.label = "case-sensitive", .args = {"--theme", "Nord"}, .result = ParseError,
         .err = themeErr("Nord", "--theme", "nord")},
        {.label = "single-dash word is a name", .args = {"--theme", "-x"},
         .result = ParseError, .err = themeErr("-x")},
        {.label = "percent signs are data", .args = {"--theme=%s%n"}, .result = ParseError,
         .err = themeErr("%s%n")},
        {.label = "--themes is unknown", .args = {"--themes"}, .result = ParseError,
         .err = usageErr("unknown option --themes")},
        {.label = "rounded off keeps the defaults", .args = {"--theme", "nord"},
         .env = {{"PANELKIT_ROUNDED", "off"}},
         .change = [](AppOptions& o) { o.theme = theme("nord"); }},
    });
}

// Both limits are themselves allowed, and 800x4321 fails by a single pixel of height. Arguments
// are handled from left to right, and the first that settles the result ends the parse: 100x100
// before --help is an error, after it the help is served.
TEST(ParseOptions, Geometry) {
    auto size = [](int32_t w, int32_t h) {
        // Captured by value, because the returned function runs later in runCase, when the
        // parameters of size are gone.
        return [w, h](AppOptions& o) {
            o.width = w;
            o.height = h;
        };
    };
    std::vector<OptionCase> cases = {
        {.label = "largest", .args = {"--geometry", "7680x4320"}, .change = size(7680, 4320)},
        {.label = "smallest with =", .args = {"--geometry=640x480"}, .change = size(640, 480)},
        {.label = "space and sign as scanf allows", .args = {"--geometry= 800x+600"},
         .change = size(800, 600)},
        {.label = "later wins", .args = {"--geometry=800x600", "--geometry", "1024x768"},
         .change = size(1024, 768)},
        {.label = "missing", .args = {"--geometry"}, .result = ParseError,
         .err = usageErr("--geometry needs WxH")},
        {.label = "bad before --help", .args = {"--geometry", "100x100", "--help"},
         .result = ParseError, .err = badGeometry("100x100")},
        {.label = "--help before bad", .args = {"--help", "--geometry", "100x100"},
         .result = ParseServed, .out = FlapscanUsage},
    };
    // Rejected values, each quoted back; the last must not wrap into range.
    for (const char* bad : {"199x600", "800x4321", "800x600x", "800*600", "800x", "", "x600",
                            "-800x600", "800x600 ", "%s%n", "4294967496x600"}) {
        // The label may keep the bare pointer because bad is a string literal, which lives as long
        // as the program.
        cases.push_back({.label = bad, .args = {std::string("--geometry=") + bad},
                         .result = ParseError, .err = badGeometry(bad)});
    }
    runCases(cases);
}

// --screenshot takes the next argument whatever it looks like, so --screenshot --quiet names a
// file and does not make the run quiet. Only the first = parts name from value: a=b.png stays
// whole. Words without a leading -- are kept in restArgs in order, among them - and -v, but -h is
// served as help and a bare -- is unknown.
TEST(ParseOptions, ValuesAndFlags) {
    runCases({
        {.label = "value that looks like an option", .args = {"--screenshot", "--quiet"},
         .change = [](AppOptions& o) { o.screenshotPath = "--quiet"; }},
        {.label = "value after the first =", .args = {"--screenshot=a=b.png"},
         .change = [](AppOptions& o) { o.screenshotPath = "a=b.png"; }},
        {.label = "screenshot empty", .args = {"--screenshot="}, .result = ParseError,
         .err = usageErr("--screenshot needs a file")},
        {.label = "screenshot missing", .args = {"--fullscreen", "--screenshot"},
         .result = ParseError, .err = usageErr("--screenshot needs a file")},
        {.label = "flags", .args = {"--fullscreen", "--quiet", "--verbose"},
         .change = [](AppOptions& o) {
             o.fullscreen = true;
             // Verbose is 1 and quiet is -1, and the later flag replaces the earlier one, so
             // --quiet --verbose ends at 1.
             o.verbosity = 1;
         }},
        {.label = "quiet last wins", .args = {"--verbose", "--quiet"},
         .change = [](AppOptions& o) { o.verbosity = -1; }},
        {.label = "no value for a flag", .args = {"--verbose=1"}, .result = ParseError,
         .err = usageErr("unknown option --verbose=1")},
        {.label = "logging", .args = {"--logging", "events.csv", "--logging=b.csv"},
         .change = [](AppOptions& o) { o.loggingPath = "b.csv"; }},
        {.label = "logging empty", .args = {"--logging="}, .result = ParseError,
         .err = usageErr("--logging needs a file")},
        {.label = "logging missing", .args = {"--logging"}, .result = ParseError,
         .err = usageErr("--logging needs a file")},
        {.label = "version", .args = {"--version", "--bogus"}, .result = ParseServed,
         .out = "flapscan 1.0.0\n"},
        {.label = "error before version", .args = {"--bogus", "--version"},
         .result = ParseError, .err = usageErr("unknown option --bogus")},
        {.label = "-h", .args = {"-h"}, .result = ParseServed, .out = FlapscanUsage},
        {.label = "first error wins", .args = {"--bogus", "--geometry", "1x1"},
         .result = ParseError, .err = usageErr("unknown option --bogus")},
        {.label = "bare --", .args = {"--"}, .result = ParseError,
         .err = usageErr("unknown option --")},
        {.label = "positional arguments kept", .args = {"file.txt", "-", "-v"},
         .change = [](AppOptions& o) { o.restArgs = {"file.txt", "-", "-v"}; }},
    });
}

// Like --screenshot, --interval takes the next argument even when it starts with --, so --verbose
// is reported as a bad number and not as a missing value. Infinity is greater than 0 and is
// accepted.
TEST(ParseOptions, Interval) {
    auto seconds = [](double s) { return [s](AppOptions& o) { o.intervalSeconds = s; }; };
    std::vector<OptionCase> cases = {
        {.label = "quarter", .args = {"--interval", "0.25"}, .change = seconds(0.25)},
        {.label = "exponent", .args = {"--interval=1e3"}, .change = seconds(1000)},
        {.label = "inf", .args = {"--interval=inf"}, .change = seconds(INFINITY)},
        {.label = "missing", .args = {"--interval"}, .result = ParseError,
         .err = usageErr("--interval needs seconds")},
        {.label = "value that looks like an option", .args = {"--interval", "--verbose"},
         .result = ParseError, .err = badInterval("--verbose")},
    };
    // Each fails in its own way: 0, -2 and -inf are not above 0, nan compares false with
    // everything, 5s has text after the number, and 0x is a zero followed by a letter.
    for (const char* bad : {"0", "-2", "5s", "abc", "", "nan", "-inf", "0x"}) {
        cases.push_back({.label = bad, .args = {std::string("--interval=") + bad},
                         .result = ParseError, .err = badInterval(bad)});
    }
    runCases(cases);
}

// --prerender comes first and always means the retained mode, then the last --render-mode, then
// the variable. The record still keeps the name that was given, so immediate with --prerender
// leaves immediate there while the mode is Retained.
TEST(ParseOptions, RenderMode) {
    // flag is the field of the record; what prerenderRequested should return is set apart from it,
    // in the case itself.
    auto named = [](const char* name, bool flag = false) {
        return [name, flag](AppOptions& o) {
            o.renderModeName = name;
            o.prerender = flag;
        };
    };
    runCases({
        {.label = "command line over env", .args = {"--render-mode", "dirty"},
         .env = {{"PANELKIT_RENDER_MODE", "immediate"}}, .change = named("dirty"),
         .mode = RenderMode::Dirty},
        {.label = "immediate with =", .args = {"--render-mode=immediate"},
         .change = named("immediate"), .mode = RenderMode::Immediate},
        {.label = "prerender word", .args = {"--render-mode", "prerender"},
         .change = named("prerender"), .mode = RenderMode::Retained, .prerender = true},
        {.label = "--prerender beats the named mode",
         .args = {"--render-mode", "immediate", "--prerender"},
         .change = named("immediate", true), .mode = RenderMode::Retained, .prerender = true},
        {.label = "--prerender over env", .args = {"--prerender"},
         .env = {{"PANELKIT_RENDER_MODE", "dirty"}}, .change = named("", true),
         .mode = RenderMode::Retained, .prerender = true},
        {.label = "later mode wins", .args = {"--render-mode=dirty", "--render-mode=retained"},
         .env = {{"PANELKIT_RENDER_MODE", "immediate"}}, .change = named("retained"),
         .mode = RenderMode::Retained},
        {.label = "env decides without options", .args = {},
         .env = {{"PANELKIT_RENDER_MODE", "dirty"}}, .mode = RenderMode::Dirty},
        {.label = "env prerender sets no flag", .args = {},
         .env = {{"PANELKIT_RENDER_MODE", "prerender"}}, .mode = RenderMode::Retained},
        {.label = "capital word", .args = {"--render-mode", "Dirty"}, .result = ParseError,
         .err = usageErr("invalid --render-mode 'Dirty' (want immediate|dirty|retained)")},
        {.label = "empty", .args = {"--render-mode="}, .result = ParseError,
         .err = usageErr("--render-mode needs immediate|dirty|retained")},
        {.label = "missing", .args = {"--render-mode"}, .result = ParseError,
         .err = usageErr("--render-mode needs immediate|dirty|retained")},
    });
}

// --logic is kept as the first of restArgs and what follows is passed on unread, so --bogus and
// the theme nope raise no error. Options before it still count, and so does the environment: nope
// is not taken as a choice, so nord from the variable applies.
TEST(ParseOptions, LogicEndsTheScan) {
    runCases({
        {.label = "unknown option and bad theme after --logic",
         .args = {"--fullscreen", "--logic", "--bogus", "--theme", "nope"},
         .env = {{"PANELKIT_THEME", "nord"}},
         .change = [](AppOptions& o) {
             o.fullscreen = true;
             o.theme = theme("nord");
             o.restArgs = {"--logic", "--bogus", "--theme", "nope"};
         }},
        {.label = "--help after --logic is not served", .args = {"--logic", "--help"},
         .change = [](AppOptions& o) { o.restArgs = {"--logic", "--help"}; }},
        {.label = "--logic=1 is not --logic", .args = {"--logic=1"}, .result = ParseError,
         .err = usageErr("unknown option --logic=1")},
    });
}

// An app's own options go to restArgs untouched and in order. The 3 after --count is kept as a
// separate word, so pairing the two is left to the app. Without metrics, --logging and --interval
// are still recognized, but each is refused with its own message instead of being called unknown.
TEST(ParseOptions, AppWithOwnOptionsAndNoMetrics) {
    runCases({
        {.label = "help", .args = {"--help"}, .result = ParseServed, .out = TidyUsage,
         .app = &Tidy},
        {.label = "version", .args = {"--version"}, .result = ParseServed, .out = "tidy 0.9\n",
         .app = &Tidy},
        {.label = "logging refused", .args = {"--logging", "a.csv"}, .result = ParseError,
         .err = usageErr("--logging not supported by this app", TidyUsage), .app = &Tidy},
        {.label = "interval refused", .args = {"--interval=5"}, .result = ParseError,
         .err = usageErr("--interval not supported by this app (logging is N/A, see README)",
                         TidyUsage),
         .app = &Tidy},
        {.label = "own options kept", .args = {"--count", "3", "--mode=fast", "--mode="},
         .change = [](AppOptions& o) { o.restArgs = {"--count", "3", "--mode=fast", "--mode="}; },
         .app = &Tidy},
        {.label = "prefix entry needs its =", .args = {"--mode"}, .result = ParseError,
         .err = usageErr("unknown option --mode", TidyUsage), .app = &Tidy},
        {.label = "exact entry is whole", .args = {"--counter"}, .result = ParseError,
         .err = usageErr("unknown option --counter", TidyUsage), .app = &Tidy},
    });
}

}  // namespace
