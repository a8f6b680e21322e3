// Runs the real flapscan binary (or any program) from a test: arguments,
// extra environment, its stdout and stderr collected through pipes, waits
// with timeouts, signals; on the host or inside a PidNamespace, as the
// caller or as nobody.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

namespace testsupport {

class PidNamespace;

enum class RunAs { Caller, Nobody };

// Where a child runs: ns null is the host's pid namespace.
struct Placement {
    const PidNamespace* ns = nullptr;
    RunAs as = RunAs::Caller;
};

class ChildProcess {
public:
    // Starts argv[0] (searched in PATH) with the current environment plus
    // env ("NAME=value"; "NAME" alone unsets NAME), placed as where says.
    // Aborts the test program when the fork itself fails.
    ChildProcess(const std::vector<std::string>& argv, const std::vector<std::string>& env = {},
                 Placement where = {});
    ~ChildProcess();  // kills the child if it still runs
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Reads output until stdout contains text; false on timeout or when the
    // child closed its stdout first.
    bool waitForStdout(const std::string& text, std::chrono::milliseconds timeout);
    bool waitForStderr(const std::string& text, std::chrono::milliseconds timeout);
    // Waits for the exit; the exit status, 128 + signal number when killed by
    // a signal, or -1 on timeout (the child keeps running).
    int wait(std::chrono::milliseconds timeout);
    void signal(int sig);
    pid_t pid() const { return pid_; }  // the host's pid
    const std::string& out() const { return out_; }
    const std::string& err() const { return err_; }
    bool running() const { return status_ == Running; }

private:
    static constexpr int Running = -1000;
    // Moves whatever is readable into out_/err_, waiting at most timeoutMs.
    void pump(int timeoutMs);
    bool reap(bool block);

    pid_t pid_ = -1;
    int outFd_ = -1;
    int errFd_ = -1;
    int status_ = Running;
    std::string out_;
    std::string err_;
};

// Runs a program to completion: (exit status, stdout).
std::pair<int, std::string> runCommand(const std::vector<std::string>& argv,
                                       std::chrono::milliseconds timeout, Placement where = {});

// Path of the built flapscan (FLAPSCAN_BINARY), or "flapscan".
std::string flapscanBinary();

}  // namespace testsupport
