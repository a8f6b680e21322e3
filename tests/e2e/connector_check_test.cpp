// The connector's check at open, with the real binary as root: on the host
// the connector is used; in a pid namespace of its own (a container), where
// the kernel sends it nothing, the walk of new pids is used instead, so a
// loop of 50 ms runs is counted run by run, not only where a one-second
// snapshot happened to catch one.
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>

#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using testsupport::ChildProcess;

const std::string ConnectorLine = "flapscan: looker: on, process events from the kernel's connector\n";

int restartLines(const std::string& out, const std::string& command) {
    int n = 0;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) n += line.find(" restart: " + command + " (count ") == 20;
    return n;
}

TEST(ConnectorCheck, UsedOnTheHostWalkedInAPidNamespace) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root: the connector opens only for it";
    ChildProcess host({testsupport::flapscanBinary(), "--no-window", "--duration", "1", "--verbose"});
    ASSERT_EQ(host.wait(20s), 0) << host.err();
    EXPECT_NE(host.err().find(ConnectorLine), std::string::npos) << host.err();
    EXPECT_EQ(host.err().find("flapscan: follower: "), std::string::npos) << "the connector times the ends\n"
                                                                         << host.err();

    auto [can, said] = testsupport::runCommand({"unshare", "--pid", "--fork", "--mount-proc", "true"}, 20s);
    if (can != 0) GTEST_SKIP() << "no pid namespace here: " << said;
    testsupport::TempDir dir;
    const std::string program = dir / "e2e-ns-loop";
    std::filesystem::create_symlink(CRASH_CHILD, program);
    // The shell is the namespace's first process: when it ends, so does the loop.
    const std::string script =
        "while :; do setsid \"$0\" exit 0.05; sleep 0.2; done & "
        "\"$1\" --no-window --duration 6 --verbose";
    ChildProcess inside({"unshare", "--pid", "--fork", "--mount-proc", "--kill-child", "sh", "-c", script, program,
                         testsupport::flapscanBinary()});
    ASSERT_EQ(inside.wait(30s), 0) << inside.err();
    EXPECT_EQ(inside.err().find(ConnectorLine), std::string::npos) << "the connector is deaf here\n" << inside.err();
    EXPECT_NE(inside.err().find("flapscan: looker: on, "), std::string::npos) << inside.err();
    EXPECT_NE(inside.err().find("flapscan: follower: on, "), std::string::npos) << inside.err();
    // About 24 runs in six seconds; snapshots alone would see about one in five.
    int restarts = restartLines(inside.out(), "e2e-ns-loop");
    EXPECT_GE(restarts, 12) << inside.out();
    // Followed to their end: timed, not bounded.
    EXPECT_NE(inside.out().find(" restart: e2e-ns-loop (count 5) pid "), std::string::npos) << inside.out();
    EXPECT_NE(inside.out().find(", ran 0.0"), std::string::npos) << inside.out();
}

}  // namespace
