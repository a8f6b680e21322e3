// The two system-wide metrics of the CSV "sample" rows, read from /proc, and
// the one list of their column names.
#pragma once

#include <optional>
#include <string>
#include <vector>

// The metric columns, in the order sampleMetrics returns their values.
inline const std::vector<std::string> ProcMetricNames = {"process_count", "procs_running"};

// process_count (entries of procRoot whose name starts with a digit) and
// procs_running (from procRoot/stat), as decimal text; 0 for what cannot be read.
std::vector<std::string> sampleMetrics(const std::string& procRoot = "/proc");
// The value of a "procs_running %ld" line (scanf rules); none otherwise.
std::optional<long> parseProcsRunning(const char* line);
