// Crash loops of real supervisors, counted by the real binary as root and as
// nobody at once, all in a pid namespace of the test's own: supervisord's services (group leaders: 50 ms runs
// under its back-off, 0.3 s killed runs, 3 s runs, an entrypoint script
// ending in exec, two python3 services), runit's (plain children of runsv: 50
// ms runs, 0.3 s killed runs with a finish script that sleeps, a run script
// ending in exec setsid) and a self-daemonizing service started by a shell
// loop. The real restarts are read from the supervisors' own records. Beside
// them, job churn that must count 0: a polling loop's sleep, runit's finish
// and its sleep, a python3 agent running df every 2 s, make -j builds, a
// multiprocessing pool with maxtasksperchild=1, a shell looping a subshell.
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/pid_namespace.h"
#include "tests/support/process.h"
#include "tests/support/summary_rows.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testsupport::ChildProcess;
using testsupport::PidNamespace;

namespace {

constexpr auto WorkloadTime = 30s;
const char* const Python = "/usr/bin/python3";

void writeFile(const std::string& path, const std::string& text, bool executable = false) {
    std::ofstream(path, std::ios::trunc) << text;
    if (executable) fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                              fs::perms::others_read | fs::perms::others_exec);
}

std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Starts argv inside ns in a process group of its own, output to
// /dev/null; the group leader gets deathSignal when the test dies (and the
// end of the namespace ends the rest).
pid_t startGroup(const PidNamespace& ns, const std::vector<std::string>& argv, int deathSignal,
                 const std::string& cwd = {}) {
    pid_t pid = ns.fork();
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, deathSignal);
        setpgid(0, 0);
        int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
        if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(1);
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    setpgid(pid, pid);
    return pid;
}

// The command of pid as its stat file under proc gives it; empty when it
// is gone.
std::string commandOf(const std::string& proc, pid_t pid) {
    std::string stat = readFile(proc + "/" + std::to_string(pid) + "/stat");
    std::size_t open = stat.find('('), close = stat.rfind(')');
    return open == std::string::npos || close == std::string::npos ? "" : stat.substr(open + 1, close - open - 1);
}

// Starts are real when the started process ran as itself: the last one may
// have been stopped with its supervisor before its exec. The pids are the
// namespace's, as the supervisors inside logged them.
long realRestarts(const std::string& proc, const std::vector<pid_t>& starts, const std::string& command) {
    long n = static_cast<long>(starts.size());
    if (n > 0) {
        std::string now = commandOf(proc, starts.back());
        if (!now.empty() && now != command) --n;
    }
    return n - 1; // the first start is a first appearance
}

// supervisord's "spawned: 'NAME' with pid N" lines.
std::map<std::string, std::vector<pid_t>> supervisordStarts(const std::string& log) {
    // A plain scan: GCC 12 warns inside <regex> in the sanitizer builds.
    std::map<std::string, std::vector<pid_t>> starts;
    const std::string head = "spawned: '", middle = "' with pid ";
    for (std::size_t at = log.find(head); at != std::string::npos; at = log.find(head, at + 1)) {
        std::size_t name = at + head.size(), quote = log.find(middle, name);
        if (quote == std::string::npos || log.find('\n', name) < quote) continue;
        std::size_t digits = quote + middle.size();
        if (digits >= log.size() || !std::isdigit(static_cast<unsigned char>(log[digits]))) continue;
        starts[log.substr(name, quote - name)].push_back(std::atoi(log.c_str() + digits));
    }
    return starts;
}

// One pid a line, as the run scripts append them.
std::vector<pid_t> pidLines(const std::string& path) {
    std::vector<pid_t> pids;
    std::istringstream lines(readFile(path));
    for (std::string line; std::getline(lines, line);)
        if (!line.empty()) pids.push_back(std::atoi(line.c_str()));
    return pids;
}

struct Service {
    std::string command;  // as flapscan names it
    long real = 0;
    std::vector<std::string> before = {}; // names it has before its exec chain settles
};

TEST(SupervisorCount, RealSupervisorsCountedUnderTheirNamesAndJobChurnNot) {
    for (const char* tool : {"/usr/bin/supervisord", "/usr/bin/runsvdir", Python, "/usr/bin/make", "/usr/bin/cc"})
        ASSERT_EQ(access(tool, X_OK), 0) << tool << " (scripts/deps.sh test installs it)";
    // Its own pid table: the names here are common (sleep, python3, run),
    // and other tests, another checkout's run of this one and other users'
    // supervisors restart their own.
    PidNamespace ns;
    ASSERT_TRUE(ns.ok()) << ns.error();
    std::string binary = testsupport::flapscanBinary();
    std::string crashProg = FS_CRASH_PROG;
    testsupport::TempDir temp;
    const std::string dir = temp.path();
    fs::permissions(dir, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                             fs::perms::others_read | fs::perms::others_exec);
    auto prog = [&](const std::string& name) {
        fs::copy_file(crashProg, dir + "/" + name); // a copy: its name is the command's
        return dir + "/" + name;
    };

    // supervisord: every program leads a process group of its own.
    writeFile(dir + "/entry.sh", "#!/bin/sh\nexec " + prog("sv-entryprog") + " 0.05 exit1\n", true);
    writeFile(dir + "/billing.py", "import sys, time\ntime.sleep(0.5)\nsys.exit(1)\n");
    writeFile(dir + "/mailer.py", "import sys, time\ntime.sleep(0.8)\nsys.exit(3)\n");
    auto program = [](const std::string& name, const std::string& command, int startsecs) {
        return "[program:" + name + "]\ncommand=" + command + "\nautorestart=true\nstartretries=1000\nstartsecs=" +
               std::to_string(startsecs) + "\nstdout_logfile=NONE\nstderr_logfile=NONE\n";
    };
    writeFile(dir + "/supervisord.conf",
              "[supervisord]\nnodaemon=true\nlogfile=" + dir + "/supervisord.log\npidfile=" + dir +
                  "/supervisord.pid\nchildlogdir=" + dir + "\n" +
                  program("sv-fast", prog("sv-fast") + " 0.05 exit1", 1) + // back-off 1, 2, 3 ... s
                  program("sv-kill", prog("sv-kill") + " 0.3 kill", 0) +
                  program("sv-long", prog("sv-long") + " 3 exit1", 0) +
                  program("sv-entry", dir + "/entry.sh", 0) +
                  program("billing", std::string(Python) + " " + dir + "/billing.py", 0) +
                  program("mailer", std::string(Python) + " " + dir + "/mailer.py", 0));

    // runit: each run script appends its pid (the service's, after its exec).
    auto runService = [&](const std::string& name, const std::string& exec, const std::string& finish) {
        fs::create_directories(dir + "/sv/" + name);
        writeFile(dir + "/sv/" + name + "/run",
                  "#!/bin/sh\necho $$ >>" + dir + "/" + name + ".starts\nexec " + exec + "\n", true);
        if (!finish.empty()) writeFile(dir + "/sv/" + name + "/finish", "#!/bin/sh\n" + finish + "\n", true);
    };
    runService("rn-fast", prog("rn-fast") + " 0.05 exit1", "");
    runService("rn-kill", prog("rn-kill") + " 0.3 kill", "sleep 2");
    runService("rn-setsid", "setsid " + prog("rn-setsid") + " 0.05 exit1", "");

    // A daemon that detaches (fork, setsid, no exec), started by a shell loop.
    writeFile(dir + "/daemon-loop.sh",
              "#!/bin/sh\nwhile :; do " + prog("dm-daemon") + " 1 daemon " + dir + "/dm.starts; sleep 2; done\n", true);

    // Job churn, the scripts run by their #! lines as people run them.
    writeFile(dir + "/poll.sh", "#!/bin/sh\nwhile :; do sleep 1; done\n", true);
    writeFile(dir + "/subshell.sh", "#!/bin/bash\nwhile :; do ( /bin/sleep 0.4; : ); done\n", true);
    writeFile(dir + "/agent.py",
              "#!/usr/bin/python3\nimport subprocess, time\nwhile True:\n"
              "    subprocess.run(['df', '-h'], stdout=subprocess.DEVNULL)\n    time.sleep(2)\n", true);
    writeFile(dir + "/pool.py",
              "#!/usr/bin/python3\nimport multiprocessing, time\ndef work(x):\n    time.sleep(0.2)\n    return x\n"
              "if __name__ == '__main__':\n    multiprocessing.set_start_method('fork')\n"
              "    with multiprocessing.Pool(2, maxtasksperchild=1) as pool:\n"
              "        while True:\n            pool.map(work, range(4))\n", true);
    fs::create_directories(dir + "/build");
    std::string makefile = "all:";
    for (int i = 0; i < 3; ++i) {
        writeFile(dir + "/build/f" + std::to_string(i) + ".c", "int f" + std::to_string(i) + "(int x) { return x + 1; }\n");
        makefile += " f" + std::to_string(i) + ".o";
    }
    writeFile(dir + "/build/Makefile", makefile + "\n%.o: %.c\n\tcc -O2 -c $< -o $@\n");
    writeFile(dir + "/build.sh", "#!/bin/sh\nwhile :; do make -B -j2 -C " + dir + "/build >/dev/null 2>&1; sleep 2; done\n",
              true);

    // The watchers first: what starts after their first snapshot is new to them.
    std::vector<std::pair<std::string, std::unique_ptr<ChildProcess>>> watchers;
    watchers.emplace_back(geteuid() == 0 ? "root" : "this user",
                          std::make_unique<ChildProcess>(std::vector<std::string>{binary, "--no-window"},
                                                         std::vector<std::string>{}, testsupport::Placement{&ns}));
    if (geteuid() == 0) {
        ASSERT_NE(getpwnam("nobody"), nullptr);
        watchers.emplace_back("nobody", std::make_unique<ChildProcess>(
                                            std::vector<std::string>{binary, "--no-window"}, std::vector<std::string>{},
                                            testsupport::Placement{&ns, testsupport::RunAs::Nobody}));
    }
    for (auto& [who, app] : watchers) ASSERT_TRUE(app->waitForStdout("snapshot 1:", 10s)) << who << app->err();

    // Their console lines are read meanwhile: a full pipe would hold them up.
    auto readFor = [&](std::chrono::milliseconds span) {
        auto end = std::chrono::steady_clock::now() + span;
        while (std::chrono::steady_clock::now() < end)
            for (auto& watcher : watchers) watcher.second->waitForStdout("\x01", 50ms);
    };
    // The churn first, past its own start-up, then the supervisors.
    std::vector<pid_t> groups;
    for (const char* script : {"poll.sh", "subshell.sh", "build.sh", "agent.py", "pool.py"})
        groups.push_back(startGroup(ns, {dir + "/" + script}, SIGKILL, dir));
    readFor(2s);
    pid_t supervisord = startGroup(ns, {"/usr/bin/supervisord", "-n", "-c", dir + "/supervisord.conf"}, SIGTERM, dir);
    pid_t runsvdir = startGroup(ns, {"/usr/bin/runsvdir", dir + "/sv"}, SIGHUP, dir);
    groups.push_back(supervisord);
    groups.push_back(runsvdir);
    groups.push_back(startGroup(ns, {dir + "/daemon-loop.sh"}, SIGKILL, dir));

    readFor(WorkloadTime);
    // Stop the supervisors where they are, so no start is cut off by the end;
    // what runs finishes its run, and is counted by then.
    for (pid_t group : groups) killpg(group, SIGSTOP);
    readFor(2500ms);

    const std::string proc = ns.proc();
    std::map<std::string, std::vector<pid_t>> spawned = supervisordStarts(readFile(dir + "/supervisord.log"));
    std::vector<Service> services = {
        {"sv-fast", realRestarts(proc, spawned["sv-fast"], "sv-fast")},
        {"sv-kill", realRestarts(proc, spawned["sv-kill"], "sv-kill")},
        {"sv-long", realRestarts(proc, spawned["sv-long"], "sv-long")},
        {"sv-entryprog", realRestarts(proc, spawned["sv-entry"], "sv-entryprog"), {"entry.sh"}},
        {"python3 billing.py", realRestarts(proc, spawned["billing"], "python3")},
        {"python3 mailer.py", realRestarts(proc, spawned["mailer"], "python3")},
        {"rn-fast", realRestarts(proc, pidLines(dir + "/rn-fast.starts"), "rn-fast"), {"run"}},
        {"rn-kill", realRestarts(proc, pidLines(dir + "/rn-kill.starts"), "rn-kill"), {"run"}},
        {"rn-setsid", realRestarts(proc, pidLines(dir + "/rn-setsid.starts"), "rn-setsid"), {"run", "setsid"}},
        {"dm-daemon", static_cast<long>(pidLines(dir + "/dm.starts").size()) - 1},
    };
    const char* const noise[] = {"sleep",    "finish",   "df",      "make",           "cc",       "cc1",
                                 "as",       "collect2", "ld",      "subshell.sh",    "poll.sh",  "build.sh",
                                 "agent.py", "pool.py",  "python3", "daemon-loop.sh"};

    for (auto& [who, app] : watchers) {
        app->signal(SIGTERM);
        EXPECT_EQ(app->wait(10s), 0) << who;
    }
    for (pid_t group : groups) {
        killpg(group, group == runsvdir ? SIGHUP : SIGTERM); // runsvdir ends its runsv's, which end their services
        killpg(group, SIGCONT);
    }
    std::this_thread::sleep_for(1500ms);
    for (pid_t group : groups) {
        killpg(group, SIGKILL);
        waitpid(group, nullptr, 0);
    }

    for (auto& [who, app] : watchers) {
        if (std::getenv("FS_DEBUG_DIR")) {
            std::ofstream(std::string(std::getenv("FS_DEBUG_DIR")) + "/" + who + ".out") << app->out();
            fs::copy_file(dir + "/supervisord.log", std::string(std::getenv("FS_DEBUG_DIR")) + "/supervisord.log",
                          fs::copy_options::overwrite_existing);
            fs::copy_file(dir + "/dm.starts", std::string(std::getenv("FS_DEBUG_DIR")) + "/dm.starts",
                          fs::copy_options::overwrite_existing);
        }
        std::map<std::string, long> rows = testsupport::summaryRows(app->out());
        ASSERT_FALSE(rows.empty()) << who << ": " << app->out().substr(app->out().size() > 3000 ? app->out().size() - 3000 : 0)
                                   << app->err();
        for (const Service& s : services) {
            long counted = rows.count(s.command) ? rows[s.command] : 0;
            std::printf("%-9s %-20s counted %ld of %ld\n", who.c_str(), s.command.c_str(), counted, s.real);
            EXPECT_GT(s.real, 2) << s.command << ": the service restarted";
            EXPECT_GE(counted * 100, s.real * 95) << who << ": " << s.command << " counted " << counted << " of " << s.real;
            // Under a wrong name now and then on a loaded machine (within the
            // 5 %), never beyond what really restarted.
            long misnamed = 0;
            for (const std::string& name : s.before) misnamed += rows.count(name) ? rows[name] : 0;
            EXPECT_LE(counted + misnamed, s.real) << who << ": " << s.command << " counted more than it restarted";
        }
        for (const char* job : noise) {
            long counted = rows.count(job) ? rows[job] : 0;
            if (counted) std::printf("%-9s noise %-16s counted %ld\n", who.c_str(), job, counted);
            EXPECT_EQ(counted, 0) << who << ": job churn " << job;
        }
    }
}

} // namespace
