// A run that ends a known way: crash_child exit|segv SECONDS lives SECONDS,
// then exits with status 3 or dies of SIGSEGV (no core file is written).
#include <signal.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    double seconds = std::atof(argv[2]);
    timespec wait{static_cast<time_t>(seconds), static_cast<long>((seconds - std::floor(seconds)) * 1e9)};
    while (nanosleep(&wait, &wait) != 0) {}
    if (std::strcmp(argv[1], "exit") == 0) _exit(3);
    rlimit none{0, 0};
    setrlimit(RLIMIT_CORE, &none);
    signal(SIGSEGV, SIG_DFL);
    raise(SIGSEGV);
    return 1;
}
