// --events FILE: one JSON object per counted restart, appended as a line
// (JSON Lines) after the snapshot that counted it.
#pragma once

#include <string>

#include "run/restart_facts.h"
#include "run/watch_run.h"

// The record of one restart, newline included: time (UTC, milliseconds),
// command, count, pid, ppid, parent, unit, container, cgroup, owner, source,
// previous_pid, ran_seconds, ran_at_most, down_seconds, ending, exit_code,
// signal, core_dumped; unknown values are null.
std::string restartEventLine(const RestartFacts& facts);

// The record of a command that turned calm or gone, newline included: time,
// command, state ("calm" or "gone"), count, last_restart. Told apart from a
// restart's record by its "state" key (and it has no "pid").
std::string stateEventLine(const StateChange& change, std::int32_t count, double wallSeconds,
                           double lastRestartWall);
// The same for a change the run's latest snapshot saw.
std::string stateEventLine(const WatchRun& run, const StateChange& change);

// Opens path and, subscribed to run.view.snapshotTaken, appends the records
// of every later snapshot; "-" or a name of standard output puts
// them on the console, in order with its lines. False with error set when
// the file cannot be opened.
bool connectEventsFile(WatchRun& run, const std::string& path, std::string& error);
