// A run of an exact life for the looker benchmark: exits at the monotonic
// deadline (nanoseconds) given as its argument, so the life from its parent's
// fork to its exit is what the parent chose, exec included.
#include <stdlib.h>
#include <time.h>

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    long long deadline = atoll(argv[1]);
    timespec at{static_cast<time_t>(deadline / 1000000000LL), static_cast<long>(deadline % 1000000000LL)};
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) != 0) {
    }
    return 0;
}
