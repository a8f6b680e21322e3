// --metrics-file: after every live snapshot the watch run's counts are
// written to the file for the node exporter's textfile collector.
#pragma once

#include <string>

#include "telemetry/metrics_text.h"
#include "watch/watch_run.h"

// What run holds after its latest snapshot, taken at wallSeconds (Unix
// time). book keeps each command's series; it starts again with the watch.
// The restarts of commands forgotten to bound what is kept go to the
// "(other commands)" series, so the sum of the series stays the total.
MetricsSample metricsSample(const WatchRun& run, CommandSeriesBook& book, double wallSeconds);

// Sets run's snapshotTaken hook to rewrite path. The first write error of
// the run is reported on stderr ("error: cannot write metrics file PATH:
// REASON"); the watch goes on and later snapshots try again. Ignores SIGIO
// (see replaceFile's lease).
void connectMetricsFile(WatchRun& run, const std::string& path);
