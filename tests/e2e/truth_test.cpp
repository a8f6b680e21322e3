// What flapscan states about a machine under load that could mislead it:
// the real binary in a pid namespace of the test's own (so only the test's
// processes are there, and nothing machine-wide is disturbed), checked
// against what the test itself made.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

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

}  // namespace
