// The looker on the real process table.
//   Look costs: one look with nothing new against the bare pread of loadavg
//   it starts with; one stat read of a live pid and of a gone one.
//   CPU: the share of one core this process uses while the looker runs and
//   the main thread takes its sightings once a second, idle, at one start a
//   second, at 50 subshells a second (forks that never exec) and at 1,000
//   starts a second (made by a separate process, so its own cost is not
//   counted), against the same loop with no looker; and the looker's
//   wake-ups a second.
//   Catch: a supervisor process starts runs of an exact life one after the
//   other (setsid, fork then exec, reaped at once, a pause between); the
//   share named under their exec'd name, per life, pause and looker mode.
//   FLAPSCAN_BENCH_SECONDS: length of each CPU window (default 10);
//   FLAPSCAN_BENCH_RUNS: runs per catch case (default 300).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "look/looker.h"
#include "look/pid_walk.h"

namespace {

double now() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

double cpuSeconds() {
    timespec ts;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

void sleepUntil(double at) {
    timespec ts{static_cast<time_t>(at), static_cast<long>((at - double(static_cast<time_t>(at))) * 1e9)};
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) != 0) {
    }
}

double envNumber(const char* name, double fallback) {
    const char* text = std::getenv(name);
    return text && *text ? std::atof(text) : fallback;
}

int lastPid() {
    FILE* f = std::fopen("/proc/loadavg", "r");
    if (!f) return 0;
    char text[128] = {};
    size_t got = std::fread(text, 1, sizeof text - 1, f);
    std::fclose(f);
    return parseLastPid(std::string_view(text, got)).value_or(0);
}

int processCount() {
    int n = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        std::int32_t pid;
        if (parsePidName(entry.path().filename().string(), &pid)) ++n;
    }
    return n;
}

std::string runHelper() {
    return (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "looker_run").string();
}

/* Look costs */

void BM_PreadLoadavg(benchmark::State& state) {
    int fd = open("/proc/loadavg", O_RDONLY | O_CLOEXEC);
    char buf[128];
    for (auto _ : state) benchmark::DoNotOptimize(pread(fd, buf, sizeof buf, 0));
    close(fd);
}

// Between runs of the loop other users may start processes; those looks
// are the ones that walk, so the figure is an upper bound of an idle look.
void BM_LookNothingNew(benchmark::State& state) {
    PidWalk walk;
    walk.open();
    std::vector<Sighting> out;
    for (auto _ : state) {
        walk.look(now(), out);
        out.clear();
    }
    state.counters["stats_read"] = double(walk.stats().statsRead);
}

void statLoop(benchmark::State& state, int pid) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/stat", pid);
    char buf[MaxStatBytes];
    for (auto _ : state) {
        int fd = open(path, O_RDONLY | O_CLOEXEC);
        if (fd >= 0) {
            benchmark::DoNotOptimize(read(fd, buf, sizeof buf));
            close(fd);
        }
    }
}
void BM_StatLive(benchmark::State& state) { statLoop(state, getpid()); }
void BM_StatGone(benchmark::State& state) {
    pid_t pid = fork();
    if (pid == 0) _exit(0);
    waitpid(pid, nullptr, 0);
    statLoop(state, pid);
}
BENCHMARK(BM_PreadLoadavg);
BENCHMARK(BM_LookNothingNew);
BENCHMARK(BM_StatLive);
BENCHMARK(BM_StatGone);

/* Looker modes */

struct ModeSpec {
    const char* name;
    bool looker, wake, execDirs;
    double wakeBudget = WakeLooksPerSecond;
    bool connector = false;
    double calmAfter = LookerSettings{}.calmAfterSeconds;
};
const ModeSpec Modes[] = {
    {"no looker (baseline)", false, false, false},
    {"default: wake on the C library, calm between bursts", true, true, false},
    {"calm only after 2 s without a new pid", true, true, false, WakeLooksPerSecond, false, 2.0},
    {"wake on the C library and exec dirs, busy too", true, true, true},
    {"50 Hz only", true, false, false},
    {"wake on the C library, 50 wake looks/s", true, true, false, 50},
    {"wake on the C library, 300 wake looks/s", true, true, false, 300},
    {"wake on the C library, 1000 wake looks/s", true, true, false, 1000},
    {"process-event connector (needs root), else the default", true, true, false, WakeLooksPerSecond,
     true},
};
constexpr int ModeCount = sizeof Modes / sizeof Modes[0];
const char* modeName(int mode) { return Modes[mode].name; }

std::unique_ptr<ProcessLooker> makeLooker(int mode) {
    const ModeSpec& spec = Modes[mode];
    if (!spec.looker) return nullptr;
    LookerSettings settings;
    settings.wakeOnOpen = spec.wake;
    settings.watchExecDirs = spec.execDirs;
    settings.wakeLooksPerSecond = spec.wakeBudget;
    settings.useConnector = spec.connector;
    settings.calmAfterSeconds = spec.calmAfter;
    auto looker = std::make_unique<ProcessLooker>(settings);
    if (!looker->open()) return nullptr;
    return looker;
}

// The main thread's share: it takes the sightings at each tick, once a
// second (and at the end).
void eventLoop(ProcessLooker* looker, double until, std::vector<Sighting>& seen) {
    for (;;) {
        double t = now();
        if (t >= until) break;
        sleepUntil(std::min(until, t + 1.0));
        if (looker) looker->takeSightings(seen);
    }
    if (looker) looker->takeSightings(seen);
}

/* Other processes: a paced starter and a supervisor */

// Forks a process that waits for go, then runs plan, writing each child's
// pid to the returned pipe; the caller reads them after it ends.
struct Starter {
    pid_t pid = -1;
    int goFd = -1;
    int pidsFd = -1;
    void go() {
        char c = 'g';
        if (write(goFd, &c, 1) != 1) std::perror("go");
    }
    std::vector<pid_t> finish() {
        std::vector<pid_t> pids;
        pid_t p;
        while (read(pidsFd, &p, sizeof p) == sizeof p) pids.push_back(p);
        waitpid(pid, nullptr, 0);
        close(goFd);
        close(pidsFd);
        return pids;
    }
};

template <typename Plan>
Starter startStarter(Plan plan) {
    int go[2], pids[2];
    if (pipe(go) != 0 || pipe(pids) != 0) std::abort();
    Starter s;
    s.pid = fork();
    if (s.pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        close(go[1]);
        close(pids[0]);
        char c;
        if (read(go[0], &c, 1) == 1) plan(pids[1]);
        _exit(0);
    }
    close(go[0]);
    close(pids[1]);
    s.goFd = go[1];
    s.pidsFd = pids[0];
    return s;
}

// rate starts a second of /bin/true for seconds, each in a session of its
// own (supervised candidates, whose cgroup is read: the dearer case) or
// not; reaped as they end, several alive at once when need be.
auto pacedTrue(double rate, double seconds, bool ownSession) {
    return [rate, seconds, ownSession](int out) {
        const char* argv[] = {"/bin/true", nullptr};
        double start = now();
        int started = 0;
        while (now() - start < seconds) {
            sleepUntil(start + started / rate);
            pid_t pid = fork();
            if (pid == 0) {
                if (ownSession) setsid();
                execv(argv[0], const_cast<char* const*>(argv));
                _exit(127);
            }
            ++started;
            if (pid > 0 && write(out, &pid, sizeof pid) != sizeof pid) _exit(1);
            while (waitpid(-1, nullptr, WNOHANG) > 0) {
            }
        }
        while (wait(nullptr) > 0) {
        }
        double elapsed = now() - start;
        std::fprintf(stderr, "starter: %d starts in %.2f s (%.0f a second)\n", started, elapsed,
                     started / elapsed);
    };
}

// rate forks a second for seconds, each child living about 2 ms without an
// exec (a shell's subshells); reaped as they end.
auto pacedFork(double rate, double seconds) {
    return [rate, seconds](int out) {
        double start = now();
        int started = 0;
        while (now() - start < seconds) {
            sleepUntil(start + started / rate);
            pid_t pid = fork();
            if (pid == 0) {
                sleepUntil(now() + 0.002);
                _exit(0);
            }
            ++started;
            if (pid > 0 && write(out, &pid, sizeof pid) != sizeof pid) _exit(1);
            while (waitpid(-1, nullptr, WNOHANG) > 0) {
            }
        }
        while (wait(nullptr) > 0) {
        }
    };
}

// A supervisor: runs of exactly life seconds from fork to exit, one after
// the other, each reaped at once, pause seconds between.
auto supervisor(std::string helper, double life, double pause, int runs) {
    return [helper, life, pause, runs](int out) {
        char deadline[32];
        const char* argv[] = {helper.c_str(), deadline, nullptr};
        for (int i = 0; i < runs; ++i) {
            double t0 = now();
            std::snprintf(deadline, sizeof deadline, "%lld", static_cast<long long>((t0 + life) * 1e9));
            pid_t pid = fork();
            if (pid == 0) {
                setsid();
                execv(argv[0], const_cast<char* const*>(argv));
                _exit(127);
            }
            if (pid < 0) continue;
            if (write(out, &pid, sizeof pid) != sizeof pid) _exit(1);
            waitpid(pid, nullptr, 0);
            sleepUntil(now() + pause);
        }
    };
}

struct Named {
    double named = 0;     // under the exec'd name
    double preExec = 0;   // only with the starter's name
};

Named share(const std::vector<pid_t>& pids, const std::vector<Sighting>& seen, const std::string& name) {
    std::unordered_map<std::int32_t, const Sighting*> byPid;
    for (const Sighting& s : seen) byPid[s.process.pid] = &s;
    Named n;
    for (pid_t pid : pids) {
        auto it = byPid.find(pid);
        if (it == byPid.end()) continue;
        if (it->second->process.command == name) ++n.named;
        else ++n.preExec;
    }
    if (!pids.empty()) {
        n.named = 100.0 * n.named / double(pids.size());
        n.preExec = 100.0 * n.preExec / double(pids.size());
    }
    return n;
}

/* CPU */

void cpuCounters(benchmark::State& state, ProcessLooker* looker, double wall, double cpu, int pidsBefore) {
    state.SetIterationTime(wall);
    state.counters["core_pct"] = 100.0 * cpu / wall;
    int moved = lastPid() - pidsBefore;
    if (moved < 0) moved += 32768;
    state.counters["new_pids_per_s"] = moved / wall;
    state.counters["processes"] = processCount();
    if (looker) {
        LookerStats s = looker->stats();
        state.counters["looks_per_s"] = double(s.looks) / wall;
        state.counters["wakeups_per_s"] = double(s.wakeUps) / wall;
        state.counters["wake_looks_per_s"] = double(s.wakeLooks) / wall;
        state.counters["stats_per_s"] = double(s.statsRead) / wall;
        state.counters["connector"] = looker->usingConnector();
        state.counters["thread_core_pct"] = 100.0 * s.threadCpuSeconds / wall;
        if (s.looks > 0) state.counters["us_per_look"] = 1e6 * s.threadCpuSeconds / double(s.looks);
    }
}

void BM_Idle(benchmark::State& state) {
    int mode = int(state.range(0));
    double seconds = envNumber("FLAPSCAN_BENCH_SECONDS", 10);
    for (auto _ : state) {
        std::unique_ptr<ProcessLooker> looker = makeLooker(mode);
        std::vector<Sighting> seen;
        int pidsBefore = lastPid();
        double c0 = cpuSeconds(), t0 = now();
        eventLoop(looker.get(), t0 + seconds, seen);
        cpuCounters(state, looker.get(), now() - t0, cpuSeconds() - c0, pidsBefore);
        state.counters["sighted"] = double(seen.size());
    }
    state.SetLabel(modeName(mode));
}

// A paced load from another process; the CPU share and wake-ups counted
// while it runs.
template <typename Plan>
void underLoad(benchmark::State& state, int mode, double seconds, Plan plan, const char* name) {
    Starter starter = startStarter(plan);
    std::unique_ptr<ProcessLooker> looker = makeLooker(mode);
    std::vector<Sighting> seen;
    int pidsBefore = lastPid();
    double c0 = cpuSeconds(), t0 = now();
    starter.go();
    eventLoop(looker.get(), t0 + seconds, seen);
    double wall = now() - t0, cpu = cpuSeconds() - c0;
    eventLoop(looker.get(), now() + 0.2, seen);
    std::vector<pid_t> pids = starter.finish();
    cpuCounters(state, looker.get(), wall, cpu, pidsBefore);
    state.counters["starts_per_s"] = double(pids.size()) / wall;
    if (name) {
        Named n = share(pids, seen, name);
        state.counters["named_pct"] = n.named;
        state.counters["preexec_pct"] = n.preExec;
    }
}

void BM_Starts1000(benchmark::State& state) {
    int mode = int(state.range(0));
    double seconds = envNumber("FLAPSCAN_BENCH_SECONDS", 10);
    for (auto _ : state) underLoad(state, mode, seconds, pacedTrue(1000, seconds, state.range(1) != 0), "true");
    state.SetLabel(std::string(modeName(mode)) + (state.range(1) ? ", setsid'd" : ", plain children"));
}

// A machine that starts something about once a second (agents, cron,
// health checks).
void BM_OnePerSecond(benchmark::State& state) {
    int mode = int(state.range(0));
    double seconds = envNumber("FLAPSCAN_BENCH_SECONDS", 10);
    for (auto _ : state) underLoad(state, mode, seconds, pacedTrue(1, seconds, false), "true");
    state.SetLabel(modeName(mode));
}

// 50 subshells a second: children followed until they exec, which they never do.
void BM_Subshells(benchmark::State& state) {
    int mode = int(state.range(0));
    double seconds = envNumber("FLAPSCAN_BENCH_SECONDS", 10);
    for (auto _ : state) underLoad(state, mode, seconds, pacedFork(50, seconds), nullptr);
    state.SetLabel(modeName(mode));
}

void BM_Catch(benchmark::State& state) {
    int mode = int(state.range(0));
    double life = double(state.range(1)) / 1000.0;
    double pause = double(state.range(2)) / 1000.0;
    int runs = int(envNumber("FLAPSCAN_BENCH_RUNS", 300));
    for (auto _ : state) {
        Starter starter = startStarter(supervisor(runHelper(), life, pause, runs));
        std::unique_ptr<ProcessLooker> looker = makeLooker(mode);
        std::vector<Sighting> seen;
        double t0 = now();
        starter.go();
        // The supervisor takes about runs * (life + pause + exec).
        double until = t0 + runs * (life + pause + 0.002) + 0.5;
        for (;;) {
            eventLoop(looker.get(), std::min(until, now() + 0.1), seen);
            int status;
            pid_t done = waitpid(starter.pid, &status, WNOHANG);
            if (done == starter.pid || now() >= until + 30) {
                if (done != starter.pid) kill(starter.pid, SIGKILL);
                starter.pid = -1;
                break;
            }
        }
        eventLoop(looker.get(), now() + 0.2, seen);
        std::vector<pid_t> pids;
        pid_t p;
        while (read(starter.pidsFd, &p, sizeof p) == sizeof p) pids.push_back(p);
        close(starter.goFd);
        close(starter.pidsFd);
        state.SetIterationTime(now() - t0);
        Named n = share(pids, seen, "looker_run");
        state.counters["runs"] = double(pids.size());
        state.counters["named_pct"] = n.named;
        state.counters["preexec_pct"] = n.preExec;
    }
    state.SetLabel(std::string(modeName(mode)) + ", life " + std::to_string(state.range(1)) + " ms, pause " +
                   std::to_string(state.range(2)) + " ms");
}

void allModes(benchmark::internal::Benchmark* b) {
    for (int mode = 0; mode < ModeCount; ++mode) b->Arg(mode);
}
// A supervisor's pause of 20 ms, and none (a shell loop: as many execs a
// second as the runs allow).
void catchCases(benchmark::internal::Benchmark* b) {
    for (int pause : {20, 0})
        for (int life : {20, 5, 1})
            for (int mode = 1; mode < ModeCount; ++mode) b->Args({mode, life, pause});
}
// Other users of the machine start processes too (new_pids_per_s shows it);
// with repetitions, the smallest CPU share is the least disturbed one.
double smallest(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }
BENCHMARK(BM_Idle)->Apply(allModes)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond)
    ->ComputeStatistics("min", smallest);
void startModes(benchmark::internal::Benchmark* b) {
    for (int ownSession : {1, 0})
        for (int mode = 0; mode < ModeCount; ++mode) b->Args({mode, ownSession});
}
BENCHMARK(BM_OnePerSecond)->Apply(allModes)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond)
    ->ComputeStatistics("min", smallest);
BENCHMARK(BM_Subshells)->Apply(allModes)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond)
    ->ComputeStatistics("min", smallest);
BENCHMARK(BM_Starts1000)->Apply(startModes)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond)
    ->ComputeStatistics("min", smallest);
BENCHMARK(BM_Catch)->Apply(catchCases)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond)
    ->ComputeStatistics("min", smallest);

} // namespace

BENCHMARK_MAIN();
