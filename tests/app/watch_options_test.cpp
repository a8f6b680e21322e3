// flapscan's own options after the common parser: values, what goes with
// --no-window and what is refused, as one table of argument lists.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "app/app_options.h"
#include "proc/proc_metrics.h"

namespace {

// The outcome of both parsing stages. An empty error alone doesn't mean the list was accepted: it
// is also empty when the common parser stopped first and the second stage never ran, so the tests
// check common before they trust error or watch.
struct Parsed {
    int common = -1;
    std::optional<std::string> error;
    WatchOptions watch;
    AppOptions options;
};

// Takes the list by value because it changes it: callers still see their own args without the
// program name, which the failure messages rely on.
Parsed parse(std::vector<std::string> args) {
    // Must come before the pointers are gathered: inserting at the front moves the strings and
    // would leave earlier pointers stale.
    args.insert(args.begin(), "flapscan");
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    // The closing null that argv has in main. It isn't counted in argc: for {"--no-window"},
    // args.size() is 2 and argv holds three entries.
    argv.push_back(nullptr);
    Parsed p;
    p.common = parseCommonOptions(static_cast<int>(args.size()), argv.data(), "flapscan", "1.0.0",
                                  AppOptionsText, AppOptionNames, ProcMetricNames, p.options);
    // The second stage works from what the first left in p.options, so it runs only when the
    // common parser says to go on; otherwise watch keeps its defaults.
    if (p.common == ParseRun) p.error = parseWatchOptions(p.options, p.watch);
    return p;
}

TEST(WatchOptions, AcceptedLists) {
    // Rows with --duration before --no-window, and after it, show that the pair is judged on the
    // whole list and not in the order of reading.
    struct Case {
        std::vector<std::string> args;
        bool noWindow;
        double duration;
        std::string metrics;
    } cases[] = {
        {{}, false, 0, ""},
        {{"--no-window"}, true, 0, ""},
        {{"--no-window", "--duration", "5"}, true, 5, ""},
        {{"--no-window", "--duration=0.25"}, true, 0.25, ""},
        {{"--duration", "1e3", "--no-window"}, true, 1000, ""},
        {{"--no-window", "--duration", "5", "--duration", "7"}, true, 7, ""},  // the later wins
        {{"--no-window", "--duration=inf"}, true, INFINITY, ""},
        {{"--metrics-file", "m.prom"}, false, 0, "m.prom"},         // with the window too
        {{"--metrics-file=./--odd.prom", "--no-window"}, true, 0, "./--odd.prom"},
        {{"--metrics-file=--odd.prom"}, false, 0, "--odd.prom"},    // after '=' anything goes
        {{"--no-window", "--metrics-file", "-"}, true, 0, "-"},
        // Options of the look are accepted (and still checked) but do nothing without a window.
        {{"--no-window", "--theme", "nord", "--geometry", "800x600", "--fullscreen",
          "--render-mode", "dirty", "--prerender"}, true, 0, ""},
        // Positional words are ignored as before; "--logic" ends everything.
        {{"file", "--no-window", "word"}, true, 0, ""},
        {{"--no-window", "--logic", "--duration", "x", "--metrics-file"}, true, 0, ""},
        {{"--logic", "--no-window"}, false, 0, ""},
    };
    for (const Case& c : cases) {
        std::string list;
        for (const std::string& a : c.args) list += a + " ";
        Parsed p = parse(c.args);
        // ASSERT ends the test here, since without ParseRun the fields below were never filled;
        // the EXPECTs after it let the remaining rows still be tried.
        ASSERT_EQ(p.common, ParseRun) << list;
        EXPECT_EQ(p.error, std::nullopt) << list << ": " << p.error.value_or("");
        EXPECT_EQ(p.watch.noWindow, c.noWindow) << list;
        // Exact comparison works because 0.25, 5, 7 and 1000 have exact double values and infinity
        // equals itself; a row with a value such as 0.1 must be written with the same literal.
        EXPECT_EQ(p.watch.durationSeconds, c.duration) << list;
        EXPECT_EQ(p.watch.metricsPath, c.metrics) << list;
    }
}

// What is accepted and not used, for --verbose to name: words that are not
// options, and everything from --logic on; never an option's value.
TEST(WatchOptions, IgnoredArgumentsAreKeptInOrder) {
    using Args = std::vector<std::string>;
    // In the --theme row the values nord, x.csv and 2 belong to their options, so only -v is left.
    // In the --logic rows the word itself is kept too, and the "x" after --duration is not refused
    // because it is no longer read as a value.
    struct Case {
        Args args;
        Args ignored;
    } cases[] = {
        {{}, {}},
        {{"nginx"}, {"nginx"}},
        {{"file", "--no-window", "word"}, {"file", "word"}},
        {{"--no-window", "--duration", "5", "--metrics-file", "m.prom"}, {}},
        {{"--theme", "nord", "--logging", "x.csv", "--interval", "2", "-v"}, {"-v"}},
        {{"a", "--logic", "--duration", "x"}, {"a", "--logic", "--duration", "x"}},
        {{"--logic"}, {"--logic"}},
    };
    for (const Case& c : cases) {
        Parsed p = parse(c.args);
        ASSERT_EQ(p.common, ParseRun);
        EXPECT_EQ(p.error, std::nullopt);
        // A vector has no stream operator of its own, so gtest's printer writes the list.
        EXPECT_EQ(p.watch.ignoredArgs, c.ignored) << ::testing::PrintToString(c.args);
    }
}

// The key is kept as the text given, and stays empty when --sort is absent. It needs no
// --no-window, unlike --duration.
TEST(WatchOptions, SortKeys) {
    struct Case {
        std::vector<std::string> args;
        std::string key;
    } cases[] = {
        {{}, ""},
        {{"--sort", "command"}, "command"},
        {{"--no-window", "--sort=rate"}, "rate"},
        {{"--sort", "last", "--sort", "ran"}, "ran"},  // the later wins
    };
    for (const Case& c : cases) {
        Parsed p = parse(c.args);
        ASSERT_EQ(p.common, ParseRun);
        EXPECT_EQ(p.error, std::nullopt) << p.error.value_or("");
        EXPECT_EQ(p.watch.sortKey, c.key);
    }
}

// Each list passes the common parser and is refused by the second stage, with the whole message
// compared. "--metrics-file --no-window" is refused although "--metrics-file=--odd.prom" is
// accepted: only the form with '=' can give a path that looks like an option. "Restarts" fails
// because keys are matched with their case.
TEST(WatchOptions, RefusedLists) {
    struct Case {
        std::vector<std::string> args;
        std::string error;
    } cases[] = {
        {{"--no-window", "--duration", "0"}, "invalid --duration '0' (must be a number > 0)"},
        {{"--no-window", "--duration", "-1"}, "invalid --duration '-1' (must be a number > 0)"},
        {{"--no-window", "--duration", "abc"}, "invalid --duration 'abc' (must be a number > 0)"},
        {{"--no-window", "--duration="}, "invalid --duration '' (must be a number > 0)"},
        {{"--no-window", "--duration"}, "--duration needs seconds"},
        // A common option is never taken as a value.
        {{"--no-window", "--duration", "--verbose", "3"}, "--duration needs seconds"},
        {{"--duration=5"}, "--duration needs --no-window"},
        {{"--metrics-file"}, "--metrics-file needs a path"},
        {{"--metrics-file="}, "--metrics-file needs a path"},
        {{"--metrics-file", "--no-window"}, "--metrics-file needs a path"},
        {{"--no-window", "--screenshot", "a.png"}, "--screenshot needs a window (not with --no-window)"},
        {{"--screenshot=a.png", "--no-window"}, "--screenshot needs a window (not with --no-window)"},
        {{"--no-window", "--duration", "x", "--duration", "5"},
         "invalid --duration 'x' (must be a number > 0)"},  // the first error wins
        {{"--sort"}, "--sort needs a key"},
        {{"--sort="}, "--sort needs a key"},
        {{"--sort", "Restarts"},
         "invalid --sort 'Restarts' (restarts, command, last, rate, ended, ran, source)"},
    };
    for (const Case& c : cases) {
        std::string list;
        for (const std::string& a : c.args) list += a + " ";
        Parsed p = parse(c.args);
        ASSERT_EQ(p.common, ParseRun) << list;
        EXPECT_EQ(p.error.value_or("(accepted)"), c.error) << list;
    }
}

TEST(WatchOptions, UnknownFormsStayUnknownToTheCommonParser) {
    // The first element spells out its type so that the braced list has one; the bare braces after
    // it are then converted to the same type.
    for (std::vector<std::string> args : {std::vector<std::string>{"--no-window=1"},
                                          {"--durations", "5"}, {"--metrics"}}) {
        // gtest allows one capture of stderr at a time, so each turn must end its own with
        // GetCapturedStderr. That is why the check in between is an EXPECT: an ASSERT would return
        // with the capture still open.
        testing::internal::CaptureStderr();
        EXPECT_EQ(parse(args).common, ParseError) << args[0];
        std::string err = testing::internal::GetCapturedStderr();
        // rfind from position 0 finds only a match at the very start, so this is a prefix test;
        // whatever follows the first line is left open. The message repeats the entire argument,
        // "=1" included.
        EXPECT_EQ(err.rfind("error: unknown option " + args[0] + "\n", 0), 0u) << err;
    }
}

}  // namespace
