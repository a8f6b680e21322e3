#include "app/metrics_export.h"

#include <csignal>
#include <cstdio>
#include <ctime>
#include <memory>
#include <vector>

#include "base/clock.h"
#include "telemetry/metrics_file.h"

namespace {

struct MetricsFile {
    explicit MetricsFile(const std::string& path) : writer(path) {}
    MetricsFileWriter writer;
    CommandSeriesBook book;
    bool reported = false;
    std::string version;
};

// Kept to the end of the program, whose exit removes their spare files.
MetricsFile& keptMetricsFile(const std::string& path) {
    static std::vector<std::unique_ptr<MetricsFile>> files;
    files.push_back(std::make_unique<MetricsFile>(path));
    return *files.back();
}

}  // namespace

SeriesLabels seriesLabels(const CountedRestart& restart, const RestartFacts* facts) {
    if (!facts) return SeriesLabels{restart.command, "unknown", {}, {}, {}};
    const SourceFacts& source = facts->source;
    return SeriesLabels{restart.command, source.owner.empty() ? "unknown" : source.owner, source.unit,
                        source.container, source.parent};
}

MetricsSample metricsSample(const WatchRun& run, CommandSeriesBook& book, double wallSeconds,
                            const std::string& version) {
    if (run.snapshotCount() <= 1) book.clear();  // the first snapshot of a (re)started watch
    for (const CountedRestart& restart : run.tracker().counted) {
        const RestartFacts* facts = run.factsOf(restart);
        book.count(seriesLabels(restart, facts), facts ? endingLabel(facts->ending) : "unknown", wallSeconds);
    }
    MetricsSample sample;
    book.fill(sample);
    sample.version = version;
    sample.snapshots = run.snapshotCount();
    sample.processes = run.processCount();
    sample.lastSnapshotSeconds = wallSeconds;
    return sample;
}

void connectMetricsFile(WatchRun& run, const std::string& path, const std::string& version) {
    // The writer takes a write lease for a moment to learn that no reader
    // holds its spare copy; someone opening the spare just then would make
    // the kernel send SIGIO, whose default would end the program.
    std::signal(SIGIO, SIG_IGN);
    MetricsFile* file = &keptMetricsFile(path);
    file->version = version;
    run.view.snapshotTaken.add([file](WatchRun& r) {
        std::string error;
        std::string text = metricsText(metricsSample(r, file->book, wallSeconds(), file->version));
        if (file->writer.write(text, error) || file->reported) return;
        file->reported = true;
        std::fprintf(stderr, "error: %s\n", error.c_str());
    });
}
