// The connector's check at open, with the real binary as root: on the host
// the connector is used; in a pid namespace of its own (a container), where
// the kernel sends it nothing, the walk of new pids is used instead, so a
// loop of 50 ms runs is counted run by run, not only where a one-second
// snapshot happened to catch one.
#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <fstream>
#include <iterator>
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
    EXPECT_NE(inside.err().find("flapscan: looker: connector not used: it told nothing of its check's child (a pid "
                                "namespace other than the host's)\n"),
              std::string::npos)
        << inside.err();
    // Usual in a container: not worth a line for everyone.
    EXPECT_EQ(inside.out().find("connector is not used"), std::string::npos) << inside.out();
    EXPECT_NE(inside.err().find("flapscan: looker: on, "), std::string::npos) << inside.err();
    EXPECT_NE(inside.err().find("flapscan: follower: on, "), std::string::npos) << inside.err();
    // About 24 runs in six seconds; snapshots alone would see about one in five.
    int restarts = restartLines(inside.out(), "e2e-ns-loop");
    EXPECT_GE(restarts, 12) << inside.out();
    // Followed to their end: timed, not bounded.
    EXPECT_NE(inside.out().find(" restart: e2e-ns-loop (count 5) pid "), std::string::npos) << inside.out();
    EXPECT_NE(inside.out().find(", ran 0.0"), std::string::npos) << inside.out();
}

// Refuses every new process (fork, vfork, clone without CLONE_THREAD) with
// EPERM and clone3 with ENOSYS, so that threads are still made by clone,
// as a sandbox's seccomp filter may.
bool refuseNewProcesses() {
    sock_filter code[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_clone3, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_fork, 1, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_vfork, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EPERM),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_clone, 0, 3),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[0])),
        BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, CLONE_THREAD, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EPERM),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog program{static_cast<unsigned short>(sizeof code / sizeof code[0]), code};
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

std::string slurp(const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Where the check cannot fork (a seccomp filter), the connector is not used
// and the start says why, on standard output for everyone and in the
// looker's --verbose lines.
TEST(ConnectorCheck, WhyItIsNotUsedIsSaid) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root: the connector opens only for it";
    testsupport::TempDir dir;
    const std::string out = dir / "out", err = dir / "err";
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (o < 0 || e < 0 || dup2(o, 1) < 0 || dup2(e, 2) < 0 || !refuseNewProcesses()) _exit(120);
        // A sanitizer build's leak check stops the program with a new task
        // at its exit, which the filter refuses as it should.
        const char* asan = std::getenv("ASAN_OPTIONS");
        setenv("ASAN_OPTIONS", (std::string(asan ? asan : "") + ":detect_leaks=0").c_str(), 1);
        std::string binary = testsupport::flapscanBinary();
        execl(binary.c_str(), binary.c_str(), "--no-window", "--duration", "1", "--verbose", nullptr);
        _exit(127);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    ASSERT_NE(WEXITSTATUS(status), 120) << "no seccomp filter here";
    EXPECT_EQ(WEXITSTATUS(status), 0) << slurp(err);
    const std::string why = "its check cannot fork: Operation not permitted";
    EXPECT_NE(slurp(out).find("flapscan: the kernel's process connector is not used (" + why +
                              "); new processes are found by a walk of new pids\n"),
              std::string::npos)
        << slurp(out);
    EXPECT_NE(slurp(err).find("flapscan: looker: connector not used: " + why + "\n"), std::string::npos) << slurp(err);
    EXPECT_EQ(slurp(err).find(ConnectorLine), std::string::npos) << slurp(err);
}

}  // namespace
