#include "app/metrics_export.h"

#include <cstdio>
#include <ctime>

#include "telemetry/metrics_file.h"

namespace {

double wallClockSeconds() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

struct MetricsFile {
    std::string path;
    CommandSeriesBook book;
    bool reported = false;
};

}  // namespace

MetricsSample metricsSample(const WatchRun& run, CommandSeriesBook& book, double wallSeconds) {
    if (run.snapshotCount() <= 1) book.clear();  // the first snapshot of a (re)started watch
    for (const CountedRestart& restart : run.tracker().counted)
        book.admit(restart.command, run.sourceOf(restart.command));
    MetricsSample sample;
    book.fill(run.tracker().counts, sample);
    sample.snapshots = run.snapshotCount();
    sample.processes = run.current().size();
    sample.lastSnapshotSeconds = wallSeconds;
    return sample;
}

void connectMetricsFile(WatchRun& run, const std::string& path) {
    auto* file = new MetricsFile{path, {}, false};  // lives as long as the run
    run.view.snapshotTaken = [file](WatchRun& r) {
        std::string error;
        std::string text = metricsText(metricsSample(r, file->book, wallClockSeconds()));
        if (replaceFile(file->path, text, error) || file->reported) return;
        file->reported = true;
        std::fprintf(stderr, "error: %s\n", error.c_str());
    };
}
