#include "telemetry/shared_display.h"

bool acquireSharedDisplay(SharedDisplay& shared) {
    pthread_mutex_lock(&shared.mutex);
    if (!shared.closed) return true;
    pthread_mutex_unlock(&shared.mutex);
    return false;
}

void releaseSharedDisplay(SharedDisplay& shared) { pthread_mutex_unlock(&shared.mutex); }

void closeSharedDisplay(SharedDisplay& shared, Display* display) {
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
