// What --metrics-file adds to a live tick: a tick of a 300-process table in
// which 100 commands restart every time, without and with the metrics file
// rewritten after it, and the rewrite on its own (sample, text, replace).
// BM_TickThenWrite times both in each iteration and reports the share.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "app/metrics_export.h"
#include "telemetry/metrics_file.h"
#include "tests/support/temp_dir.h"
#include "tests/support/fixture_tree.h"
#include "run/watch_run.h"

namespace {

constexpr int Restarting = 100;
constexpr int Steady = 200;

double fastest(const std::vector<double>& runs) { return *std::min_element(runs.begin(), runs.end()); }

// Two tables that differ in the pid of each of the 100 restarting commands,
// so that every tick between them counts 100 restarts.
struct Tables {
    FixtureTree a, b;
    Tables() {
        for (int i = 0; i < Steady; ++i) {
            a.addProcess(1000 + i, "steady" + std::to_string(i % 40), 5000 + i);
            b.addProcess(1000 + i, "steady" + std::to_string(i % 40), 5000 + i);
        }
        for (int i = 0; i < Restarting; ++i) {
            a.addProcess(3000 + i, "crashy" + std::to_string(i), 7000 + i);
            b.addProcess(4000 + i, "crashy" + std::to_string(i), 9000 + i);
        }
    }
};

Tables& tables() {
    static Tables made;
    return made;
}

// A live watch that has seen every restarting command restart.
struct Watch {
    WatchRun run{tables().a.root()};
    bool onA = true;
    Watch() {
        run.startLive();
        tick();
        tick();
    }
    void tick() {
        onA = !onA;
        run.procRoot = onA ? tables().a.root() : tables().b.root();
        run.tick();
    }
};

void BM_Tick(benchmark::State& state) {
    Watch watch;
    for (auto _ : state) watch.tick();
    state.counters["restarted"] = double(watch.run.tracker().counted.size());
}

void BM_TickWithMetricsFile(benchmark::State& state) {
    testsupport::TempDir dir;
    Watch watch;
    connectMetricsFile(watch.run, dir / "flapscan.prom");
    for (auto _ : state) watch.tick();
}

// The same tick on this machine's own process table, for scale.
void BM_TickLiveProc(benchmark::State& state) {
    WatchRun run{"/proc"};
    run.startLive();
    for (auto _ : state) run.tick();
    state.counters["processes"] = double(run.current().size());
}

void BM_MetricsWrite(benchmark::State& state) {
    testsupport::TempDir dir;
    Watch watch;
    CommandSeriesBook book;
    std::string path = dir / "flapscan.prom", error;
    MetricsFileWriter writer(path);
    std::size_t bytes = 0;
    for (auto _ : state) {
        std::string text = metricsText(metricsSample(watch.run, book, 1797933607.25));
        bytes = text.size();
        if (!writer.write(text, error)) state.SkipWithError(error.c_str());
    }
    state.counters["bytes"] = double(bytes);
}

// Tick, then the rewrite after it, timed apart in every iteration, so that
// both see the same machine: the counters give each one's mean and the
// rewrite's share of the tick (the figure the cost rule is about).
// Argument 0: the writer the program uses (a spare kept by descriptor);
// 1: a plain new file and rename every time, the baseline of its cost.
void BM_TickThenWrite(benchmark::State& state) {
    testsupport::TempDir dir;
    Watch watch;
    CommandSeriesBook book;
    std::string path = dir / "flapscan.prom", error;
    MetricsFileWriter writer(path);
    bool plain = state.range(0) == 1;
    double tickSeconds = 0, writeSeconds = 0;
    using Clock = std::chrono::steady_clock;
    for (auto _ : state) {
        auto start = Clock::now();
        watch.tick();
        auto ticked = Clock::now();
        std::string text = metricsText(metricsSample(watch.run, book, 1797933607.25));
        bool ok = plain ? replaceFile(path, text, error) : writer.write(text, error);
        if (!ok) state.SkipWithError(error.c_str());
        auto written = Clock::now();
        tickSeconds += std::chrono::duration<double>(ticked - start).count();
        writeSeconds += std::chrono::duration<double>(written - ticked).count();
    }
    double n = double(state.iterations());
    state.counters["tick_us"] = tickSeconds / n * 1e6;
    state.counters["write_us"] = writeSeconds / n * 1e6;
    state.counters["write_per_tick_pct"] = 100 * writeSeconds / tickSeconds;
}

// The two parts of the rewrite.
void BM_MetricsText(benchmark::State& state) {
    Watch watch;
    CommandSeriesBook book;
    for (auto _ : state) benchmark::DoNotOptimize(metricsText(metricsSample(watch.run, book, 1797933607.25)));
}

void BM_ReplaceFile(benchmark::State& state) {
    testsupport::TempDir dir;
    Watch watch;
    CommandSeriesBook book;
    std::string text = metricsText(metricsSample(watch.run, book, 1797933607.25));
    std::string path = dir / "flapscan.prom", error;
    MetricsFileWriter writer(path);
    bool plain = state.range(0) == 1;
    for (auto _ : state) {
        bool ok = plain ? replaceFile(path, text, error) : writer.write(text, error);
        if (!ok) state.SkipWithError(error.c_str());
    }
}

}  // namespace

BENCHMARK(BM_Tick)->Unit(benchmark::kMicrosecond)->ComputeStatistics("min", fastest);
BENCHMARK(BM_TickWithMetricsFile)->Unit(benchmark::kMicrosecond)->ComputeStatistics("min", fastest);
BENCHMARK(BM_TickLiveProc)->Unit(benchmark::kMicrosecond)->ComputeStatistics("min", fastest);
BENCHMARK(BM_TickThenWrite)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MetricsWrite)->Unit(benchmark::kMicrosecond)->ComputeStatistics("min", fastest);
BENCHMARK(BM_MetricsText)->Unit(benchmark::kMicrosecond)->ComputeStatistics("min", fastest);
BENCHMARK(BM_ReplaceFile)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->ComputeStatistics("min", fastest);

BENCHMARK_MAIN();
