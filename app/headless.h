// --no-window: the live watch without a display. The same watch run, driven
// through its wake descriptor and due times, ended by a stop signal or by
// --duration with the ranked summary and the stop line; one console line per
// counted restart. With --quiet the snapshot lines are left out. Every line
// goes through the console writer (app/console.h).
#pragma once

#include <ctime>
#include <string>
#include <string_view>

#include "app/app_options.h"
#include "run/watch_run.h"

// "2026-05-01T12:00:07Z restart: NAME (count N)", then " FACTS" when facts
// is not empty ("pid 4242, ran 0.05 s, exit 1"), then " from SOURCE" (after
// a comma when facts came first) when source is not empty, and a newline;
// control bytes of the name, the facts and the source as '?', and the name
// quoted when it could be taken for more or less than itself
// (quotedSafeText).
std::string restartLine(std::time_t when, const CountedRestart& restart, std::string_view source,
                        std::string_view facts = {});

// "2026-05-01T12:01:10Z calm: NAME (count N), last restart
// 2026-05-01T12:00:07Z" (or "gone: "), the name as in restartLine.
std::string stateLine(std::time_t when, const StateChange& change, std::int32_t count, double lastRestartWall);

// Runs the watch to its end and returns the exit status: 0, or the telemetry
// start-up's status after its error was printed. The console's last lines
// get ConsoleFinishSeconds to go out.
int watchWithoutWindow(WatchRun& run, const AppOptions& options, const WatchOptions& watch);
