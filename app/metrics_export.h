// --metrics-file: after every live snapshot the watch run's counts are
// written to the file for the node exporter's textfile collector.
#pragma once

#include <string>

#include "telemetry/metrics_text.h"
#include "run/watch_run.h"

// What run holds after its latest snapshot, taken at wallSeconds (Unix
// time). book keeps each command's series and counts the restarts of that
// snapshot into them, so call it once per snapshot; it starts again with
// the watch, and it keeps the restarts of commands forgotten to bound what
// the watch keeps, so the sum of the series stays the total.
// version: flapscan_build_info's, empty for none.
MetricsSample metricsSample(const WatchRun& run, CommandSeriesBook& book, double wallSeconds,
                            const std::string& version = {});

// Subscribes to run's snapshotTaken to rewrite path. The first write error
// of the run is reported on stderr ("error: cannot write metrics file PATH:
// REASON"); the watch goes on and later snapshots try again. Ignores SIGIO
// (see MetricsFileWriter's lease on its spare).
void connectMetricsFile(WatchRun& run, const std::string& path, const std::string& version = {});
