// The check at start whether the process table shows every process, on
// fixture trees: a full table, one with pid 1 hidden or unreadable (what
// hidepid does), and one with no process at all.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/watch/fixture_tree.h"
#include "watch/proc_visibility.h"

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

}  // namespace
