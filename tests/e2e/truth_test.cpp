// What flapscan states about a machine under load that could mislead it:
// the real binary in a pid namespace of the test's own (so only the test's
// processes are there, and nothing machine-wide is disturbed), checked
// against what the test itself made.
#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/pid_namespace.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using testsupport::ChildProcess;

std::string fileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The last "snapshot N: M processes" line's M; -1 without one.
long lastSnapshotProcesses(const std::string& out) {
    static const std::regex line("^snapshot [0-9]+: ([0-9]+) processes$");
    long last = -1;
    std::istringstream in(out);
    std::smatch m;
    for (std::string l; std::getline(in, l);)
        if (std::regex_match(l, m, line)) last = std::stol(m[1]);
    return last;
}

long gaugeValue(const std::string& metrics, const std::string& name) {
    std::istringstream in(metrics);
    for (std::string l; std::getline(in, l);)
        if (l.rfind(name + " ", 0) == 0) return std::stol(l.substr(name.size() + 1));
    return -1;
}

// Ten thousand zombies a parent never reaps: the gauge and the console line
// give one number, the zombies in it.
TEST(Truth, ProcessesGaugeAgreesWithTheConsoleAmongZombies) {
    testsupport::PidNamespace ns;
    if (!ns.ok()) GTEST_SKIP() << ns.error();
    constexpr int Zombies = 10000;
    ChildProcess parent({"python3", "-c",
                         "import os, sys, time\n"
                         "for i in range(" + std::to_string(Zombies) + "):\n"
                         "    if os.fork() == 0: os._exit(0)\n"
                         "print('ready', flush=True)\n"
                         "time.sleep(120)\n"},
                        {}, {&ns});
    ASSERT_TRUE(parent.waitForStdout("ready", 60s)) << parent.err();
    testsupport::TempDir dir;
    const std::string prom = dir / "flapscan.prom";
    ChildProcess watch({testsupport::flapscanBinary(), "--no-window", "--duration", "2.5", "--metrics-file", prom},
                       {}, {&ns});
    ASSERT_EQ(watch.wait(60s), 0) << watch.err();
    const long console = lastSnapshotProcesses(watch.out());
    EXPECT_GE(console, Zombies) << watch.out();
    EXPECT_EQ(gaugeValue(fileText(prom), "flapscan_processes"), console) << fileText(prom);
}

struct EventRecord {
    double ranSeconds = -1;  // -1: null
    bool ranAtMost = false;
    bool previousKnown = false;
    std::string line;
};

std::vector<EventRecord> eventRecords(const std::string& text, const std::string& command) {
    static const std::regex ran("\"ran_seconds\":([0-9.]+|null)"), most("\"ran_at_most\":(true|false)"),
        previous("\"previous_pid\":(null|[0-9]+)");
    std::vector<EventRecord> records;
    std::istringstream in(text);
    std::smatch m;
    for (std::string line; std::getline(in, line);) {
        if (line.find("\"command\":\"" + command + "\"") == std::string::npos) continue;
        EventRecord r;
        r.line = line;
        if (std::regex_search(line, m, ran) && m[1] != "null") r.ranSeconds = std::stod(m[1]);
        r.ranAtMost = std::regex_search(line, m, most) && m[1] == "true";
        r.previousKnown = std::regex_search(line, m, previous) && m[1] != "null";
        records.push_back(r);
    }
    return records;
}

// The watcher stopped (SIGSTOP) for eight seconds while a loop of 0.5 s runs
// went on: the restart counted on waking spans runs nobody saw. Its record
// gives a bound and no run before it, never the run live at the stop with
// the stop's length as if measured.
TEST(Truth, AfterAStopTheFactsAreBounds) {
    testsupport::PidNamespace ns;
    if (!ns.ok()) GTEST_SKIP() << ns.error();
    testsupport::TempDir dir;
    const std::string program = dir / "e2e-stop-loop";
    std::filesystem::create_symlink(CRASH_CHILD, program);
    ChildProcess loop({"sh", "-c", "while :; do setsid \"$0\" exit 0.5; done", program}, {}, {&ns});
    const std::string events = dir / "events.jsonl";
    ChildProcess watch({testsupport::flapscanBinary(), "--no-window", "--events", events}, {}, {&ns});
    ASSERT_TRUE(watch.waitForStdout("snapshot 3:", 20s)) << watch.err();
    watch.signal(SIGSTOP);
    std::this_thread::sleep_for(8s);
    watch.signal(SIGCONT);
    ASSERT_TRUE(watch.waitForStdout("restart: e2e-stop-loop (count 8)", 30s)) << watch.out();
    watch.signal(SIGTERM);
    ASSERT_EQ(watch.wait(20s), 0) << watch.err();
    const std::vector<EventRecord> records = eventRecords(fileText(events), "e2e-stop-loop");
    ASSERT_GE(records.size(), 8u) << fileText(events);
    int spanning = 0;
    for (const EventRecord& r : records) {
        if (r.ranSeconds < 1.5) continue;  // the loop's runs last 0.5 s
        ++spanning;
        EXPECT_TRUE(r.ranAtMost) << r.line;
        EXPECT_FALSE(r.previousKnown) << r.line;
    }
    EXPECT_GE(spanning, 1) << "the restart counted on waking spans the stop\n" << fileText(events);
}

}  // namespace
