// The check at start whether the process table shows every process, on
// fixture trees: a full table, one with pid 1 hidden or unreadable (what
// hidepid does), and one with no process at all.
#include <gtest/gtest.h>

#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <vector>

#include "tests/support/fixture_tree.h"
#include "proc/proc_visibility.h"

namespace {

TEST(ProcVisibility, Tables) {
    FixtureTree full;
    full.addProcess(1, "init", 10);
    full.addProcess(400, "sshd", 20);
    EXPECT_EQ(procVisibility(full.root()), ProcVisibility::Full);

    FixtureTree hidden;  // hidepid=2 (invisible): only this user's entries
    hidden.addProcess(4242, "bash", 30);
    std::filesystem::create_directory(hidden.root() + "/self");
    EXPECT_EQ(procVisibility(hidden.root()), ProcVisibility::OwnOnly);

    FixtureTree listed;  // hidepid=1 (noaccess): listed, but not readable
    std::filesystem::create_directory(listed.root() + "/1");
    listed.addProcess(4242, "bash", 30);
    EXPECT_EQ(procVisibility(listed.root()), ProcVisibility::OwnOnly);

    FixtureTree empty;  // /proc not mounted: a plain directory
    std::filesystem::create_directory(empty.root() + "/sys");
    EXPECT_EQ(procVisibility(empty.root()), ProcVisibility::NoProcesses);
    EXPECT_EQ(procVisibility(empty.root() + "/missing"), ProcVisibility::NoProcesses);
}

TEST(ProcVisibility, NoticeIsOneLineOrNothing) {
    EXPECT_EQ(procVisibilityNotice(ProcVisibility::Full, "/proc"), "");
    EXPECT_EQ(procVisibilityNotice(ProcVisibility::OwnOnly, "/proc"),
              "flapscan: /proc shows only this user's processes (hidepid); restarts of other "
              "users' processes are not seen\n");
    EXPECT_EQ(procVisibilityNotice(ProcVisibility::NoProcesses, "/proc"),
              "flapscan: /proc shows no processes; no restarts can be seen\n");
}

/* What the looker can use */

void writeFile(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

TEST(LookerLimits, LoadavgAndTheMountOptions) {
    FixtureTree tree;
    std::filesystem::create_directory(tree.root() + "/self");
    struct Case {
        const char* what;
        std::string loadavg;  // empty: no file
        std::string mountOptions;
        bool lastPid, subset;
    } cases[] = {
        {"a full /proc", "0.00 0.01 0.05 1/123 4567\n", "rw", true, false},
        {"subset=pid", "", "rw,subset=pid", false, true},
        {"no loadavg", "", "rw", false, false},
        {"a loadavg without a last pid", "0.00 0.01 0.05 1/123\n", "rw", false, false},
    };
    for (const Case& c : cases) {
        std::filesystem::remove(tree.root() + "/loadavg");
        if (!c.loadavg.empty()) writeFile(tree.root() + "/loadavg", c.loadavg);
        writeFile(tree.root() + "/self/mountinfo",
                  "22 1 0:21 / /sys rw,nosuid - sysfs sysfs rw\n"
                  "23 1 0:22 / " + tree.root() + " rw,nosuid - proc proc " + c.mountOptions + "\n");
        LookerLimits limits = lookerLimits(tree.root());
        EXPECT_EQ(limits.lastPidReadable, c.lastPid) << c.what;
        EXPECT_EQ(limits.subsetPid, c.subset) << c.what;
    }
}

TEST(LookerLimits, NoticeSaysWhatIsMissingAndWhatItCosts) {
    EXPECT_EQ(lookerLimitsNotice(LookerLimits{}, "/proc"), "");
    EXPECT_EQ(lookerLimitsNotice(LookerLimits{false, true, true}, "/proc"),
              "flapscan: /proc is mounted subset=pid, so /proc/loadavg is missing; processes are seen "
              "only at the snapshots, so most restarts of runs shorter than a second are missed\n");
    EXPECT_EQ(lookerLimitsNotice(LookerLimits{false, false, false}, "/proc"),
              "flapscan: /proc/loadavg cannot be read; processes are seen only at the snapshots, so "
              "most restarts of runs shorter than a second are missed\n");
    EXPECT_EQ(lookerLimitsNotice(LookerLimits{true, false, false}, "/proc"),
              "flapscan: no inotify instance is left for this user (fs.inotify.max_user_instances); "
              "program starts do not wake the watch, so runs shorter than about 50 ms may be missed\n");
}

// A user whose inotify instances are all taken: found at the start. Run as
// an otherwise unused uid in a child, so no other user's limit is touched.
TEST(LookerLimits, UsedUpInotifyInstancesAreFound) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root, to take a user of its own";
    pid_t child = fork();
    if (child == 0) {
        if (setgid(54321) != 0 || setuid(54321) != 0) _exit(3);
        if (!lookerLimits("/proc").inotify) _exit(4);  // free before
        std::vector<int> taken;
        for (int fd; (fd = inotify_init1(IN_CLOEXEC)) >= 0;) taken.push_back(fd);
        bool found = !lookerLimits("/proc").inotify;
        for (int fd : taken) close(fd);
        _exit(found && !taken.empty() ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
