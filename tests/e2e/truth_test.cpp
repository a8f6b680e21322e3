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

#include "base/safe_text.h"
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

// What a text may hold on its way out: line ends and printable characters,
// never another control character or a byte of no UTF-8 character.
std::string firstUnsafe(const std::string& text) {
    std::string found;
    forEachPiece(text, [&](const TextPiece& piece) {
        if (!found.empty() || piece.kind == PieceKind::Shown) return;
        if (piece.kind == PieceKind::Control && piece.code == '\n') return;
        found = "byte " + std::to_string(static_cast<unsigned char>(piece.bytes[0])) + " in piece of " +
                std::to_string(piece.bytes.size());
    });
    return found;
}

// A crash loop whose name holds ESC, a C1 CSI, U+202E, TAB, CR, DEL and a
// byte of no character: none of them raw on the console, in the records or
// in the metrics.
TEST(Truth, AHostileNameReachesNoOutputRaw) {
    testsupport::PidNamespace ns;
    if (!ns.ok()) GTEST_SKIP() << ns.error();
    testsupport::TempDir dir;
    const std::string name = "t\x1b\xc2\x9b\xe2\x80\xae\t\r\x7f\xff";
    const std::string program = dir / name;
    std::filesystem::create_symlink(CRASH_CHILD, program);
    ChildProcess loop({"sh", "-c", "while :; do setsid \"$0\" exit 0.2; sleep 0.1; done", program}, {}, {&ns});
    const std::string events = dir / "events.jsonl", prom = dir / "flapscan.prom";
    ChildProcess watch({testsupport::flapscanBinary(), "--no-window", "--duration", "4", "--events", events,
                        "--metrics-file", prom},
                       {}, {&ns});
    ASSERT_EQ(watch.wait(30s), 0) << watch.err();
    ASSERT_NE(watch.out().find(" restart: t??????? (count 3)"), std::string::npos) << watch.out();
    EXPECT_EQ(firstUnsafe(watch.out()), "");
    EXPECT_EQ(firstUnsafe(watch.err()), "");
    const std::string records = fileText(events), metrics = fileText(prom);
    EXPECT_NE(records.find("\"command\":\"t\\u001b\\u009b\\u202e\\t\\r\\u007f\xef\xbf\xbd\""), std::string::npos)
        << records;
    EXPECT_EQ(firstUnsafe(records), "");
    EXPECT_NE(metrics.find("command=\"t\xef\xbf\xbd"), std::string::npos) << metrics;
    EXPECT_EQ(firstUnsafe(metrics), "");
}

}  // namespace
