// A service that crashes on purpose, for the supervisor tests: lives LIFE
// seconds and ends as told: exit1, exit0, kill (SIGKILL to itself), or
// daemon (forks, the child calls setsid and never execs, the parent exits at
// once; the child appends its pid to LOG, lives LIFE seconds and exits 1);
// or, as monitor, a daemon of its own session that every LIFE seconds runs
// each PROG (no arguments) and waits for it, until the file STOP exists.
//   crash_prog LIFE exit1|exit0|kill|daemon [LOG]
//   crash_prog LIFE monitor STOP PROG...
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

void pauseFor(double seconds) {
    timespec wait{static_cast<time_t>(seconds), static_cast<long>((seconds - std::floor(seconds)) * 1e9)};
    while (nanosleep(&wait, &wait) != 0) {}
}

// Appends this process's pid: which runs there were, to compare with what was counted.
void appendPid(const char* path) {
    int fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return;
    char line[16];
    int len = std::snprintf(line, sizeof line, "%d\n", static_cast<int>(getpid()));
    if (write(fd, line, static_cast<std::size_t>(len)) < 0) {}
    close(fd);
}

// Runs each check program in turn and waits for it, every period, as a
// monitoring daemon does.
int monitor(double period, const char* stop, char** programs) {
    setsid();
    while (access(stop, F_OK) != 0) {
        for (char** program = programs; *program; ++program) {
            pid_t child = fork();
            if (child == 0) {
                execl(*program, *program, static_cast<char*>(nullptr));
                _exit(127);
            }
            int status;
            if (child > 0) waitpid(child, &status, 0);
        }
        pauseFor(period);
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    double life = std::atof(argv[1]);
    const char* ending = argv[2];
    if (std::strcmp(ending, "monitor") == 0) return argc > 4 ? monitor(life, argv[3], argv + 4) : 2;
    if (std::strcmp(ending, "daemon") == 0) {
        pid_t child = fork();
        if (child != 0) return child < 0 ? 1 : 0;
        setsid();
        if (argc > 3) appendPid(argv[3]);
        pauseFor(life);
        return 1;
    }
    pauseFor(life);
    if (std::strcmp(ending, "kill") == 0) kill(getpid(), SIGKILL);
    return std::strcmp(ending, "exit0") == 0 ? 0 : 1;
}
