// Costs of one live tick on a busy machine: reading the process table
// against a floor that only opens, reads and closes the same stat files, the
// restart comparison against the plain nested walk, and a whole tick, at
// 8192, 10,000 and 30,000 processes.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/fixture_tree.h"
#include "tests/decide/nested_walk.h"
#include "decide/restart_tracker.h"
#include "proc/snapshot.h"
#include "run/watch_run.h"

namespace {

// The machine is shared: with repetitions, the fastest run is the least
// disturbed one.
double fastest(const std::vector<double>& runs) { return *std::min_element(runs.begin(), runs.end()); }

// Two fixture tables of a given size; the second has every tenth process
// replaced by a new one of the same command. Every fixture process leads a
// session of its own, so a churned tick also takes the supervised path.
struct Fixtures {
    FixtureTree steady;
    FixtureTree churned;
    explicit Fixtures(int processes) {
        for (int i = 0; i < processes; ++i) {
            std::string command = "svc" + std::to_string(i % 100);
            steady.addProcess(1000 + i, command, 50000 + i);
            if (i % 10 == 0)
                churned.addProcess(1000 + processes + i, command, 90000 + i);
            else
                churned.addProcess(1000 + i, command, 50000 + i);
        }
    }
};

// Sizes: the table once cut at 8192, 10,000, and a large machine's 30,000.
Fixtures& fixtures(int processes) {
    static std::map<int, std::unique_ptr<Fixtures>> made;
    std::unique_ptr<Fixtures>& entry = made[processes];
    if (!entry) entry = std::make_unique<Fixtures>(processes);
    return *entry;
}

void tableSizes(benchmark::internal::Benchmark* b) {
    for (int processes : {8192, 10000, 30000}) b->Arg(processes);
}

std::vector<std::string> statNames(const std::string& root) {
    std::vector<std::string> names;
    DIR* dir = opendir(root.c_str());
    if (!dir) return names;
    while (const dirent* entry = readdir(dir)) {
        std::int32_t pid;
        if (parsePidName(entry->d_name, &pid)) names.push_back(std::string(entry->d_name) + "/stat");
    }
    closedir(dir);
    return names;
}

// Floor: open, read and close every stat file, relative to an open root, from
// a list made beforehand; no listing and no parsing.
std::size_t floorPass(int rootFd, const std::vector<std::string>& names) {
    char buf[MaxStatBytes];
    std::size_t bytes = 0;
    for (const std::string& name : names) {
        int fd = openat(rootFd, name.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;
        ssize_t got = read(fd, buf, sizeof buf);
        close(fd);
        if (got > 0) bytes += static_cast<std::size_t>(got);
    }
    return bytes;
}

void floorLoop(benchmark::State& state, const std::string& root) {
    std::vector<std::string> names = statNames(root);
    int rootFd = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (auto _ : state) benchmark::DoNotOptimize(floorPass(rootFd, names));
    close(rootFd);
    state.counters["files"] = static_cast<double>(names.size());
}

void readerLoop(benchmark::State& state, const std::string& root) {
    Snapshot snapshot;
    SnapshotReader plain(0);  // keeps nothing: open/read/close on every file
    for (auto _ : state) {
        plain.read(snapshot, root);
        benchmark::DoNotOptimize(snapshot.data());
    }
    state.counters["files"] = static_cast<double>(snapshot.size());
}

void BM_Floor_Proc(benchmark::State& state) { floorLoop(state, "/proc"); }
void BM_ReadSnapshot_Proc(benchmark::State& state) { readerLoop(state, "/proc"); }
void BM_Floor_Fixture(benchmark::State& state) {
    floorLoop(state, fixtures(static_cast<int>(state.range(0))).steady.root());
}
void BM_ReadSnapshot_Fixture(benchmark::State& state) {
    readerLoop(state, fixtures(static_cast<int>(state.range(0))).steady.root());
}
BENCHMARK(BM_Floor_Proc)->Unit(benchmark::kMicrosecond)->ComputeStatistics("min", fastest);
BENCHMARK(BM_ReadSnapshot_Proc)->Unit(benchmark::kMicrosecond)->ComputeStatistics("min", fastest);
BENCHMARK(BM_Floor_Fixture)->Apply(tableSizes)->Unit(benchmark::kMicrosecond)->ComputeStatistics("min", fastest);
BENCHMARK(BM_ReadSnapshot_Fixture)->Apply(tableSizes)->Unit(benchmark::kMicrosecond)->ComputeStatistics("min", fastest);

/* Comparison shapes: previous, and current with every tenth entry replaced
   by a new process of the same command. */

enum ShapeKind { AllDistinct = 0, OneCommand = 1, HundredCommands = 2 };

struct Pair {
    Snapshot previous;
    Snapshot current;
};

// HundredCommands keeps 100 commands and scales the processes per command
// (80 each at 8000 entries).
Pair makePair(int kind, int entries) {
    Pair pair;
    if (kind == HundredCommands) entries = entries / 100 * 100;
    for (int i = 0; i < entries; ++i) {
        std::string command = kind == AllDistinct ? "proc" + std::to_string(i)
                              : kind == OneCommand ? std::string("worker")
                                                   : "svc" + std::to_string(i % 100);
        ProcEntry entry{command, 1000 + i, static_cast<std::uint64_t>(50000 + i)};
        pair.previous.push_back(entry);
        if (i % 10 == 0) {
            entry.pid = 100000 + i;
            entry.startTime = 90000 + i;
        }
        pair.current.push_back(entry);
    }
    return pair;
}

const char* shapeName(int kind) {
    return kind == AllDistinct ? "distinct" : kind == OneCommand ? "one-command" : "100-commands";
}

void BM_CountRestarts(benchmark::State& state) {
    Pair pair = makePair(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    RestartTracker tracker;
    tracker.previous = pair.previous;
    for (auto _ : state) tracker.countRestarts(pair.current);
    state.SetLabel(shapeName(static_cast<int>(state.range(0))));
    state.counters["entries"] = static_cast<double>(pair.current.size());
}

// As a real tick meets it once a second: caches cold. Evicting them between
// iterations (untimed) shows how the cost scales without the warm-loop
// advantage the small sizes get from fitting the caches.
void evictCaches() {
    static std::vector<char> junk(64 << 20);
    for (std::size_t i = 0; i < junk.size(); i += 64) junk[i] = static_cast<char>(junk[i] + 1);
    benchmark::ClobberMemory();
}

void BM_CountRestartsCold(benchmark::State& state) {
    Pair pair = makePair(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    RestartTracker tracker;
    tracker.previous = pair.previous;
    for (auto _ : state) {
        state.PauseTiming();
        evictCaches();
        state.ResumeTiming();
        tracker.countRestarts(pair.current);
    }
    state.SetLabel(shapeName(static_cast<int>(state.range(0))));
    state.counters["entries"] = static_cast<double>(pair.current.size());
}

void BM_NestedWalk(benchmark::State& state) {
    Pair pair = makePair(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    std::map<std::string, std::int32_t> counts;
    for (auto _ : state) nestedWalkCount(pair.previous, pair.current, counts);
    state.SetLabel(shapeName(static_cast<int>(state.range(0))));
    state.counters["entries"] = static_cast<double>(pair.current.size());
}

void shapes(benchmark::internal::Benchmark* b) {
    for (int kind : {AllDistinct, OneCommand, HundredCommands})
        for (int entries : {1024, 8192}) b->Args({kind, entries});
}
BENCHMARK(BM_CountRestarts)->Apply(shapes)->Unit(benchmark::kMicrosecond)->ComputeStatistics("min", fastest);
BENCHMARK(BM_CountRestartsCold)->Apply(shapes)->Iterations(200)->Unit(benchmark::kMicrosecond)->ComputeStatistics("min", fastest);
BENCHMARK(BM_NestedWalk)->Apply(shapes)->Unit(benchmark::kMicrosecond)->ComputeStatistics("min", fastest);

// A step as a busy machine gives it, the table already read: a tenth of
// the entries are new children of a hundred long-lived parents (shells and
// daemons), which come and go on every other step; what each parent ran is
// what tells a shell's keep-alive loop. Args: entries.
void BM_StepNewChildren(benchmark::State& state) {
    const int entries = static_cast<int>(state.range(0));
    Snapshot tables[2];
    for (int i = 0; i < entries; ++i) {
        bool parent = i < 100;
        std::int32_t ppid = parent ? 1 : 1000 + i % 100;
        ProcEntry entry{parent ? std::string("sh") : "job" + std::to_string(i % 50), 1000 + i,
                        static_cast<std::uint64_t>(50000 + i), ppid, parent ? 1000 + i : ppid, 0};
        entry.pgid = entry.session;
        tables[0].push_back(entry);
        if (!parent && i % 10 == 0) {
            entry.pid = 200000 + i;
            entry.startTime = static_cast<std::uint64_t>(90000 + i);
        }
        tables[1].push_back(entry);
    }
    RestartTracker tracker;
    std::vector<Sighting> none;
    std::int32_t index = 0;
    for (auto _ : state) {
        state.PauseTiming();
        Snapshot current = tables[index % 2];
        state.ResumeTiming();
        tracker.step(current, none, 100.0 + index, index);
        ++index;
    }
    state.counters["entries"] = entries;
}
BENCHMARK(BM_StepNewChildren)->Arg(10000)->Arg(30000)->Unit(benchmark::kMicrosecond)->ComputeStatistics("min", fastest);

/* A whole tick: read, compare, history, ranking, texts. */

struct NullConsole {
    ConsoleSink file;  // lines go nowhere
};

// The same table every second: nothing restarts.
void BM_Tick_Fixture_Steady(benchmark::State& state) {
    NullConsole console;
    WatchRun run(fixtures(static_cast<int>(state.range(0))).steady.root(), console.file);
    run.startLive();
    for (auto _ : state) run.tick();
    state.counters["files"] = static_cast<double>(run.current().size());
}

// Alternating tables: a tenth of the processes replaced on every tick.
void BM_Tick_Fixture_Churn(benchmark::State& state) {
    NullConsole console;
    Fixtures& tables = fixtures(static_cast<int>(state.range(0)));
    WatchRun run(tables.steady.root(), console.file);
    run.startLive();
    bool flip = false;
    for (auto _ : state) {
        run.procRoot = flip ? tables.steady.root() : tables.churned.root();
        flip = !flip;
        run.tick();
    }
    state.counters["files"] = static_cast<double>(run.current().size());
    state.counters["restarts"] = run.tracker().totalRestarts();
}
// One table that churns in place, as a real one does: flip() replaces every
// tenth process by a new one (its directory renamed out of the listing, a
// new pid's renamed in), and flips back on the next call. Kept files of the
// processes that went are closed, the new ones opened, as on a real machine.
class ChurningTable {
public:
    explicit ChurningTable(int processes) {
        for (int i = 0; i < processes; ++i) {
            std::string command = "svc" + std::to_string(i % 100);
            tree_.addProcess(1000 + i, command, 50000 + i);
            if (i % 10 != 0) continue;
            const int newPid = 1000 + processes + i;
            tree_.writeStat(std::string("n").append(std::to_string(newPid)), statLine(newPid, command, 90000 + i));
            swaps_.push_back({std::to_string(1000 + i), std::to_string(newPid)});
        }
        names_[0] = statNames(tree_.root());
        flip();
        names_[1] = statNames(tree_.root());
        flip();
    }
    const std::string& root() const { return tree_.root(); }
    // The stat files listed now, for the floor.
    const std::vector<std::string>& names() const { return names_[churned_ ? 1 : 0]; }
    void flip() {
        const std::string base = tree_.root() + "/";
        auto hide = [&base](const std::string& pid) {
            std::rename((base + pid).c_str(), (base + "n" + pid).c_str());
        };
        auto show = [&base](const std::string& pid) {
            std::rename((base + "n" + pid).c_str(), (base + pid).c_str());
        };
        for (const auto& [oldPid, newPid] : swaps_) {
            if (churned_) {
                hide(newPid);
                show(oldPid);
            } else {
                hide(oldPid);
                show(newPid);
            }
        }
        churned_ = !churned_;
    }

private:
    FixtureTree tree_;
    std::vector<std::pair<std::string, std::string>> swaps_;  // (old pid, new pid)
    std::vector<std::string> names_[2];
    bool churned_ = false;
};
ChurningTable& churningTable(int processes) {
    static std::map<int, std::unique_ptr<ChurningTable>> made;
    std::unique_ptr<ChurningTable>& entry = made[processes];
    if (!entry) entry = std::make_unique<ChurningTable>(processes);
    return *entry;
}

// The tick and the floor in turns, so both meet the same load on a shared
// machine: the fastest of each over the iterations and their ratio. Args:
// processes, churn (a tenth replaced on every tick, in place) or not. The
// tick reads as the program does (its reader keeps no files open yet; see
// BM_ReadersOverFloor for the reader that does).
void BM_TickOverFloor(benchmark::State& state) {
    ChurningTable& table = churningTable(static_cast<int>(state.range(0)));
    bool churn = state.range(1) != 0;
    int rootFd = open(table.root().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    NullConsole console;
    WatchRun run(table.root(), console.file);
    run.startLive();
    double floorBest = 1e9, tickBest = 1e9;
    for (auto _ : state) {
        if (churn) table.flip();
        double start = monotonicSeconds();
        benchmark::DoNotOptimize(floorPass(rootFd, table.names()));
        double between = monotonicSeconds();
        run.tick();
        double end = monotonicSeconds();
        floorBest = std::min(floorBest, between - start);
        tickBest = std::min(tickBest, end - between);
        state.SetIterationTime(end - start);
    }
    run.stop();
    close(rootFd);
    if (churn && state.iterations() % 2 == 1) table.flip();  // leave it steady for the next
    state.SetLabel(churn ? "churn" : "steady");
    state.counters["floor_ms"] = floorBest * 1e3;
    state.counters["tick_ms"] = tickBest * 1e3;
    state.counters["ratio"] = tickBest / floorBest;
}
BENCHMARK(BM_TickOverFloor)
    ->ArgsProduct({{8192, 10000, 30000}, {0, 1}})
    ->UseManualTime()
    ->Iterations(15)
    ->Unit(benchmark::kMillisecond);

// The two readers against the floor, in turns on the same churning table:
// open/read/close on every file (the reader keeping none, as before the
// files were kept) and the reader that keeps them. Ratios of the fastest runs.
void BM_ReadersOverFloor(benchmark::State& state) {
    ChurningTable& table = churningTable(static_cast<int>(state.range(0)));
    bool churn = state.range(1) != 0;
    int rootFd = open(table.root().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    Snapshot plain, kept;
    SnapshotReader reader, plainReader(0);
    reader.read(kept, table.root());
    double floorBest = 1e9, plainBest = 1e9, keptBest = 1e9;
    for (auto _ : state) {
        if (churn) table.flip();
        double t0 = monotonicSeconds();
        benchmark::DoNotOptimize(floorPass(rootFd, table.names()));
        double t1 = monotonicSeconds();
        plainReader.read(plain, table.root());
        double t2 = monotonicSeconds();
        reader.read(kept, table.root());
        double t3 = monotonicSeconds();
        floorBest = std::min(floorBest, t1 - t0);
        plainBest = std::min(plainBest, t2 - t1);
        keptBest = std::min(keptBest, t3 - t2);
        state.SetIterationTime(t3 - t0);
    }
    close(rootFd);
    if (churn && state.iterations() % 2 == 1) table.flip();
    state.SetLabel(churn ? "churn" : "steady");
    state.counters["floor_ms"] = floorBest * 1e3;
    state.counters["kept_files"] = static_cast<double>(reader.keptFiles());
    state.counters["plain_ratio"] = plainBest / floorBest;
    state.counters["kept_ratio"] = keptBest / floorBest;
}
BENCHMARK(BM_ReadersOverFloor)
    ->ArgsProduct({{10000, 30000}, {0, 1}})
    ->UseManualTime()
    ->Iterations(15)
    ->Unit(benchmark::kMillisecond);

BENCHMARK(BM_Tick_Fixture_Steady)->Apply(tableSizes)->Unit(benchmark::kMicrosecond)->ComputeStatistics("min", fastest);
BENCHMARK(BM_Tick_Fixture_Churn)->Apply(tableSizes)->Unit(benchmark::kMicrosecond)->ComputeStatistics("min", fastest);

} // namespace

BENCHMARK_MAIN();
