// The start-up's words: what --verbose says of the looker in each state it
// can be in, and the counters line; the rest is checked on the real binary
// (binary_test.cpp).
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "app/startup_text.h"
#include "look/looker.h"

namespace {

// The same default stats give the connector line with the flag set and the timed-looks line
// without it, so the flag decides there. A null stats pointer is how the caller says the looker
// could not open its file.
TEST(StartupText, LookerStateInEachCase) {
    LookerStats woken;
    woken.wakeFiles = 2;
    woken.execDirs = 1;
    LookerStats oneEach;
    // One watched file and no directory still counts as woken. With the 2 and 1 above, this checks
    // each noun both singular and plural, zero taking the plural.
    oneEach.wakeFiles = 1;
    oneEach.execDirs = 0;
    LookerStats timed;  // no inotify watch at all
    struct Case {
        const char* label;
        const LookerStats* stats;
        bool connector;
        // The root goes into the message and may hold control bytes: the escape byte comes out as
        // one question mark, the rest unchanged.
        std::string root;
        std::string line;
    } cases[] = {
        {"could not open", nullptr, false, "/proc",
         "flapscan: looker: cannot open /proc/loadavg; no looks between snapshots, only the "
         "snapshots count\n"},
        {"root with control bytes", nullptr, false, "/tmp/p\x1b[0m",
         "flapscan: looker: cannot open /tmp/p?[0m/loadavg; no looks between snapshots, only the "
         "snapshots count\n"},
        {"connector", &timed, true, "/proc",
         "flapscan: looker: on, process events from the kernel's connector\n"},
        {"timed looks only", &timed, false, "/proc",
         "flapscan: looker: on, timed looks only (no inotify wake-up on program starts)\n"},
        {"woken", &woken, false, "/proc",
         "flapscan: looker: on, woken by program starts (2 files and 1 directory watched)\n"},
        {"one file, no directory", &oneEach, false, "/proc",
         "flapscan: looker: on, woken by program starts (1 file and 0 directories watched)\n"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(lookerStateLine(c.stats, c.connector, c.root), c.line) << c.label;
    }
}

TEST(StartupText, LookerCounters) {
    LookerStats s;
    s.looks = 3000;
    s.wakeLooks = 41;
    s.statsRead = 80412;
    s.skipped = 2;
    s.dropped = 1;
    s.eventsLost = 0;
    // Printed with two decimals, so 0.214 reads 0.21s.
    s.threadCpuSeconds = 0.214;
    // The snapshot count, 61, is passed separately because it is not a field of the stats.
    EXPECT_EQ(lookerStatsLine(s, 61),
              "flapscan: looker after 61 snapshots: 3000 looks (41 woken), 80412 stat files read, "
              "2 pids over the per-look cap, 1 sightings dropped, 0 connector events lost, 0.21s CPU\n");
}

TEST(StartupText, StopHintAndIgnoredArguments) {
    // Zero and infinity both mean no time limit, so neither may mention --duration.
    EXPECT_EQ(consoleStopHint(0), "SIGINT (Ctrl-C), SIGTERM or SIGHUP to finish");
    EXPECT_EQ(consoleStopHint(600), "stops after 600s (--duration) or on SIGINT (Ctrl-C), SIGTERM or SIGHUP");
    EXPECT_EQ(consoleStopHint(INFINITY), "SIGINT (Ctrl-C), SIGTERM or SIGHUP to finish");
    EXPECT_EQ(consoleStopHint(0.25), "stops after 0.25s (--duration) or on SIGINT (Ctrl-C), SIGTERM or SIGHUP");
    EXPECT_EQ(ignoredArgumentsLine({}), "");
    // Each argument gets its own quotes, which keeps "a b" readable as one argument.
    EXPECT_EQ(ignoredArgumentsLine({"nginx", "a b", "--logic"}),
              "flapscan: ignored arguments (not options): 'nginx' 'a b' '--logic'\n");
}

}  // namespace
