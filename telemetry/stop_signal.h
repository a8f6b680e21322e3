// The stop request: the handlers of the signals that end a run (SIGTERM,
// SIGINT and SIGHUP, all alike) and the wake pipe through which they end a
// wait. A waiting loop polls the pipe's read end, then asks stopRequested().
#pragma once

/* The handlers */
// Creates the wake pipe (close-on-exec, non-blocking) on the first call, then
// installs the termination handler for SIGTERM, SIGINT and SIGHUP. A failed
// pipe leaves stopWakeFd() at -1: waits then run to their timeout.
void installStopHandlers();
// Set by the termination handler; never cleared.
bool stopRequested();
// The signal that requested the stop (the last one), or 0.
int stopSignal();
// A stop asked for by the program itself (the screenshot is written, or it
// failed), with the status the process is to end with; wakes a wait as a
// signal does.
void requestStop(int exitStatus);
// The status requestStop gave, or 0.
int stopExitStatus();
// The read end of the wake pipe, or -1. Readable once a stop was requested.
int stopWakeFd();

/* Waiting */
// Waits up to seconds for fd (may be -1) to become readable, resuming after
// signal interruptions.
void waitForWake(int fd, double seconds);
