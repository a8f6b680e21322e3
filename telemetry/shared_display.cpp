/*
 * One mutex carries the right to use an X display from thread to thread: a successful acquire
 * leaves it locked until the release, and the closed flag is read and set only under it.
 */
#include "telemetry/shared_display.h"

#include <fcntl.h>
#include <unistd.h>

void prepareClosingWake(SharedDisplay& shared) {
    int ends[2];
    if (shared.closingRead != -1 || pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) return;
    shared.closingRead = ends[0];
    shared.closingWrite = ends[1];
}

bool acquireSharedDisplay(SharedDisplay& shared) {
    pthread_mutex_lock(&shared.mutex);
    if (!shared.closed) return true;
    pthread_mutex_unlock(&shared.mutex);
    return false;
}

void releaseSharedDisplay(SharedDisplay& shared) { pthread_mutex_unlock(&shared.mutex); }

void closeSharedDisplay(SharedDisplay& shared, Display* display) {
    // The byte goes out before the lock is taken: a holder polling closingRead would otherwise
    // keep this thread waiting on the mutex.
    if (shared.closingWrite != -1) {
        const char one = 1;
        [[maybe_unused]] ssize_t n = write(shared.closingWrite, &one, 1);
    }
    pthread_mutex_lock(&shared.mutex);
    shared.closed = true;
    pthread_mutex_unlock(&shared.mutex);
    XCloseDisplay(display);
}

SharedDisplay& processDisplay() {
    static SharedDisplay shared;  // trivially destructible: usable until _exit
    return shared;
}

void closeSharedDisplay(Display* display) { closeSharedDisplay(processDisplay(), display); }
