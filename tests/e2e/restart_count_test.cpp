// Restarts counted by the real program against restarts that really
// happened: supervisors whose children call setsid and live from 20 ms to
// 3 s with pauses up to several seconds, counted as root and unprivileged
// (as nobody) at once, one program on each screen of the test server, while
// the pointer moves every 0.3 s. Noise (a shell loop of short sleeps, a pool
// that grows, one that shrinks) is not counted. Watchers and loops share a
// pid namespace of the test's own.
#include <errno.h>
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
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
using testsupport::PidNamespace;

constexpr auto WorkloadTime = 20s;

struct Loop {
    const char* name; // at most 15 bytes: the kernel's command name
    double life;
    double pause;
};

// Representative pairs; the long pauses are in scripts/restart-accuracy.sh.
const Loop Loops[] = {
    {"e2e-l20ms-p0.2", 0.02, 0.2}, {"e2e-l50ms-p1", 0.05, 1.0}, {"e2e-l0.3-p2", 0.3, 2.0},
    {"e2e-l1-p0", 1.0, 0.0},       {"e2e-l3-p1", 3.0, 1.0},     {"e2e-l1-p6", 1.0, 6.0},
};

void pauseFor(double seconds) {
    if (seconds <= 0) return;
    timespec wait{static_cast<time_t>(seconds),
                  static_cast<long>((seconds - std::floor(seconds)) * 1e9)};
    while (nanosleep(&wait, &wait) != 0) {}
}

// In a forked child: die with the parent.
void dieWithParent(pid_t parent) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(1);
}

// Starts program (argument arg) in a child of the calling process; the
// child calls setsid first when asked. Returns the child's pid once it has
// exec'd (a close-on-exec pipe tells), so a start is never logged for a
// child killed before its exec; -1 when it never did.
pid_t spawn(const std::string& program, const std::string& arg, bool ownSession) {
    pid_t parent = getpid();
    int ran[2];
    if (pipe2(ran, O_CLOEXEC) != 0) return -1;
    pid_t pid = fork();
    if (pid == 0) {
        close(ran[0]);
        dieWithParent(parent);
        if (ownSession) setsid();
        std::string name = std::filesystem::path(program).filename();
        execl(program.c_str(), name.c_str(), arg.c_str(), static_cast<char*>(nullptr));
        char failed = 1;
        if (write(ran[1], &failed, 1) < 0) {}
        _exit(127);
    }
    close(ran[1]);
    char failed = 0;
    ssize_t n;
    do n = read(ran[0], &failed, 1); while (n < 0 && errno == EINTR);
    close(ran[0]);
    return n == 0 ? pid : -1;
}

// A helper process inside ns running body; it dies with the test.
template <typename Body>
pid_t helper(const PidNamespace& ns, Body body) {
    pid_t pid = ns.fork();
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        body();
        _exit(0);
    }
    return pid;
}

// Runs program life seconds, waits pause, again; writes the number of
// starts to countFile after each start.
pid_t supervise(const PidNamespace& ns, const std::string& program, double life, double pause, bool ownSession,
                const std::string& countFile) {
    char lifeText[32];
    std::snprintf(lifeText, sizeof lifeText, "%.3f", life);
    std::string arg = lifeText;
    return helper(ns, [=] {
        int fd = open(countFile.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0) _exit(1);
        for (long started = 1;; ++started) {
            pid_t child = spawn(program, arg, ownSession);
            if (child < 0) _exit(1);
            char text[32];
            int n = std::snprintf(text, sizeof text, "%12ld\n", started);
            if (pwrite(fd, text, static_cast<size_t>(n), 0) < 0) _exit(1);
            int status;
            waitpid(child, &status, 0);
            pauseFor(pause);
        }
    });
}

long readCount(const std::string& file) {
    FILE* f = std::fopen(file.c_str(), "r");
    if (!f) return 0;
    long n = 0;
    if (std::fscanf(f, "%ld", &n) != 1) n = 0;
    std::fclose(f);
    return n;
}

void endHelper(pid_t pid) {
    kill(pid, SIGKILL);
    int status;
    waitpid(pid, &status, 0);
}

// The rows of the summary Stop printed: command to count.
std::map<std::string, long> summaryRows(const std::string& out) {
    std::map<std::string, long> rows;
    std::size_t at = out.rfind("COMMAND                  RESTARTS\n");
    if (at == std::string::npos) return rows;
    std::istringstream lines(out.substr(at));
    std::string line;
    std::getline(lines, line);
    while (std::getline(lines, line) && line.rfind("flapscan: ", 0) != 0) {
        std::size_t space = line.find(' ');
        if (space == std::string::npos) continue;
        rows[line.substr(0, space)] = std::atol(line.substr(line.find_last_of(' ') + 1).c_str());
    }
    return rows;
}

long snapshotLines(const std::string& out) {
    long n = 0;
    for (std::size_t at = out.find("snapshot "); at != std::string::npos; at = out.find("snapshot ", at + 1))
        if (at == 0 || out[at - 1] == '\n') ++n;
    return n;
}

// Runs xdotool against one screen of the test server.
bool xdotoolOn(const std::string& display, std::vector<std::string> args) {
    args.insert(args.begin(), {"env", "DISPLAY=" + display, "xdotool"});
    return testsupport::runCommand(args, 5s).first == 0;
}

struct Watcher {
    std::string display;
    std::unique_ptr<ChildProcess> app;
    const char* who;
};

TEST(RestartCount, SupervisedLoopsCountedAndNoiseNot) {
    const char* display = std::getenv("DISPLAY");
    ASSERT_TRUE(display && *display);
    std::string server = display;
    server = server.substr(0, server.find('.', server.find(':')));
    std::string binary = testsupport::flapscanBinary();
    ASSERT_EQ(access(binary.c_str(), X_OK), 0) << binary;
    // Another suite's flood of names, or its run of this test, would crowd
    // out or add to what is counted on the host.
    PidNamespace ns;
    ASSERT_TRUE(ns.ok()) << ns.error();

    testsupport::TempDir dir;
    std::string sleepPath = std::filesystem::exists("/usr/bin/sleep") ? "/usr/bin/sleep" : "/bin/sleep";
    auto countFile = [&](const std::string& name) { return dir.path() + "/" + name + ".count"; };
    auto link = [&](const std::string& name) {
        std::string path = dir.path() + "/" + name;
        std::filesystem::copy_file(sleepPath, path); // a copy: its name is the command's
        return path;
    };

    // As root, one program as root and one as nobody; otherwise just one.
    std::vector<Watcher> watchers;
    bool root = geteuid() == 0;
    watchers.push_back({server + ".0", nullptr, root ? "root" : "this user"});
    watchers.back().app = std::make_unique<ChildProcess>(std::vector<std::string>{binary},
                                                         std::vector<std::string>{"DISPLAY=" + server + ".0"},
                                                         testsupport::Placement{&ns});
    if (root) {
        // The binary must be reachable by nobody, or this part tests nothing.
        passwd* nobody = getpwnam("nobody");
        ASSERT_NE(nobody, nullptr);
        watchers.push_back({server + ".1", nullptr, "nobody"});
        watchers.back().app = std::make_unique<ChildProcess>(
            std::vector<std::string>{binary}, std::vector<std::string>{"DISPLAY=" + server + ".1"},
            testsupport::Placement{&ns, testsupport::RunAs::Nobody});
    }
    for (Watcher& w : watchers)
        ASSERT_TRUE(w.app->waitForStdout("snapshot 1:", 10s)) << w.who << ": " << w.app->out() << w.app->err();
    if (root) {
        struct stat owner{};
        ASSERT_EQ(stat(("/proc/" + std::to_string(watchers[1].app->pid())).c_str(), &owner), 0);
        EXPECT_EQ(owner.st_uid, getpwnam("nobody")->pw_uid) << "the unprivileged program runs as nobody";
    }
    std::vector<long> snapshotsBefore;
    for (Watcher& w : watchers) snapshotsBefore.push_back(snapshotLines(w.app->out()));

    std::vector<pid_t> helpers;
    for (const Loop& loop : Loops)
        helpers.push_back(supervise(ns, link(loop.name), loop.life, loop.pause, true, countFile(loop.name)));
    // A shell loop of short sleeps: jobs, not restarts.
    std::string nzSleep = link("e2e-nz-sleep");
    helpers.push_back(helper(ns, [nzSleep] {
        execl("/bin/sh", "sh", "-c", ("while :; do " + nzSleep + " 0.2; done").c_str(), static_cast<char*>(nullptr));
    }));
    std::string grow = link("e2e-nz-grow"), shrink = link("e2e-nz-shrink");
    helpers.push_back(helper(ns, [grow] {
        for (;;) {
            spawn(grow, "1000", true);
            pauseFor(1.0);
        }
    }));
    helpers.push_back(helper(ns, [shrink] {
        std::vector<pid_t> pool;
        for (int i = 0; i < 15; ++i) pool.push_back(spawn(shrink, "1000", true));
        pauseFor(1.5);
        for (pid_t p : pool) {
            kill(p, SIGKILL);
            int status;
            waitpid(p, &status, 0);
            pauseFor(1.0);
        }
        pauseFor(1000);
    }));

    // The pointer moves over the first program's chart every 0.3 s throughout.
    auto moveFor = [&](std::chrono::milliseconds span) {
        auto end = std::chrono::steady_clock::now() + span;
        for (int i = 0; std::chrono::steady_clock::now() < end; ++i) {
            xdotoolOn(watchers[0].display, {"mousemove", "--screen", "0", std::to_string(400 + (i % 2) * 10), "200"});
            std::this_thread::sleep_for(300ms);
        }
    };
    moveFor(WorkloadTime);
    // Held first, so that the growing pool's last start is in a snapshot
    // before the whole pool ends at once: a start and the pool's end in one
    // interval would look like a restart (an init that reaps at once shows
    // those ends at the next snapshot).
    for (pid_t pid : helpers) kill(pid, SIGSTOP);
    moveFor(1500ms);
    for (pid_t pid : helpers) endHelper(pid);
    moveFor(3s); // snapshots past the last start

    for (Watcher& w : watchers) {
        w.app->waitForStdout("\x01", 300ms); // takes in what was printed
        long during = snapshotLines(w.app->out()) - snapshotsBefore[&w - &watchers[0]];
        EXPECT_GE(during, 20) << w.who << ": the snapshots went on while the pointer moved";
        // Stop: the button at (160, 545) + half its size, the window at (20, 20) with its border.
        std::string screen = w.display.substr(w.display.size() - 1);
        ASSERT_TRUE(xdotoolOn(w.display, {"mousemove", "--screen", screen, "241", "583", "click", "1"}));
        ASSERT_TRUE(w.app->waitForStdout("restarts detected\n", 10s)) << w.who << ": " << w.app->out();
    }

    for (Watcher& w : watchers) {
        std::map<std::string, long> rows = summaryRows(w.app->out());
        for (const Loop& loop : Loops) {
            const std::string name = loop.name;
            long real = readCount(countFile(name)) - 1; // the first start is a first appearance
            ASSERT_GT(real, 0) << name;
            long counted = rows.count(name) ? rows[name] : 0;
            std::printf("%-8s %-16s counted %ld of %ld\n", w.who, loop.name, counted, real);
            EXPECT_GE(counted * 100, real * 95) << w.who << ": " << loop.name << " counted " << counted << " of " << real;
            EXPECT_LE(counted, real) << w.who << ": " << loop.name << " counted more than restarted";
        }
        // A shell loop's sleeps are jobs; a pool that only grows or only
        // shrinks never restarted.
        std::printf("%-8s noise: sleep loop %ld, growing pool %ld, shrinking pool %ld\n", w.who,
                    rows["e2e-nz-sleep"], rows["e2e-nz-grow"], rows["e2e-nz-shrink"]);
        EXPECT_EQ(rows["e2e-nz-sleep"], 0) << w.who;
        EXPECT_EQ(rows["e2e-nz-grow"], 0) << w.who;
        EXPECT_EQ(rows["e2e-nz-shrink"], 0) << w.who;
    }
    for (Watcher& w : watchers) {
        w.app->signal(SIGTERM);
        w.app->wait(5s);
    }
}

} // namespace
