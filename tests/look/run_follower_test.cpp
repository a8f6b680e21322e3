// The run follower against real child processes: an end timed and its
// status read while the zombie waits, runs it must not follow (gone, ended,
// another start time), the bound, the looker's sightings it takes, and a
// follower that cannot open.
#include "look/run_follower.h"

#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <signal.h>
#include <stddef.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "look/looker.h"
#include "proc/snapshot.h"
#include "tests/support/fixture_tree.h"

namespace {

double monotonic() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

std::optional<StatFields> statOf(pid_t pid, std::string& text) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::stringstream all;
    all << in.rdbuf();
    text = all.str();
    return parseStatLine(text);
}

// A child that lives for life seconds and exits with code, writing the
// monotonic time just before its exit to the pipe it is given; it dies with
// the test. exec: it runs /bin/sleep instead (a process under its own name),
// in a session of its own when leader.
struct Child {
    pid_t pid = -1;
    std::uint64_t start = 0;
    int endPipe = -1;
    ProcEntry entry;

    static Child living(double life, int code) { return spawn(life, code, false, false); }
    static Child sleeper(bool leader) { return spawn(30, 0, true, leader); }

    static Child spawn(double life, int code, bool exec, bool leader) {
        Child c;
        int fds[2];
        if (pipe(fds) != 0) return c;
        pid_t parent = getpid();
        c.pid = fork();
        if (c.pid == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (getppid() != parent) _exit(1);
            ::close(fds[0]);
            if (leader) setsid();
            if (exec) {
                execl("/bin/sleep", "sleep", "30", static_cast<char*>(nullptr));
                _exit(127);
            }
            timespec wait{static_cast<time_t>(life), static_cast<long>((life - std::floor(life)) * 1e9)};
            while (nanosleep(&wait, &wait) != 0) {}
            double at = monotonic();
            if (write(fds[1], &at, sizeof at) != sizeof at) _exit(1);
            _exit(code);
        }
        ::close(fds[1]);
        c.endPipe = fds[0];
        std::string text;
        // An exec'd child is read once it carries its new name.
        for (int i = 0; i < 500; ++i) {
            std::optional<StatFields> fields = statOf(c.pid, text);
            if (fields && (!exec || fields->command == "sleep")) {
                c.start = fields->startTime;
                c.entry = entryOf(*fields, c.pid);
                break;
            }
            usleep(2000);
        }
        return c;
    }
    double endedAt() const {
        double at = 0;
        return read(endPipe, &at, sizeof at) == sizeof at ? at : -1;
    }
    void end() {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        if (endPipe >= 0) ::close(endPipe);
        pid = -1;
        endPipe = -1;
    }
};

// Waits up to five seconds for count ends.
std::vector<ExitRecord> waitForEnds(RunFollower& follower, std::size_t count) {
    std::vector<ExitRecord> all, some;
    for (int i = 0; i < 500 && all.size() < count; ++i) {
        follower.takeEnds(some);
        for (ExitRecord& x : some) all.push_back(x);
        if (all.size() < count) usleep(10000);
    }
    return all;
}

TEST(RunFollower, TimesAnEndAndReadsTheWaitingZombie) {
    RunFollower follower;
    ASSERT_TRUE(follower.open()) << followerStateLine(follower.stats());
    Child child = Child::living(0.05, 3);
    ASSERT_GT(child.start, 0u);
    ASSERT_TRUE(follower.follow("child", child.pid, child.start));
    // Not reaped until the end is told: its zombie shows the status.
    std::vector<ExitRecord> ends = waitForEnds(follower, 1);
    ASSERT_EQ(ends.size(), 1u);
    double truth = child.endedAt();
    EXPECT_EQ(ends[0].command, "child");
    EXPECT_EQ(ends[0].exit.pid, child.pid);
    EXPECT_TRUE(ends[0].exit.statusKnown);
    EXPECT_EQ(ends[0].exit.waitStatus, 3u << 8);
    // After the child's last instruction, within a wake-up of it.
    EXPECT_GE(ends[0].exit.exitedAt, truth);
    EXPECT_LT(ends[0].exit.exitedAt - truth, 0.015);
    EXPECT_EQ(follower.followedNow(), 0u);
    FollowerStats stats = follower.stats();
    EXPECT_EQ(stats.ended, 1);
    EXPECT_EQ(stats.statusRead, 1);
    EXPECT_EQ(followerStatsLine(stats).substr(0, 64),
              "flapscan: follower: 1 runs followed, 1 ends seen (1 with their s");
    child.end();
}

TEST(RunFollower, FollowsOnlyTheRunStillRunningUnderItsStartTime) {
    RunFollower follower;
    ASSERT_TRUE(follower.open());
    Child running = Child::living(30, 0);
    Child zombie = Child::living(0, 1);
    Child reaped = Child::living(0, 1);
    zombie.endedAt();  // it has exited; not reaped
    siginfo_t info{};
    waitid(P_PID, static_cast<id_t>(zombie.pid), &info, WEXITED | WNOWAIT);
    reaped.endedAt();
    waitpid(reaped.pid, nullptr, 0);
    const pid_t reapedPid = reaped.pid;
    reaped.pid = -1;
    struct Case {
        const char* what;
        std::int32_t pid;
        std::uint64_t start;
    } cases[] = {
        {"another start time (the pid taken again)", running.pid, running.start + 1},
        {"an earlier process's start time", running.pid, running.start - 1},
        {"ended already: its end time would be a guess", zombie.pid, zombie.start},
        {"gone", reapedPid, reaped.start},
        {"no pid", 0, 0},
    };
    for (const Case& c : cases) EXPECT_FALSE(follower.follow("x", c.pid, c.start)) << c.what;
    EXPECT_EQ(follower.followedNow(), 0u);
    EXPECT_EQ(follower.stats().followed, 0);
    // The same run twice is followed once.
    EXPECT_TRUE(follower.follow("x", running.pid, running.start));
    EXPECT_TRUE(follower.follow("x", running.pid, running.start));
    EXPECT_EQ(follower.followedNow(), 1u);
    EXPECT_EQ(follower.stats().followed, 1);
    for (Child* c : {&running, &zombie, &reaped}) c->end();
}

TEST(RunFollower, KeepsTheNewestRunsWithinItsBound) {
    RunFollower follower("/proc", 3);
    ASSERT_TRUE(follower.open());
    std::vector<Child> children;
    for (int i = 0; i < 5; ++i) {
        children.push_back(Child::living(30, 0));
        ASSERT_TRUE(follower.follow(std::string("c").append(std::to_string(i)), children.back().pid, children.back().start));
    }
    EXPECT_EQ(follower.followedNow(), 3u);
    EXPECT_EQ(follower.stats().dropped, 2);
    for (Child& c : children) kill(c.pid, SIGKILL);
    std::vector<ExitRecord> ends = waitForEnds(follower, 3);
    std::vector<std::string> names;
    for (const ExitRecord& x : ends) names.push_back(x.command);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"c2", "c3", "c4"}));
    for (const ExitRecord& x : ends) {
        EXPECT_TRUE(x.exit.statusKnown) << x.command << ": not reaped yet, its zombie shows SIGKILL";
        EXPECT_EQ(x.exit.waitStatus, static_cast<std::uint32_t>(SIGKILL)) << x.command;
    }
    for (Child& c : children) c.end();
}

// A stat text of fields 3 to 52 as given, the rest as a sleeping process has them.
std::string statText(pid_t pid, std::uint64_t start, char state, int waitChannel, int waitStatus) {
    std::vector<std::string> fields(50, "0");
    fields[0] = std::string(1, state);
    fields[1] = "1";
    fields[19] = std::to_string(start);
    fields[32] = std::to_string(waitChannel);
    fields[49] = std::to_string(waitStatus);
    std::string text = std::to_string(pid) + " (child)";
    for (const std::string& f : fields) text += " " + f;
    return text + "\n";
}

// The ended run's zombie is read under the root the follower opened, not
// by its path again: here the path goes away before the end (as a table
// root can be unmounted), and the status is still read.
TEST(RunFollower, ReadsTheZombieUnderTheRootItOpened) {
    FixtureTree outer;
    const std::string root = outer.root() + "/table";
    Child child = Child::living(30, 0);
    ASSERT_GT(child.start, 0u);
    const std::string pidName = std::to_string(child.pid);
    std::filesystem::create_directories(root + "/" + pidName);
    auto writeStat = [&](const std::string& text) {
        std::ofstream(root + "/" + pidName + "/stat", std::ios::trunc) << text;
    };
    writeStat(statText(child.pid, child.start, 'S', 0, 0));
    RunFollower follower(root);
    ASSERT_TRUE(follower.open());
    ASSERT_TRUE(follower.follow("child", child.pid, child.start));
    writeStat(statText(child.pid, child.start, 'Z', 1, 7 << 8));
    std::filesystem::rename(root, outer.root() + "/moved");
    kill(child.pid, SIGKILL);
    std::vector<ExitRecord> ends = waitForEnds(follower, 1);
    ASSERT_EQ(ends.size(), 1u);
    EXPECT_TRUE(ends[0].exit.statusKnown);
    EXPECT_EQ(ends[0].exit.waitStatus, 7u << 8) << "the fixture's status, not the real zombie's";
    child.end();
}

TEST(RunFollower, TakesTheSupervisedSightingsOnly) {
    RunFollower follower;
    ASSERT_TRUE(follower.open());
    Child leader = Child::sleeper(true);
    Child plain = Child::sleeper(false);
    ASSERT_GT(leader.start, 0u);
    ASSERT_GT(plain.start, 0u);
    Sighting asThread{leader.entry, true, 0.0, {}, true, {}};
    follower.offer({Sighting{plain.entry, false, 0.0, {}, true, {}}, asThread});
    EXPECT_EQ(follower.followedNow(), 0u) << "neither a session leader nor a child of init";
    follower.offer({Sighting{leader.entry, false, 0.0, {}, true, {}}});
    EXPECT_EQ(follower.followedNow(), 1u);
    leader.end();
    std::vector<ExitRecord> ends = waitForEnds(follower, 1);
    ASSERT_EQ(ends.size(), 1u);
    EXPECT_EQ(ends[0].command, "sleep");
    plain.end();
}

TEST(RunFollower, ClosedOrUnopenedFollowsNothing) {
    RunFollower missing("/nonexistent-proc-root");
    EXPECT_FALSE(missing.open());
    FollowerStats stats = missing.stats();
    EXPECT_FALSE(stats.on);
    EXPECT_EQ(stats.openError, ENOENT);
    EXPECT_NE(followerStateLine(stats).find("off ("), std::string::npos) << followerStateLine(stats);
    Child child = Child::living(30, 0);
    EXPECT_FALSE(missing.follow("x", child.pid, child.start));

    // Closing with runs followed ends the thread and forgets them; it opens again.
    RunFollower follower;
    ASSERT_TRUE(follower.open());
    ASSERT_TRUE(follower.follow("x", child.pid, child.start));
    follower.close();
    EXPECT_FALSE(follower.isOpen());
    EXPECT_EQ(follower.followedNow(), 0u);
    EXPECT_FALSE(follower.follow("x", child.pid, child.start));
    ASSERT_TRUE(follower.open());
    EXPECT_TRUE(follower.follow("x", child.pid, child.start));
    child.end();
    EXPECT_EQ(waitForEnds(follower, 1).size(), 1u);
}

// A kernel without pidfd_open (before 5.3), as a seccomp filter makes it
// for a child: the follower does not open, says why, and follows nothing.
TEST(RunFollower, WithoutPidfdOpenItStaysOff) {
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        sock_filter code[] = {
            BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_pidfd_open, 0, 1),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        };
        sock_fprog program{static_cast<unsigned short>(sizeof code / sizeof code[0]), code};
        if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0)
            _exit(10);
        RunFollower follower;
        if (follower.open()) _exit(11);
        FollowerStats stats = follower.stats();
        if (stats.on || stats.openError != ENOSYS) _exit(12);
        if (followerStateLine(stats).find("off (Function not implemented)") == std::string::npos) _exit(13);
        if (follower.follow("x", getppid(), 1)) _exit(14);
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    // 10: no filter; 11: opened; 12: wrong stats; 13: wrong line; 14: followed.
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
