// A pid namespace of a test's own, with its own /proc mounted, so a watcher
// started inside counts only the test's processes: other tests, another
// checkout's suite and other users' crash loops on the machine never reach
// it. Every process inside ends when the namespace's init does, that is when
// the PidNamespace is destroyed or the test program dies.
//
// How to use it:
//     testsupport::PidNamespace ns;
//     if (!ns.ok()) GTEST_SKIP() << ns.error();   // or ASSERT_TRUE
//     ChildProcess watcher({binary, "--no-window"}, {}, {&ns, RunAs::Nobody});
//     ChildProcess load({"/usr/bin/supervisord", "-n", "-c", conf}, {}, {&ns});
//     pid_t pid = ns.fork();  // like fork(): 0 in a child that is inside
// Pids returned to the test are the host's (kill and waitpid them as usual);
// pids that processes inside print or log are the namespace's: read their
// files under ns.proc(). The X server, the temporary directory and the
// loopback network stay reachable: only the pid table and /proc differ.
// As root the namespace needs no more; otherwise a user namespace mapping
// only the caller is made with it, and RunAs::Nobody is not available.
// The kernel's process-event connector does not talk to a watcher inside.
#pragma once

#include <sys/types.h>

#include <string>

#include "tests/support/process.h"

namespace testsupport {

class PidNamespace {
public:
    PidNamespace();
    ~PidNamespace();  // kills the init: the kernel ends every process inside
    PidNamespace(const PidNamespace&) = delete;
    PidNamespace& operator=(const PidNamespace&) = delete;

    bool ok() const { return init_ > 0; }
    const std::string& error() const { return error_; }
    // The init's pid as the host sees it.
    pid_t init() const { return init_; }
    // The namespace's /proc as the test sees it.
    std::string proc() const;

    // Like fork(): returns 0 in the child, which runs inside the namespace
    // (its /proc, the caller's working directory, user as) and is the
    // caller's own child; the child's host pid in the caller; -1 when it
    // could not be made. The child dies with the test (a parent-death signal).
    pid_t fork(RunAs as = RunAs::Caller) const;

private:
    void end();

    pid_t init_ = -1;
    int userFd_ = -1;  // only when the namespace has a user namespace of its own
    int pidFd_ = -1;
    std::string id_;  // its ns/pid link, "pid:[inode]"
    std::string error_;
};

// The uid and gid of "nobody" and "nogroup"; false when there is none.
bool nobodyIds(uid_t& uid, gid_t& gid);

// fork() into ns (the host's pid namespace when null), the child as as.
pid_t forkAs(RunAs as, const PidNamespace* ns = nullptr);

}  // namespace testsupport
