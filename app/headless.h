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
#include "watch/watch_run.h"

// "2026-05-01T12:00:07Z restart: NAME (count N)", then " from SOURCE" when
// source is not empty, and a newline; control bytes of the name and the
// source as '?', and the name quoted when it could be taken for more or less
// than itself (consoleQuotedName).
std::string restartLine(std::time_t when, const CountedRestart& restart, std::string_view source);

// Runs the watch to its end and returns the exit status: 0, or the telemetry
// start-up's status after its error was printed. The console's last lines
// get ConsoleFinishSeconds to go out.
int watchWithoutWindow(WatchRun& run, const AppOptions& options, const WatchOptions& watch);
