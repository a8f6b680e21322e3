// Services counted under the names their users configured, once per start,
// by the real binary as root and as nobody, in a pid namespace of the
// test's own (so nothing else on the machine is counted): two programs whose
// names the kernel cuts to the same 15 bytes, a service started through a
// forking wrapper (setsid -w) under supervisord, and a Node.js program that
// sets its process title after start. The real starts are read from the
// supervisors' own records.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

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
using testsupport::RunAs;

namespace {

constexpr auto WorkloadTime = 25s;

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

long countOf(const std::string& text, const std::string& what) {
    long n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// The namespace pids of the processes inside whose command is one of names.
std::vector<std::string> pidsNamed(const PidNamespace& ns, const std::vector<std::string>& names) {
    std::vector<std::string> pids;
    for (const auto& entry : fs::directory_iterator(ns.proc())) {
        std::string pid = entry.path().filename();
        if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
        std::string comm = readFile(entry.path() / "comm");
        if (!comm.empty() && comm.back() == '\n') comm.pop_back();
        for (const std::string& name : names)
            if (comm == name) pids.push_back(pid);
    }
    return pids;
}

// The parent pid in a stat text; "" when it does not parse.
std::string parentIn(const std::string& stat) {
    std::size_t close = stat.rfind(')');
    if (close == std::string::npos) return "";
    std::istringstream fields(stat.substr(close + 1));
    std::string state, ppid;
    fields >> state >> ppid;
    return ppid;
}

// Starts of each program that supervisord, stopped at once, forked but had
// not yet logged as "spawned": a stop can fall between the fork and the log
// line. Each such child is told by its command line once it has exec'd
// (containing one of the patterns, by program).
std::map<std::string, long> startsNotLogged(const PidNamespace& ns, const std::string& supervisor,
                                            const std::string& log,
                                            const std::vector<std::pair<std::string, std::string>>& patterns) {
    std::map<std::string, long> starts;
    for (const auto& entry : fs::directory_iterator(ns.proc())) {
        std::string pid = entry.path().filename();
        if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
        if (parentIn(readFile(entry.path() / "stat")) != supervisor) continue;
        if (log.find("with pid " + pid + "\n") != std::string::npos) continue;
        for (int look = 0; look < 200; ++look) {
            std::string cmdline = readFile(entry.path() / "cmdline");
            if (!cmdline.empty() && cmdline.find("supervisord") == std::string::npos) {
                for (const auto& [program, pattern] : patterns)
                    if (cmdline.find(pattern) != std::string::npos) ++starts[program];
                break;
            }
            std::this_thread::sleep_for(5ms);
        }
    }
    return starts;
}

struct Service {
    std::string command; // as the user configured it
    long real = 0;
    std::vector<std::string> wrong; // names it must not be counted under
};

TEST(RunNames, ServicesCountedOncePerStartUnderTheirConfiguredNames) {
    for (const char* tool : {"/usr/bin/supervisord", "/usr/bin/node", "/usr/bin/setsid"})
        ASSERT_EQ(access(tool, X_OK), 0) << tool << " (scripts/deps.sh test installs it)";
    PidNamespace ns;
    ASSERT_TRUE(ns.ok()) << ns.error();
    const std::string binary = testsupport::flapscanBinary();
    testsupport::TempDir temp;
    const std::string dir = temp.path();
    fs::permissions(dir, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                             fs::perms::others_read | fs::perms::others_exec);
    auto prog = [&](const std::string& name) {
        fs::copy_file(FS_CRASH_PROG, dir + "/" + name); // a copy: its name is the command's
        return dir + "/" + name;
    };

    // supervisord: two names cut to "averyveryverylo", a forking wrapper, a title.
    writeFile(dir + "/title.js", "setTimeout(() => { process.title = 'ti-service'; }, 100);\n"
                                 "setTimeout(() => process.exit(1), 400);\n");
    auto program = [](const std::string& name, const std::string& command) {
        return "[program:" + name + "]\ncommand=" + command +
               "\nautorestart=true\nstartretries=1000\nstartsecs=0\nstdout_logfile=NONE\nstderr_logfile=NONE\n";
    };
    writeFile(dir + "/supervisord.conf",
              "[supervisord]\nnodaemon=true\nlogfile=" + dir + "/supervisord.log\npidfile=" + dir +
                  "/supervisord.pid\nchildlogdir=" + dir + "\n" +
                  program("long1", prog("averyveryverylongservicename") + " 0.3 exit1") +
                  program("long2", prog("averyveryverylongservicetwo") + " 0.5 exit1") +
                  program("wrapped", "/usr/bin/setsid -w " + prog("sv-wrapped") + " 0.3 exit1") +
                  program("title", "/usr/bin/node " + dir + "/title.js"));
    std::vector<std::pair<std::string, std::unique_ptr<ChildProcess>>> watchers;
    watchers.emplace_back("root", std::make_unique<ChildProcess>(std::vector<std::string>{binary, "--no-window"},
                                                                 std::vector<std::string>{},
                                                                 testsupport::Placement{&ns, RunAs::Caller}));
    watchers.emplace_back("nobody", std::make_unique<ChildProcess>(std::vector<std::string>{binary, "--no-window"},
                                                                   std::vector<std::string>{},
                                                                   testsupport::Placement{&ns, RunAs::Nobody}));
    for (auto& [who, app] : watchers) ASSERT_TRUE(app->waitForStdout("snapshot 1:", 10s)) << who << app->err();
    auto readFor = [&](std::chrono::milliseconds span) {
        auto end = std::chrono::steady_clock::now() + span;
        while (std::chrono::steady_clock::now() < end)
            for (auto& watcher : watchers) watcher.second->waitForStdout("\x01", 50ms);
    };

    ChildProcess supervisord({"/usr/bin/supervisord", "-n", "-c", dir + "/supervisord.conf"}, {}, {&ns});
    readFor(WorkloadTime);
    // The supervisors stopped where they are: no start is cut off by the end,
    // and what runs ends its run and is counted by then.
    std::vector<std::string> stop = {"kill", "-STOP"};
    for (const std::string& pid : pidsNamed(ns, {"supervisord"})) stop.push_back(pid);
    ASSERT_EQ(testsupport::runCommand(stop, 10s, {&ns}).first, 0);
    ASSERT_EQ(stop.size(), 3u) << "one supervisord";
    const std::map<std::string, long> notLogged =
        startsNotLogged(ns, stop[2], readFile(dir + "/supervisord.log"),
                        {{"long1", "averyveryverylongservicename"}, {"long2", "averyveryverylongservicetwo"},
                         {"wrapped", "sv-wrapped"}, {"title", "title.js"}, {"title", "ti-service"}});
    readFor(2500ms);
    for (auto& [who, app] : watchers) {
        app->signal(SIGTERM);
        EXPECT_EQ(app->wait(10s), 0) << who;
    }

    const std::string log = readFile(dir + "/supervisord.log");
    auto spawned = [&](const std::string& name) {
        auto cut = notLogged.find(name);
        return countOf(log, "spawned: '" + name + "' with pid") - 1 + (cut == notLogged.end() ? 0 : cut->second);
    };
    const std::vector<Service> services = {
        {"averyveryverylongservicename", spawned("long1"), {"averyveryverylo"}},
        {"averyveryverylongservicetwo", spawned("long2"), {"averyveryverylo"}},
        {"sv-wrapped", spawned("wrapped"), {"setsid"}},
        {"ti-service", spawned("title"), {"node", "node title.js"}},
    };
    for (auto& [who, app] : watchers) {
        if (const char* debug = std::getenv("FS_DEBUG_DIR")) {
            std::ofstream(std::string(debug) + "/" + who + ".out") << app->out();
            for (const char* file : {"supervisord.log"})
                fs::copy_file(dir + "/" + file, std::string(debug) + "/" + file, fs::copy_options::overwrite_existing);
        }
        std::map<std::string, long> rows = testsupport::summaryRows(app->out());
        ASSERT_FALSE(rows.empty()) << who << ": " << app->out().substr(app->out().size() > 3000 ? app->out().size() - 3000 : 0)
                                   << app->err();
        for (const Service& s : services) {
            long counted = rows.count(s.command) ? rows[s.command] : 0;
            std::printf("%-7s %-30s counted %ld of %ld\n", who.c_str(), s.command.c_str(), counted, s.real);
            EXPECT_GT(s.real, 5) << s.command << ": the service restarted";
            EXPECT_GE(counted * 100, s.real * 95) << who << ": " << s.command << " counted " << counted << " of " << s.real;
            EXPECT_LE(counted, s.real) << who << ": " << s.command << " counted more than it restarted";
            for (const std::string& name : s.wrong)
                EXPECT_EQ(rows.count(name), 0u) << who << ": " << s.command << " counted as " << name << " "
                                                << (rows.count(name) ? rows[name] : 0);
        }
    }
}

} // namespace
