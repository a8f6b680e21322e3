// The stop request: the handlers of the signals that end a run, and the wake
// pipe through which they interrupt a wait. The worker (and any other waiting
// loop) polls the pipe's read end and then asks stopRequested().
#pragma once

/* The handlers */
// Creates the wake pipe (close-on-exec, non-blocking) on the first call, then
// installs the termination handler for SIGTERM and SIGINT. A failed pipe
// leaves wakeFd() at -1: waits then run to their timeout.
void installStopHandlers();
// Set by the termination handler; never cleared.
bool stopRequested();
// The read end of the wake pipe, or -1. Readable once a stop was requested.
int stopWakeFd();

/* Waiting */
// Waits up to seconds for fd (may be -1) to become readable, resuming after
// signal interruptions.
void waitForWake(int fd, double seconds);
