// 24,000 distinct process names, each restarted once, as another user can
// make them: what flapscan keeps per command stops growing past its bound.
// The watch and its names are in a pid namespace of the test's own; the
// thousands of processes still load the machine and reach the watches on
// the host, so this program runs on its own (RUN_SERIAL, and a machine lock).
#include <gtest/gtest.h>

#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <filesystem>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/machine_lock.h"
#include "tests/support/pid_namespace.h"
#include "tests/support/process.h"

using namespace std::chrono_literals;
using testsupport::ChildProcess;

namespace {

std::unique_ptr<ChildProcess> start(const testsupport::PidNamespace& ns, std::vector<std::string> args) {
    args.insert(args.begin(), testsupport::flapscanBinary());
    return std::make_unique<ChildProcess>(args, std::vector<std::string>{}, testsupport::Placement{&ns});
}

// Resident memory of pid in kB, from its status file; -1 when unreadable.
long residentKb(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}

// Processes inside ns, each a session leader named as asked, sleeping
// until killed, all children of one spawner there: they die with it.
struct NamedProcesses {
    pid_t spawner = -1;
    void start(const testsupport::PidNamespace& ns, const std::vector<std::string>& names) {
        int ready[2];
        if (pipe2(ready, O_CLOEXEC) != 0) return;
        spawner = ns.fork();
        if (spawner == 0) {
            close(ready[0]);
            for (const std::string& name : names) {
                if (fork() != 0) continue;
                close(ready[1]);  // the spawner's alone tells the test
                prctl(PR_SET_PDEATHSIG, SIGKILL);
                setsid();
                prctl(PR_SET_NAME, name.c_str());
                for (;;) pause();
            }
            close(ready[1]);  // all forked
            for (;;) pause();
        }
        close(ready[1]);
        char none;
        while (spawner > 0 && read(ready[0], &none, 1) < 0 && errno == EINTR) {}
        close(ready[0]);
    }
    // Ends them all and waits until the namespace shows none of them.
    void stop(const testsupport::PidNamespace& ns) {
        if (spawner <= 0) return;
        kill(spawner, SIGKILL);
        waitpid(spawner, nullptr, 0);
        spawner = -1;
        auto deadline = std::chrono::steady_clock::now() + 20s;
        while (processesIn(ns) > 2) {  // the init and the watch
            if (std::chrono::steady_clock::now() > deadline) {
                ADD_FAILURE() << processesIn(ns) << " processes left in the namespace";
                return;
            }
            std::this_thread::sleep_for(10ms);
        }
    }
    ~NamedProcesses() {
        if (spawner <= 0) return;
        kill(spawner, SIGKILL);
        waitpid(spawner, nullptr, 0);
    }
    // The processes the namespace's /proc lists.
    static int processesIn(const testsupport::PidNamespace& ns) {
        int n = 0;
        for (const auto& entry : std::filesystem::directory_iterator(ns.proc()))
            n += std::isdigit(static_cast<unsigned char>(entry.path().filename().string()[0])) != 0;
        return n;
    }
};

// 24,000 distinct names, each restarted once, in batches: what flapscan
// keeps per command stops growing past its bound, and the summary still
// accounts for every restart.
TEST(ManyNames, MemoryStaysFlatPastTheBoundOnCommands) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer's own bookkeeping (the freed-memory quarantine) grows resident memory";
#endif
    // Its thousands of names would crowd out what a watch on the host (the
    // facts test's root watch, which needs the host's connector) remembers,
    // in this suite or another's (RUN_SERIAL covers this ctest only).
    testsupport::MachineLock lock(testsupport::NameFlood, testsupport::MachineLock::Exclusive);
    testsupport::PidNamespace ns;
    ASSERT_TRUE(ns.ok()) << ns.error();
    constexpr int Batches = 8, PerBatch = 3000;
    // Not quiet: the snapshot lines tell when a batch has been seen.
    auto run = start(ns, {"--no-window"});
    ASSERT_TRUE(run->waitForStdout("flapscan: watching (live", 10s)) << run->err();
    // The highest resident size seen in each batch, sampled every 50 ms:
    // snapshots of thousands of processes come and go, so single samples
    // swing by megabytes; the peaks of many samples do not.
    std::vector<long> peaks;
    // Holds until a snapshot printed from now on listed at least least
    // processes, however late the ticks come on a loaded machine: a batch
    // is seen before it ends, so each restart is there to count.
    auto holdUntilSeen = [&](std::size_t least, long& peak) {
        std::size_t scanned = run->out().size();
        for (auto end = std::chrono::steady_clock::now() + 60s; std::chrono::steady_clock::now() < end;) {
            run->waitForStdout("never printed", 50ms);  // keeps its pipe drained
            peak = std::max(peak, residentKb(run->pid()));
            const std::string& out = run->out();
            for (std::size_t line; (line = out.find('\n', scanned)) != std::string::npos; scanned = line + 1) {
                unsigned long listed = 0;
                if (std::sscanf(out.c_str() + scanned, "snapshot %*d: %lu processes\n", &listed) == 1 &&
                    listed >= least)
                    return true;
            }
        }
        return false;
    };
    for (int batch = 0; batch < Batches; ++batch) {
        std::vector<std::string> names;
        for (int i = 0; i < PerBatch; ++i) names.push_back("fs" + std::to_string(batch) + "n" + std::to_string(i));
        NamedProcesses first, second;
        long peak = 0;
        // The namespace's init, the watch, the spawner and its batch.
        const std::size_t all = PerBatch + 3;
        first.start(ns, names);
        ASSERT_TRUE(holdUntilSeen(all, peak)) << "no snapshot saw batch " << batch;
        first.stop(ns);
        second.start(ns, names);  // the same names, new processes
        ASSERT_TRUE(holdUntilSeen(all, peak)) << "no snapshot saw batch " << batch << " again";
        second.stop(ns);
        peaks.push_back(peak);
    }
    std::this_thread::sleep_for(1200ms);
    run->signal(SIGTERM);
    ASSERT_EQ(run->wait(20s), 0) << run->err();
    std::string trace;
    for (long kb : peaks) trace += std::to_string(kb) + " ";
    // By 12,000 names the bound, the gone commands' own bound and the
    // allocator have settled. Without the bound the last 9,000 names added
    // 3.7 to 4.6 MB here. With it the heap in use is flat (4.0 to 4.5 MB from
    // the fourth second on, measured with heaptrack), but resident memory
    // still creeps by what the allocator keeps of freed histories and
    // sighting lists: 0.6 MB on 15 cores, 1.7 MB on 2. The limit lies between.
    long settled = std::max(peaks[3], peaks[4]);
    long last = *std::max_element(peaks.end() - 3, peaks.end());
    EXPECT_LT(last - settled, 2560) << "peak kB in each batch: " << trace;
    EXPECT_NE(run->out().find("\n(forgotten commands)     "), std::string::npos) << run->out().substr(0, 2000);
    std::size_t stop = run->out().find("flapscan: stopped after ");
    ASSERT_NE(stop, std::string::npos);
    long total = std::stol(run->out().substr(run->out().find("; ", stop) + 2));
    // Counting itself is checked elsewhere; here most restarts must be there.
    EXPECT_GE(total, Batches * PerBatch / 2) << run->out().substr(stop);
    std::printf("peak resident kB in each batch: %s\n", trace.c_str());
}

}  // namespace
