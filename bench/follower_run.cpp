// One live watch of this machine for the follower's cost, as the program
// runs it without a window: follower_run on|off SECONDS watches for SECONDS
// with the run follower on or off, then prints the process's CPU time (all
// its threads), the restarts counted and how many of them were timed to
// their end. scripts/follower-cost.sh runs one of each side by side.
#include <poll.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstring>
#include <cstdlib>

#include "run/watch_run.h"

namespace {

double cpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) * 1e-6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3 || (std::strcmp(argv[1], "on") != 0 && std::strcmp(argv[1], "off") != 0)) {
        std::fprintf(stderr, "usage: follower_run on|off SECONDS\n");
        return 2;
    }
    const double seconds = std::atof(argv[2]);
    WatchRun run("/proc", [](const ConsoleLine&) {});
    run.followRuns = std::strcmp(argv[1], "on") == 0;
    long timed = 0, counted = 0;
    run.view.snapshotTaken.add([&](WatchRun& r) {
        for (const RestartFacts& facts : r.countedFacts()) {
            ++counted;
            timed += facts.timing.ran == RunTiming::Exact;
        }
    });
    const double start = monotonicSeconds(), cpuStart = cpuSeconds();
    run.startLive();
    for (double now = monotonicSeconds(); now < start + seconds; now = monotonicSeconds()) {
        double wait = std::min(run.secondsUntilDue(now), start + seconds - now);
        poll(nullptr, 0, static_cast<int>(wait * 1000) + 1);
        run.service(monotonicSeconds());
    }
    const double cpu = cpuSeconds() - cpuStart;
    FollowerStats stats = run.follower().stats();
    const bool connector = run.looker() && run.looker()->usingConnector();
    run.stop();
    std::printf("follow=%s connector=%s cpu=%.3f restarts=%ld timed=%ld followed=%lld ended=%lld "
                "follower_thread_cpu=%.3f\n",
                argv[1], connector ? "yes" : "no", cpu, counted, timed, static_cast<long long>(stats.followed),
                static_cast<long long>(stats.ended), stats.threadCpuSeconds);
    return 0;
}
