// Sharing the display connection between main and the sampling worker, which
// uses it only for the screenshot: once main has closed the connection the
// worker must never touch it again.
#pragma once

#include <X11/Xlib.h>
#include <pthread.h>

// XCloseDisplay frees the lock that a thread waiting in XLockDisplay sleeps
// on, so the display lock cannot tell the worker the display is gone: this
// mutex decides. Trivially destructible, so it outlives static destructors.
struct SharedDisplay {
    pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
    bool closed = false;
    // Readable once main starts to close: the worker, holding the display's
    // right while it waits on an output, lets go instead of holding main up.
    int closingRead = -1, closingWrite = -1;
};
// Creates the closing pipe, before the worker starts; without it (the pipe
// failed) main waits for the worker as before.
void prepareClosingWake(SharedDisplay& shared);
// False once the display was closed; true with the right to use the display
// (still bracketed by XLockDisplay) until releaseSharedDisplay.
bool acquireSharedDisplay(SharedDisplay& shared);
void releaseSharedDisplay(SharedDisplay& shared);
void closeSharedDisplay(SharedDisplay& shared, Display* display);

// The program's one shared connection, guarded by the above.
SharedDisplay& processDisplay();
// main's XCloseDisplay. Waits for a capture in progress (which then ends the
// process itself); afterwards the worker never touches the display again.
void closeSharedDisplay(Display* display);
