/*
 * Forks a program with its stdout and stderr on pipes and gathers both into strings while a test
 * waits. The constructor does the fork and exec; after that nothing runs in the background, so
 * output moves only when one of the waits calls pump. The waits poll in steps of at most 20 ms
 * against a steady-clock deadline. The status field starts at a sentinel and is set once, by reap,
 * which the signalling and the destructor rely on.
 */
#include "tests/support/process.h"
#include "tests/support/pid_namespace.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace testsupport {

namespace {

// Splits at the first '=', so "A=b=c" sets A to "b=c" and "A=" sets it to the empty string.
void applyEnvironment(const std::vector<std::string>& env) {
    for (const std::string& e : env) {
        size_t eq = e.find('=');
        if (eq == std::string::npos) {
            unsetenv(e.c_str());
        } else {
            setenv(e.substr(0, eq).c_str(), e.substr(eq + 1).c_str(), 1);
        }
    }
}

// Shell convention: exit(3) gives 3, death by SIGKILL (9) gives 137.
int decodeStatus(int raw) {
    if (WIFEXITED(raw)) return WEXITSTATUS(raw);
    if (WIFSIGNALED(raw)) return 128 + WTERMSIG(raw);
    return -1;
}

}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                           Placement where) {
    int outPipe[2];
    int errPipe[2];
    // Close-on-exec drops the original descriptors at exec; the dup2 copies on 1 and 2 lack the
    // flag and survive.
    if (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0) {
        std::perror("pipe");
        std::abort();
    }
    pid_ = forkAs(where.as, where.ns);
    if (pid_ < 0) {
        std::perror("fork");
        std::abort();
    }
    if (pid_ == 0) {
        dup2(outPipe[1], 1);
        dup2(errPipe[1], 2);
        int devnull = open("/dev/null", O_RDONLY);
        if (devnull >= 0) dup2(devnull, 0);
        // Must precede execvp, which searches the PATH set here.
        applyEnvironment(env);
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        // Descriptor 2 is already the pipe, so a failed exec shows up in err() with status 127.
        // _exit skips the exit handlers and stdio buffers copied from the test program.
        std::fprintf(stderr, "exec %s: %s\n", args[0], std::strerror(errno));
        _exit(127);
    }
    // While the parent held a write end, read would never report end of file.
    close(outPipe[1]);
    close(errPipe[1]);
    outFd_ = outPipe[0];
    errFd_ = errPipe[0];
}

ChildProcess::~ChildProcess() {
    if (status_ == Running && pid_ > 0) {
        kill(pid_, SIGKILL);
        reap(true);
    }
    if (outFd_ >= 0) close(outFd_);
    if (errFd_ >= 0) close(errFd_);
}

void ChildProcess::pump(int timeoutMs) {
    // poll ignores a negative descriptor, so a pipe already closed needs no special case.
    pollfd fds[2] = {{outFd_, POLLIN, 0}, {errFd_, POLLIN, 0}};
    if (outFd_ < 0 && errFd_ < 0) {
        // Still sleeps with both pipes closed, which keeps wait from spinning until the exit.
        if (timeoutMs > 0) poll(nullptr, 0, timeoutMs);
        return;
    }
    if (poll(fds, 2, timeoutMs) <= 0) return;
    char buf[4096];
    int* fdp[2] = {&outFd_, &errFd_};
    std::string* dest[2] = {&out_, &err_};
    for (int i = 0; i < 2; ++i) {
        // A hangup without data must be read too: the read of 0 bytes is what closes the
        // descriptor.
        if (*fdp[i] < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        ssize_t n = read(*fdp[i], buf, sizeof buf);
        if (n > 0) {
            dest[i]->append(buf, static_cast<size_t>(n));
        } else if (n == 0 || errno != EINTR) {
            close(*fdp[i]);
            *fdp[i] = -1;
        }
    }
}

bool ChildProcess::reap(bool block) {
    // A reaped pid may be reused, so waitpid is not called again.
    if (status_ != Running) return true;
    int raw = 0;
    pid_t r = waitpid(pid_, &raw, block ? 0 : WNOHANG);
    if (r == pid_) {
        status_ = decodeStatus(raw);
        return true;
    }
    if (r < 0 && errno == ECHILD) {
        // Reaped by the end of its pid namespace, which kills every process.
        status_ = 128 + SIGKILL;
        return true;
    }
    return false;
}

static bool waitForText(const std::string& haystack, const std::string& text) {
    return haystack.find(text) != std::string::npos;
}

bool ChildProcess::waitForStdout(const std::string& text, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    // The text is checked before the closed pipe, so output that arrived just ahead of the close
    // still counts.
    while (!waitForText(out_, text)) {
        if (outFd_ < 0 || std::chrono::steady_clock::now() >= deadline) return false;
        pump(20);
    }
    return true;
}

bool ChildProcess::waitForStderr(const std::string& text, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!waitForText(err_, text)) {
        if (errFd_ < 0 || std::chrono::steady_clock::now() >= deadline) return false;
        pump(20);
    }
    return true;
}

int ChildProcess::wait(std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!reap(false)) {
        if (std::chrono::steady_clock::now() >= deadline) return -1;
        // Draining while waiting keeps a child with much output from blocking on a full pipe.
        pump(20);
    }
    // The child is gone: collect what is left in the pipes.
    while (outFd_ >= 0 || errFd_ >= 0) pump(50);
    return status_;
}

void ChildProcess::signal(int sig) {
    if (status_ == Running) kill(pid_, sig);
}

std::pair<int, std::string> runCommand(const std::vector<std::string>& argv,
                                       std::chrono::milliseconds timeout, Placement where) {
    // On a timeout the status is -1 and the destructor kills the child on return.
    ChildProcess child(argv, {}, where);
    int status = child.wait(timeout);
    return {status, child.out()};
}

std::string flapscanBinary() {
    const char* path = std::getenv("FLAPSCAN_BINARY");
    return path && *path ? path : "flapscan";
}

}  // namespace testsupport
