// How runs ended and how long they lived, as the real program tells it:
// three supervised crash loops (a program that exits 3 after 50 ms, one that
// dies of SIGSEGV after 0.3 s, both root's, and nobody's own that exits 3
// after 50 ms under a supervisor that reaps late), watched at once as root
// (which has the process-event connector, on the host, where alone the
// kernel talks to it) and as nobody (which has not, and follows the runs to
// their end instead), the latter with copies of the three loops in a pid
// namespace of the test's own. Checked: the
// console lines, the --events records (each line valid JSON, one per
// counted restart and nothing else, endings and run lengths against what
// the supervisor measured), and the new series as a node exporter serves
// them from nobody's metrics file (root's, on the host, holds the machine's
// busiest commands, which on a shared machine are other people's).
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/machine_lock.h"
#include "tests/support/metrics_scrape.h"
#include "tests/support/pid_namespace.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using testsupport::ChildProcess;

void pauseFor(double seconds) {
    timespec wait{static_cast<time_t>(seconds), static_cast<long>((seconds - std::floor(seconds)) * 1e9)};
    while (nanosleep(&wait, &wait) != 0) {}
}

// How a supervisor runs: as root or as nobody, reaping each run at once or
// reapAfter seconds after its exit (its zombie meanwhile tells the status).
struct Supervision {
    bool asNobody = false;
    double reapAfter = 0;
};

// Starts program (its own session, as a service manager does) every pause
// seconds after the last one ended; each run appends "pid seconds" to
// truthFile at its end: its life from its fork to its exit as the run tells
// it (crash_child's CRASH_CHILD_TRUTH_FD), not as the supervisor notices it,
// late on a loaded machine (pids as its pid namespace, ns or the host's,
// gives them).
pid_t supervise(const testsupport::PidNamespace* ns, const std::string& program, const char* mode, const char* life,
                double pause, const std::string& truthFile, Supervision how = {}) {
    pid_t parent = getpid();
    pid_t pid = testsupport::forkAs(testsupport::RunAs::Caller, ns);
    if (pid != 0) return pid;
    int fd = open(truthFile.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) _exit(1);
    if (how.asNobody) {
        const passwd* nobody = getpwnam("nobody");
        if (!nobody || setgroups(0, nullptr) != 0 || setgid(nobody->pw_gid) != 0 || setuid(nobody->pw_uid) != 0)
            _exit(1);
    }
    // After the change of user, which clears it. (Inside a namespace the
    // parent is outside: 0.)
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent && getppid() != 0) _exit(1);
    // Open across the exec, for every run to append to.
    int runs = fcntl(fd, F_DUPFD, 3);
    if (runs < 0) _exit(1);
    close(fd);
    setenv("CRASH_CHILD_TRUTH_FD", std::to_string(runs).c_str(), 1);
    pid_t me = getpid();
    for (;;) {
        pid_t child = fork();
        if (child == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (getppid() != me) _exit(1);
            setsid();
            std::string name = std::filesystem::path(program).filename();
            execl(program.c_str(), name.c_str(), mode, life, static_cast<char*>(nullptr));
            _exit(127);
        }
        siginfo_t info{};
        waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOWAIT);
        if (how.reapAfter > 0) pauseFor(how.reapAfter);
        waitpid(child, nullptr, 0);
        pauseFor(pause);
    }
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

std::string contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

std::map<int, double> truth(const std::string& file) {
    std::map<int, double> lives;
    for (const std::string& line : lines(contents(file))) {
        int pid = 0;
        double seconds = 0;
        if (std::sscanf(line.c_str(), "%d %lf", &pid, &seconds) == 2) lives[pid] = seconds;
    }
    return lives;
}

// The fields checked, from python's own JSON parser: one record per line.
// Names come escaped (a TAB in another test's name would split the line):
// root's watch on the host sees the whole machine.
struct Record {
    std::string command, ending;
    int previousPid = 0;  // 0: null
    double ran = -1;      // -1: null
    bool atMost = false;
};

std::vector<Record> records(const std::string& path, std::string& problem) {
    const std::string script =
        "import json,sys\n"
        "def field(text): return text.encode('unicode_escape').decode('ascii')\n"
        "for n, line in enumerate(open(sys.argv[1], encoding='utf-8'), 1):\n"
        "    r = json.loads(line)\n"
        "    assert isinstance(r, dict) and line.endswith('\\n'), n\n"
        "    print('\\t'.join([field(r['command']), field(r['ending']), str(r['previous_pid'] or 0),\n"
        "                     str(-1 if r['ran_seconds'] is None else r['ran_seconds']), str(r['ran_at_most'])]))\n";
    // Run from a file, so its runs are named by it: a bare "python3" run
    // again by this test is a restart to a watch of another test beside it.
    const std::string reader = (std::filesystem::path(path).parent_path() / "read_events.py").string();
    std::ofstream(reader, std::ios::trunc) << script;
    auto [status, out] = testsupport::runCommand({"python3", reader, path}, 30s);
    std::vector<Record> found;
    if (status != 0) {
        problem = "python3 could not read " + path + ": " + out;
        return found;
    }
    for (const std::string& line : lines(out)) {
        std::vector<std::string> f;
        std::istringstream in(line);
        for (std::string part; std::getline(in, part, '\t');) f.push_back(part);
        if (f.size() != 5) continue;
        found.push_back({f[0], f[1], std::stoi(f[2]), std::stod(f[3]), f[4] == "True"});
    }
    return found;
}

int restartLines(const std::string& out) {
    int n = 0;
    for (const std::string& line : lines(out)) n += line.find("Z restart: ") == 19;
    return n;
}

// What one watcher is checked against: its loops' names and truth files.
struct Watcher {
    std::string who, events;
    std::string exitName, segvName, ownName;
    std::unique_ptr<ChildProcess> app;
};

TEST(RestartFacts, EndingsRunLengthsRecordsAndSeries) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root: one watcher as root, one as nobody";
    // Root's watch is the host's: another suite's flood of names would crowd
    // out its loops, and their names carry this run's pid, as another run of
    // this test beside it restarts loops of its own. Nobody's watch and loops
    // are in a pid namespace of their own.
    testsupport::MachineLock flood(testsupport::NameFlood, testsupport::MachineLock::Shared);
    testsupport::PidNamespace ns;
    ASSERT_TRUE(ns.ok()) << ns.error();
    testsupport::TempDir dir;
    const std::string tag = std::to_string(getpid() % 100000);
    const std::string prom = dir / "prom", open = dir / "open";
    std::filesystem::create_directory(prom);
    std::filesystem::create_directory(open);
    chmod(open.c_str(), 0777);
    chmod(prom.c_str(), 0777);
    chmod(dir.path().c_str(), 0755);

    const std::string binary = testsupport::flapscanBinary();
    std::vector<Watcher> watchers;
    watchers.push_back({"root", dir / "root.jsonl", "e2e-exit3-" + tag, "e2e-segv-" + tag, "e2e-own3-" + tag, nullptr});
    watchers.back().app = std::make_unique<ChildProcess>(
        std::vector<std::string>{binary, "--no-window", "--duration", "9", "--events", watchers.back().events});
    watchers.push_back({"nobody", open + "/nobody.jsonl", "e2e-exit3", "e2e-segv", "e2e-own-exit3", nullptr});
    watchers.back().app = std::make_unique<ChildProcess>(
        std::vector<std::string>{binary, "--no-window", "--duration", "9", "--events", watchers.back().events,
                                 "--metrics-file", prom + "/flapscan.prom"},
        std::vector<std::string>{}, testsupport::Placement{&ns, testsupport::RunAs::Nobody});
    for (Watcher& w : watchers)
        ASSERT_TRUE(w.app->waitForStdout("snapshot 1:", 10s)) << w.who << ": " << w.app->out() << w.app->err();

    // Each watcher's three loops: two root's, one nobody's that reaps late.
    std::vector<pid_t> loops;
    for (const Watcher& w : watchers) {
        const testsupport::PidNamespace* where = w.who == "root" ? nullptr : &ns;
        for (const std::string& name : {w.exitName, w.segvName, w.ownName})
            std::filesystem::create_symlink(CRASH_CHILD, dir / name);
        loops.push_back(supervise(where, dir / w.exitName, "exit", "0.05", 0.3, dir / (w.exitName + ".truth")));
        loops.push_back(supervise(where, dir / w.segvName, "segv", "0.3", 0.3, dir / (w.segvName + ".truth")));
        loops.push_back(supervise(where, dir / w.ownName, "exit", "0.05", 0.3, dir / (w.ownName + ".truth"),
                                  Supervision{true, 0.1}));
    }
    for (Watcher& w : watchers) {
        EXPECT_EQ(w.app->wait(20s), 0) << w.who << ": " << w.app->err();
    }
    for (pid_t loop : loops) {
        kill(loop, SIGKILL);
        waitpid(loop, nullptr, 0);
    }

    for (Watcher& w : watchers) {
        SCOPED_TRACE(w.who);
        const bool root = w.who == "root";
        // The pids of the loops this watcher watched, as it names them.
        std::map<int, double> lives;
        for (const std::string& name : {w.exitName, w.segvName, w.ownName})
            for (const auto& [pid, life] : truth(dir / (name + ".truth"))) lives[pid] = life;
        std::string problem;
        std::vector<Record> found = records(w.events, problem);
        ASSERT_TRUE(problem.empty()) << problem;
        // One record per counted restart, nothing else.
        EXPECT_EQ(static_cast<int>(found.size()), restartLines(w.app->out())) << w.app->out();
        EXPECT_EQ(static_cast<int>(lines(contents(w.events)).size()), static_cast<int>(found.size()));
        // json.tool takes each line as a JSON text of its own.
        auto [status, said] = testsupport::runCommand(
            {"sh", "-c", "python3 -m json.tool --json-lines \"$0\" >/dev/null 2>&1 || echo invalid", w.events}, 30s);
        EXPECT_EQ(status, 0);
        EXPECT_EQ(said, "") << "python3 -m json.tool --json-lines " << w.events;
        std::map<std::string, int> records, timedOf;
        for (const Record& r : found) {
            const bool exit3 = r.command == w.exitName, segv = r.command == w.segvName, own = r.command == w.ownName;
            if (!exit3 && !segv && !own) continue;
            records[r.command]++;
            if (root) {
                if (segv) EXPECT_TRUE(r.ending == "SIGSEGV" || r.ending == "SIGSEGV (core dumped)") << r.ending;
                else EXPECT_EQ(r.ending, "exit 3");
            } else if (own && !r.atMost) {
                // Its own zombie, waiting for the late reaper when the
                // follower saw the end, shows nobody the status.
                EXPECT_EQ(r.ending, "exit 3") << "after pid " << r.previousPid;
            } else if (own) {
                EXPECT_TRUE(r.ending == "exit 3" || r.ending == "unknown") << r.ending;
            } else {
                // What the kernel showed nobody: no exit events, and another
                // user's zombie shows no status.
                EXPECT_EQ(r.ending, "unknown");
            }
            auto life = lives.find(r.previousPid);
            ASSERT_NE(life, lives.end()) << "the run before pid " << r.previousPid << " is not one of the loop's";
            ASSERT_GE(r.ran, 0.0);
            if (!r.atMost) {
                EXPECT_NEAR(r.ran, life->second, 0.03) << r.command << " after pid " << r.previousPid;
                timedOf[r.command]++;
            } else {
                EXPECT_GE(r.ran + 0.03, life->second) << "a bound below the truth";
            }
        }
        for (const std::string& command : {w.exitName, w.segvName, w.ownName}) {
            std::printf("%s: %d records of %s, %d of them timed to the end\n", w.who.c_str(), records[command],
                        command.c_str(), timedOf[command]);
            // How many restarts are counted is the counting's business (its
            // own test); here each loop needs a few records to check.
            EXPECT_GE(records[command], 3) << command << "\n" << w.app->out();
            if (root) {
                EXPECT_EQ(timedOf[command], records[command]) << "the connector times every run it saw end";
            } else {
                // The follower times the runs the looker sighted while they
                // ran; a run sighted only after its end keeps its bound.
                EXPECT_GE(timedOf[command], 2) << command << ": the follower timed fewer than two\n" << w.app->out();
            }
        }
        {
            // As root from the connector; as nobody from the follower and its own zombie.
            const std::string start = " restart: " + (root ? w.exitName : w.ownName) + " (count ";
            bool line = false;
            for (const std::string& l : lines(w.app->out()))
                line = line || (l.find(start) != std::string::npos &&
                                l.find(" pid ") != std::string::npos && l.find(", exit 3") != std::string::npos &&
                                l.find(", ran 0.0") != std::string::npos);
            EXPECT_TRUE(line) << w.app->out();
        }
    }

    int port = testsupport::freePort();
    ChildProcess exporter({"prometheus-node-exporter", "--web.listen-address=127.0.0.1:" + std::to_string(port),
                           "--collector.disable-defaults", "--collector.textfile",
                           "--collector.textfile.directory=" + prom});
    std::string served;
    for (int i = 0; i < 100 && served.empty() && exporter.running(); ++i) {
        std::this_thread::sleep_for(100ms);
        served = testsupport::scrapeMetrics(port);
    }
    ASSERT_FALSE(served.empty()) << "no answer from prometheus-node-exporter: " << exporter.err();
    // Its own loop's status from its zombie, as its console line showed.
    EXPECT_NE(served.find("flapscan_exits_total{command=\"e2e-own-exit3\",ending=\"exit_3\",owner=\""),
              std::string::npos)
        << served;
    EXPECT_NE(served.find("flapscan_exits_total{command=\"e2e-segv\",ending=\"unknown\",owner=\""),
              std::string::npos)
        << served;
    EXPECT_NE(served.find("flapscan_build_info{version=\""), std::string::npos) << served;
    EXPECT_NE(served.find("flapscan_restarts_total{command=\"e2e-exit3\""), std::string::npos) << served;
    EXPECT_NE(served.find("node_textfile_scrape_error 0"), std::string::npos) << served;
}

}  // namespace
