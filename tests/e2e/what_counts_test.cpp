// What counts, with real processes in a pid namespace of their own (so
// nothing else on the machine is counted, and the connector, deaf there,
// gives root no facts a user lacks): tini as its pid 1 runs an entrypoint
// whose keep-alive loops restart three services, beside failing jobs of a
// shell's polling loops, a Python harness running a failing program, and a
// monitoring daemon running check programs. Two watchers in the namespace,
// root and nobody, must count the services' restarts alike and nothing else.
#include <pwd.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <iterator>
#include <string>
#include <thread>

#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using testsupport::ChildProcess;

// Restart lines per command ("HH:MM:SS.mmm ...  restart: NAME (count N) ...").
std::map<std::string, int> restartLines(const std::string& out) {
    std::map<std::string, int> lines;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
        std::size_t at = line.find(" restart: ");
        if (at != 20) continue;
        std::size_t name = at + 10, end = line.find(" (count ", name);
        if (end != std::string::npos) ++lines[line.substr(name, end - name)];
    }
    return lines;
}

long linesOf(const std::string& path) {
    std::ifstream in(path);
    long n = 0;
    for (std::string line; std::getline(in, line);) ++n;
    return n;
}

std::string readAll(const std::string& path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The entrypoint: the watchers first; the workloads once the test saw both
// watchers take their first snapshot (the go file), for WorkSeconds; then
// the stop file, and when every loop has ended after its last run and a
// snapshot passed, the watchers are told to stop.
constexpr int WorkSeconds = 9;

const char* const Entrypoint = R"(D=$1; BIN=$2
"$BIN" --no-window >"$D/root.out" 2>"$D/root.err" & root=$!
setpriv --reuid=nobody --regid=nogroup --clear-groups "$BIN" --no-window >"$D/nobody.out" 2>"$D/nobody.err" & nobody=$!
while [ ! -e "$D/go" ]; do sleep 0.1; done
exec >/dev/null 2>&1
keep() { # name life ending pause
    while [ ! -e "$D/stop" ]; do echo . >>"$D/$1.starts"; "$D/$1" $2 $3; sleep $4; done
}
keep e2e-svc-exit 0.3 exit1 1 & a=$!
keep e2e-svc-kill 0.1 kill 0.5 & b=$!
keep e2e-svc-fast 0.05 exit1 1 & c=$!
while [ ! -e "$D/stop" ]; do grep -q nomatch "$D/haystack"; /usr/bin/test -x /missing; curl -sf http://127.0.0.1:1/; sleep 0.5; done & d=$!
while [ ! -e "$D/stop" ]; do grep -q nomatch "$D/haystack"; sleep 0.5; done & e=$!
python3 -c 'import os, subprocess, sys, time
while not os.path.exists(sys.argv[2]):
    subprocess.run([sys.argv[1], "0.05", "exit1"])
    time.sleep(0.3)' "$D/e2e-harnessed" "$D/stop" & f=$!
"$D/e2e-monitord" 1 monitor "$D/stop" /bin/true /usr/sbin/ip "$D/e2e-check" & g=$!
sleep $3
: >"$D/stop"
wait $a $b $c $d $e $f $g
sleep 2
kill -TERM $root $nobody
wait
)";

bool bothStarted(const std::string& dir) {
    for (const char* who : {"/root.out", "/nobody.out"}) {
        std::ifstream in(dir + who);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (text.find("\nsnapshot 1:") == std::string::npos) return false;
    }
    return true;
}

TEST(WhatCounts, KeepAliveLoopsUnderTiniCountFailingJobsAndChecksNotAlikeForRootAndNobody) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root: a pid namespace, and a watcher as nobody beside root's";
    for (const char* tool : {"/usr/bin/tini", "/usr/bin/curl", "/usr/sbin/ip", "/usr/bin/python3", "/usr/bin/setpriv"})
        ASSERT_EQ(access(tool, X_OK), 0) << tool << " (scripts/deps.sh test installs it)";
    auto [can, said] = testsupport::runCommand({"unshare", "--pid", "--fork", "--mount-proc", "true"}, 20s);
    ASSERT_EQ(can, 0) << "no pid namespace here: " << said;

    testsupport::TempDir dir;
    const std::string d = dir.path();
    std::filesystem::permissions(d, std::filesystem::perms::all, std::filesystem::perm_options::add);
    for (const char* name : {"e2e-svc-exit", "e2e-svc-kill", "e2e-svc-fast", "e2e-harnessed", "e2e-monitord"})
        std::filesystem::copy_file(FS_CRASH_PROG, d + "/" + name);
    std::filesystem::copy_file("/bin/false", d + "/e2e-check");
    std::ofstream(d + "/haystack") << "hay\nstraw\n";

    ChildProcess inside({"unshare", "--pid", "--fork", "--mount-proc", "--kill-child", "/usr/bin/tini", "--", "sh",
                         "-c", Entrypoint, "entrypoint", d, testsupport::flapscanBinary(), std::to_string(WorkSeconds)});
    auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!bothStarted(d) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(50ms);
    ASSERT_TRUE(bothStarted(d)) << readAll(d + "/root.err") << readAll(d + "/nobody.err");
    std::ofstream(d + "/go").close();
    ASSERT_EQ(inside.wait(std::chrono::seconds(WorkSeconds + 30)), 0) << inside.out() << inside.err();

    std::map<std::string, std::map<std::string, int>> counted;
    for (const char* who : {"root", "nobody"}) {
        std::string out = readAll(d + "/" + who + ".out");
        ASSERT_NE(out.find("flapscan: stopped after"), std::string::npos) << who << ":\n" << out << readAll(d + "/" + who + ".err");
        counted[who] = restartLines(out);
        for (const auto& [name, n] : counted[who]) std::printf("%-7s %-16s %d\n", who, name.c_str(), n);
    }
    for (const char* service : {"e2e-svc-exit", "e2e-svc-kill", "e2e-svc-fast"}) {
        long real = linesOf(d + "/" + service + ".starts") - 1; // the first start is a first appearance
        ASSERT_GT(real, 2) << service;
        for (const char* who : {"root", "nobody"}) {
            int n = counted[who][service];
            std::printf("%-7s %-16s counted %d of %ld\n", who, service, n, real);
            EXPECT_GE(n * 100, real * 95) << who << ": " << service;
            EXPECT_LE(n, real) << who << ": " << service;
        }
    }
    // Nothing else: no failing job, no harnessed program, no check, no loop shell.
    for (const char* who : {"root", "nobody"})
        for (const auto& [name, n] : counted[who])
            EXPECT_TRUE(name.rfind("e2e-svc-", 0) == 0) << who << " counted " << name << " " << n;
}

} // namespace
