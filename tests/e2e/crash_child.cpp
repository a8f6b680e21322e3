// A run that ends a known way: crash_child exit|segv SECONDS lives SECONDS,
// then exits with status 3 or dies of SIGSEGV (no core file is written).
// With CRASH_CHILD_TRUTH_FD set, it first appends "pid seconds" to that
// descriptor (inherited, so a run of another user can write it too):
// how long it ran, from its start as the kernel keeps it (the fork, in clock
// ticks of the boot clock) to its end, which a supervisor woken late on a
// loaded machine would lengthen.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

void appendLife(int out) {
    char stat[1024];
    int fd = open("/proc/self/stat", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    ssize_t got = read(fd, stat, sizeof stat - 1);
    close(fd);
    if (got <= 0) return;
    stat[got] = '\0';
    const char* field = std::strrchr(stat, ')');
    if (!field) return;
    // Field 22, the start time: the 20th after the name.
    for (int i = 0; i < 20 && field; ++i) field = std::strchr(field + 1, ' ');
    if (!field) return;
    unsigned long long startTicks = std::strtoull(field + 1, nullptr, 10);
    timespec now{};
    clock_gettime(CLOCK_BOOTTIME, &now);
    double lived = static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9 -
                   static_cast<double>(startTicks) / static_cast<double>(sysconf(_SC_CLK_TCK));
    char line[64];
    int n = std::snprintf(line, sizeof line, "%d %.4f\n", static_cast<int>(getpid()), lived);
    if (write(out, line, static_cast<size_t>(n)) != n) {}
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    double seconds = std::atof(argv[2]);
    timespec wait{static_cast<time_t>(seconds), static_cast<long>((seconds - std::floor(seconds)) * 1e9)};
    while (nanosleep(&wait, &wait) != 0) {}
    if (const char* truth = std::getenv("CRASH_CHILD_TRUTH_FD")) appendLife(std::atoi(truth));
    if (std::strcmp(argv[1], "exit") == 0) _exit(3);
    rlimit none{0, 0};
    setrlimit(RLIMIT_CORE, &none);
    signal(SIGSEGV, SIG_DFL);
    raise(SIGSEGV);
    return 1;
}
