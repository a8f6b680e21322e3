// The test's own pid namespace: what a process inside sees of the machine,
// what the test sees of it, and that its end ends everything inside.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "tests/support/pid_namespace.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using testsupport::ChildProcess;
using testsupport::PidNamespace;
using testsupport::RunAs;

std::string contents(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The commands of every process a shell inside lists from its /proc.
const char* const ListCommands = "for f in /proc/[0-9]*/comm; do cat \"$f\"; done 2>/dev/null";

TEST(PidNamespace, InsideSeesOnlyItsOwnProcessesAndTheHostSeesThem) {
    testsupport::TempDir dir;
    // A host process with a name of its own, started before the namespace.
    const std::string marker = dir / "fs-ns-marker";
    std::filesystem::copy_file("/bin/sleep", marker);
    ChildProcess outside({marker, "60"});
    PidNamespace ns;
    ASSERT_TRUE(ns.ok()) << ns.error();

    ChildProcess inside({"sh", "-c", std::string(ListCommands) + "; echo self $$; cat /proc/1/comm"}, {}, {&ns});
    ASSERT_EQ(inside.wait(20s), 0) << inside.err();
    EXPECT_EQ(inside.out().find("fs-ns-marker"), std::string::npos) << inside.out();
    EXPECT_NE(inside.out().find("fs-test-init\n"), std::string::npos) << inside.out();
    // The init is 1 and this shell the first process started after it.
    EXPECT_NE(inside.out().find("self 2\n"), std::string::npos) << inside.out();

    // The test holds the host's pid of what it started inside, as a child.
    ChildProcess held({"sleep", "60"}, {}, {&ns});
    ASSERT_TRUE(held.running());
    // Its status shows both pids: the host's, then the namespace's.
    std::string status;
    for (int i = 0; i < 200 && status.empty(); ++i) {
        std::this_thread::sleep_for(10ms);
        if (contents("/proc/" + std::to_string(held.pid()) + "/comm") == "sleep\n")
            status = contents("/proc/" + std::to_string(held.pid()) + "/status");
    }
    const std::string head = "NSpid:\t" + std::to_string(held.pid()) + "\t";
    const std::size_t at = status.find(head);
    ASSERT_NE(at, std::string::npos) << status;
    const int inner = std::atoi(status.c_str() + at + head.size());
    EXPECT_GT(inner, 2) << status;
    // The namespace's /proc as the test reads it.
    EXPECT_EQ(contents(ns.proc() + "/" + std::to_string(inner) + "/comm"), "sleep\n");
    EXPECT_EQ(contents(ns.proc() + "/1/comm"), "fs-test-init\n");
    held.signal(SIGTERM);
    EXPECT_EQ(held.wait(10s), 128 + SIGTERM);

    // The new /proc stays inside: the host's still shows the host.
    EXPECT_EQ(std::filesystem::read_symlink("/proc/self").string(), std::to_string(getpid()));
    EXPECT_NE(contents("/proc/1/comm"), "fs-test-init\n");
}

TEST(PidNamespace, ExitStatusesWorkingDirectoryAndUser) {
    PidNamespace ns;
    ASSERT_TRUE(ns.ok()) << ns.error();
    struct Case {
        const char* script;
        int status;
    } const cases[] = {{"exit 7", 7}, {"kill -KILL $$", 128 + SIGKILL}, {"exec true", 0}};
    for (const Case& c : cases) {
        auto [status, out] = testsupport::runCommand({"sh", "-c", c.script}, 20s, {&ns});
        EXPECT_EQ(status, c.status) << c.script;
    }
    testsupport::TempDir dir;
    const std::filesystem::path before = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    auto [status, where] = testsupport::runCommand({"pwd"}, 20s, {&ns});
    std::filesystem::current_path(before);
    EXPECT_EQ(where, dir.path() + "\n");

    if (geteuid() != 0) GTEST_SKIP() << "nobody needs root";
    auto [idStatus, ids] = testsupport::runCommand({"sh", "-c", "id -u; id -g; id -G; cat /proc/1/comm"}, 20s,
                                                   {&ns, RunAs::Nobody});
    EXPECT_EQ(idStatus, 0);
    uid_t uid;
    gid_t gid;
    ASSERT_TRUE(testsupport::nobodyIds(uid, gid));
    const std::string g = std::to_string(gid);
    EXPECT_EQ(ids, std::to_string(uid) + "\n" + g + "\n" + g + "\nfs-test-init\n");
}

// Everything inside ends with the namespace: orphans the init adopted and
// the test's own children, whatever they ignore, in either order of
// destruction.
TEST(PidNamespace, ItsEndEndsEverythingInside) {
    testsupport::TempDir dir;
    const std::string pidFile = dir / "daemon.pid";
    pid_t daemonHost = -1;
    pid_t child = -1;
    {
        PidNamespace ns;
        ASSERT_TRUE(ns.ok()) << ns.error();
        // A detached daemon, reparented to the init, ignoring SIGTERM.
        auto [status, out] = testsupport::runCommand(
            {"sh", "-c", "trap '' TERM; setsid sleep 300 </dev/null >/dev/null 2>&1 & echo $! >\"$0\"", pidFile}, 20s,
            {&ns});
        ASSERT_EQ(status, 0);
        // Its host pid: the process whose innermost pid is the one written.
        const std::string inner = contents(pidFile);
        ASSERT_FALSE(inner.empty());
        const std::string innerPid = inner.substr(0, inner.find('\n'));
        // The shell wrote the pid at the fork; the child may not have
        // exec'd sleep yet, so look until it has.
        for (int look = 0; look < 500 && daemonHost <= 0; ++look) {
            if (look > 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
                std::string status = contents(entry.path() / "status");
                if (status.find("\tsleep\n") != std::string::npos &&
                    status.find("\t" + innerPid + "\n") != std::string::npos &&
                    status.find("NSpid:\t" + entry.path().filename().string() + "\t" + innerPid + "\n") !=
                        std::string::npos)
                    daemonHost = std::stoi(entry.path().filename().string());
            }
        }
        ASSERT_GT(daemonHost, 0) << "inner pid " << innerPid;
        // A child of the test's, never reaped before the end.
        child = ns.fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            signal(SIGTERM, SIG_IGN);
            for (;;) pause();
        }
    }
    EXPECT_NE(access(("/proc/" + std::to_string(daemonHost)).c_str(), F_OK), 0) << "the daemon outlived it";
    int raw = 0;
    // Reaped already by the end, or a zombie killed by it.
    pid_t r = waitpid(child, &raw, WNOHANG);
    EXPECT_TRUE(r == -1 || (r == child && WIFSIGNALED(raw) && WTERMSIG(raw) == SIGKILL)) << r;
}

}  // namespace
