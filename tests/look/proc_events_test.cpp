/*
 * Feeds hand-built netlink buffers to the event parser, then checks how wait statuses are decoded
 * and how the bounded table of last exits drops its entries. The buffers hold a netlink header, a
 * connector header and an event laid end to end, so short or foreign messages can be made at will.
 * The last two tests run real shells through a uniquely named link and follow them from exec to
 * exit. Those children are reaped only after the polling ends, so their pids cannot be reused
 * while events are matched by pid.
 */
#include "look/proc_events.h"

#include <gtest/gtest.h>
#include <linux/cn_proc.h>
#include <linux/connector.h>
#include <linux/netlink.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/fixture_tree.h"
#include "look/looker.h"

namespace {

namespace fs = std::filesystem;

/* Messages as the kernel sends them */

// Appends one netlink message holding a connector message with event.
void appendEvent(std::vector<unsigned char>& buf, const proc_event& event, std::size_t eventSize,
                 std::uint32_t idx = CN_IDX_PROC) {
    // The buffer is grown by the aligned length, so the next message starts where a netlink walk
    // looks for it, while the header keeps the unpadded length.
    std::size_t start = buf.size();
    std::size_t len = NLMSG_LENGTH(sizeof(cn_msg) + eventSize);
    buf.resize(start + NLMSG_ALIGN(len));
    nlmsghdr header{};
    header.nlmsg_len = static_cast<std::uint32_t>(len);
    header.nlmsg_type = NLMSG_DONE;
    cn_msg msg{};
    msg.id.idx = idx;
    msg.id.val = CN_VAL_PROC;
    msg.len = static_cast<std::uint16_t>(eventSize);
    std::memcpy(buf.data() + start, &header, sizeof header);
    std::memcpy(buf.data() + start + NLMSG_HDRLEN, &msg, sizeof msg);
    // The event starts 16 + 20 = 36 bytes into the message, which is no multiple of 8 although
    // proc_event holds a 64-bit timestamp, so it is copied as bytes. An eventSize below
    // sizeof(proc_event) cuts off the event's tail; a larger one would read past it.
    std::memcpy(buf.data() + start + NLMSG_HDRLEN + sizeof msg, &event, eventSize);
}

// A childTgid equal to child describes a new process; a different one describes a new thread in
// that group.
proc_event forkEvent(int parent, int child, int childTgid) {
    proc_event e{};
    e.what = proc_event::PROC_EVENT_FORK;
    e.event_data.fork.parent_pid = parent;
    e.event_data.fork.parent_tgid = parent;
    e.event_data.fork.child_pid = child;
    e.event_data.fork.child_tgid = childTgid;
    return e;
}

proc_event execEvent(int pid) {
    proc_event e{};
    e.what = proc_event::PROC_EVENT_EXEC;
    e.event_data.exec.process_pid = pid;
    e.event_data.exec.process_tgid = pid;
    return e;
}

// The status is in wait form, not a bare exit code: exit(3) is passed as 3 << 8. A tgid other than
// pid makes it the end of a thread.
proc_event exitEvent(int pid, int tgid, std::uint32_t status) {
    proc_event e{};
    e.what = proc_event::PROC_EVENT_EXIT;
    e.event_data.exit.process_pid = pid;
    e.event_data.exit.process_tgid = tgid;
    e.event_data.exit.exit_code = status;
    e.event_data.exit.exit_signal = SIGCHLD;
    return e;
}

TEST(ParseProcEvents, TakesForkExecAndExit) {
    std::vector<unsigned char> buf;
    appendEvent(buf, forkEvent(100, 101, 101), sizeof(proc_event));
    appendEvent(buf, execEvent(101), sizeof(proc_event));
    // An event of a kind the parser does not name still yields an entry, of kind Other, so the
    // positions after it shift by one.
    proc_event uid{};
    uid.what = proc_event::PROC_EVENT_UID;
    appendEvent(buf, uid, sizeof(proc_event));
    appendEvent(buf, execEvent(555), sizeof(proc_event), CN_IDX_PROC + 1);  // another connector
    // An older kernel's exit event stops after the exit signal.
    appendEvent(buf, exitEvent(101, 101, 3 << 8),
                offsetof(proc_event, event_data) + offsetof(decltype(proc_event::event_data)::exit_proc_event, parent_pid));
    appendEvent(buf, exitEvent(102, 101, 0), sizeof(proc_event));
    std::vector<ProcEvent> events = parseProcEvents(buf.data(), buf.size());
    // Six messages went in; only the one with the other connector index leaves no entry.
    ASSERT_EQ(events.size(), 5u);
    EXPECT_EQ(events[0].kind, ProcEvent::Fork);
    EXPECT_EQ(events[0].pid, 101);
    EXPECT_EQ(events[1].kind, ProcEvent::Exec);
    EXPECT_EQ(events[1].tgid, 101);
    EXPECT_EQ(events[2].kind, ProcEvent::Other);
    EXPECT_EQ(events[3].kind, ProcEvent::Exit);
    EXPECT_EQ(events[3].waitStatus, 3u << 8);
    EXPECT_EQ(events[4].pid, 102);
    EXPECT_EQ(events[4].tgid, 101);
}

TEST(ParseProcEvents, SkipsWhatIsShortOrRunsPastTheEnd) {
    std::vector<unsigned char> good;
    appendEvent(good, execEvent(7), sizeof(proc_event));
    struct Case {
        const char* what;
        std::vector<unsigned char> buf;
        std::size_t events;
    };
    std::vector<Case> cases;
    cases.push_back({"empty", {}, 0});
    // Ten bytes cannot hold the 16-byte netlink header.
    cases.push_back({"a header cut short", std::vector<unsigned char>(good.begin(), good.begin() + 10), 0});
    // The header is whole here, but its length now claims 8 bytes more than the buffer has.
    cases.push_back({"a message cut short", std::vector<unsigned char>(good.begin(), good.end() - 8), 0});
    std::vector<unsigned char> shortEvent;
    // Four bytes of event data hold the pid but not the tgid. The message's own length is right,
    // so the walk can step over it to the good one behind.
    appendEvent(shortEvent, execEvent(8), offsetof(proc_event, event_data) + 4);  // exec ids cut
    shortEvent.insert(shortEvent.end(), good.begin(), good.end());
    cases.push_back({"a short event, then a good one", shortEvent, 1});
    std::vector<unsigned char> zeroLength = good;
    nlmsghdr bad{};
    bad.nlmsg_len = 0;
    // Only the header is overwritten; the event behind it stays intact. A walk that advanced by a
    // length of zero would never move on.
    std::memcpy(zeroLength.data(), &bad, sizeof bad);
    cases.push_back({"a zero length stops the walk", zeroLength, 0});
    for (const Case& c : cases) EXPECT_EQ(parseProcEvents(c.buf.data(), c.buf.size()).size(), c.events) << c.what;
}

// The connector's exit codes are wait statuses, decoded as every other one.
TEST(WaitStatus, ExitCodesAndSignalsAsTheCLibraryReadsThem) {
    // The low seven bits of a status hold the signal, 0x80 marks a core dump and the next byte is
    // the exit code. So 255 << 8 is exit code 255, and 11 | 0x80 = 139 is SIGSEGV with a core.
    struct Case {
        std::uint32_t status;
        bool signaled;
        int code, signal;
        bool core;
    } cases[] = {
        {0, false, 0, 0, false},
        {1 << 8, false, 1, 0, false},
        {255 << 8, false, 255, 0, false},
        {SIGKILL, true, 0, SIGKILL, false},
        {SIGSEGV | 0x80, true, 0, SIGSEGV, true},
        {SIGABRT | 0x80, true, 0, SIGABRT, true},
    };
    for (const Case& c : cases) {
        Ending s = endingOfWaitStatus(c.status);
        const bool signaled = s.kind == Ending::Signaled;
        EXPECT_EQ(signaled, c.signaled) << c.status;
        EXPECT_EQ(s.kind, c.signaled ? Ending::Signaled : Ending::Exited) << c.status;
        EXPECT_EQ(s.code, c.code) << c.status;
        EXPECT_EQ(s.signal, c.signal) << c.status;
        EXPECT_EQ(s.coreDumped, c.core) << c.status;
        // Agrees with the C library's reading of the same status.
        int raw = static_cast<int>(c.status);
        EXPECT_EQ(signaled, WIFSIGNALED(raw)) << c.status;
        // WEXITSTATUS means something only for a process that exited, so signalled cases skip it.
        if (!signaled) {
            EXPECT_EQ(s.code, WEXITSTATUS(raw)) << c.status;
        }
    }
}

TEST(LastExits, KeepsTheLatestOfEachAndDropsTheOldest) {
    LastExits exits;
    exits.record("a", {1 << 8, 10, 1.0});
    exits.record("b", {SIGKILL, 11, 2.0});
    // Recording "a" again replaces its entry and also renews its age, which leaves "b" the oldest.
    exits.record("a", {2 << 8, 12, 3.0});
    ASSERT_NE(exits.find("a"), nullptr);
    EXPECT_EQ(exits.find("a")->waitStatus, 2u << 8);
    EXPECT_EQ(exits.find("a")->pid, 12);
    EXPECT_EQ(exits.find("c"), nullptr);
    EXPECT_EQ(exits.size(), 2u);
    // "b" is now the one that exited longest ago: it goes first.
    for (std::size_t i = 0; i < MaxRememberedExits - 1; ++i) exits.record(std::string("n").append(std::to_string(i)), {0, 1, 4.0});
    // Two names plus MaxRememberedExits - 1 new ones is one over the bound, so exactly one entry
    // had to go.
    EXPECT_EQ(exits.size(), MaxRememberedExits);
    EXPECT_EQ(exits.find("b"), nullptr);
    EXPECT_NE(exits.find("a"), nullptr);
    // With "b" gone, "a" is the oldest, and one more name pushes it out.
    exits.record("later", {0, 1, 5.0});
    EXPECT_EQ(exits.find("a"), nullptr);
    EXPECT_NE(exits.find("later"), nullptr);
    EXPECT_EQ(exits.size(), MaxRememberedExits);
}

/* Against the kernel, where it lets us subscribe */

double now() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

// Starts `link -c script` (link: a link to the shell, so the exec'd name
// is the link's) in a session of its own; returns its pid.
pid_t startShell(const fs::path& link, const char* script) {
    // The kernel takes the process name from the last part of the executed path, cut to 15
    // characters; "fsnap-exit" fits whole.
    const char* argv[] = {link.c_str(), "-c", script, nullptr};
    pid_t pid = fork();
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // This makes the child's session id equal to its pid, which the session check below relies
        // on.
        setsid();
        execv(argv[0], const_cast<char* const*>(argv));
        // A failed exec must leave by _exit, or the child would run the test program's own exit
        // handlers.
        _exit(127);
    }
    return pid;
}

// A signal can interrupt the wait, so EINTR retries; any other error ends the loop.
void reap(pid_t pid) {
    int status;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

class Connector : public testing::Test {
protected:
    void SetUp() override {
        link_ = fs::path(dir_.root()) / "fsnap-exit";
        fs::create_symlink("/bin/sh", link_);
    }
    FixtureTree dir_;
    fs::path link_;
};

TEST_F(Connector, NamesExecsAndKeepsExitStatuses) {
    // The source is opened before the shells start, so that their exec and exit events come after
    // the subscription.
    ProcEventSource source;
    if (!source.open()) GTEST_SKIP() << "the process-event connector is not open to this user";
    // The short sleep keeps this shell alive past the one that kills itself, making it the later
    // exit under the shared name.
    pid_t exited = startShell(link_, "sleep 0.05; exit 3");
    pid_t killed = startShell(link_, "kill -KILL $$");
    std::vector<Sighting> seen;
    LastExit exitedStatus{}, killedStatus{};
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    std::vector<ExitRecord> records;
    while (std::chrono::steady_clock::now() < end) {
        pollfd p{source.fd(), POLLIN, 0};
        // The 100 ms limit lets the loop check its deadline even when no event arrives.
        poll(&p, 1, 100);
        source.read(now(), seen, &records);
        // The two statuses outlive each pass, so the exits may arrive in different reads; a pid of
        // 0 means not seen yet.
        bool both = false;
        for (const ExitRecord& r : records) {
            if (r.exit.pid == exited) exitedStatus = r.exit;
            if (r.exit.pid == killed) killedStatus = r.exit;
            both = exitedStatus.pid && killedStatus.pid;
        }
        if (both) break;
    }
    reap(exited);
    reap(killed);
    const Sighting* execd = nullptr;
    for (const Sighting& s : seen)
        if (s.process.pid == exited) execd = &s;
    // The search has no break, so the last sighting of the pid is the one examined.
    ASSERT_NE(execd, nullptr);
    EXPECT_EQ(execd->process.command, "fsnap-exit");
    EXPECT_EQ(execd->process.session, exited);
    EXPECT_FALSE(execd->cgroup.empty()) << "a session leader's cgroup is read";

    ASSERT_EQ(exitedStatus.pid, exited);
    EXPECT_EQ(endingOfWaitStatus(exitedStatus.waitStatus).code, 3);
    ASSERT_EQ(killedStatus.pid, killed);
    EXPECT_EQ(endingOfWaitStatus(killedStatus.waitStatus).signal, SIGKILL);
    // Both shells ran under one name, so the table holds a single entry for them.
    const LastExit* last = source.exits().find("fsnap-exit");
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(last->pid, exited) << "the later of the two";
}

// With the connector or, where it does not open, without it: the looker
// names a new process either way and says nothing.
TEST_F(Connector, TheLookerUsesItWhereItOpens) {
    LookerSettings settings;
    settings.useConnector = true;
    ProcessLooker looker(settings);
    ASSERT_TRUE(looker.open());
    pid_t pid = startShell(link_, "sleep 0.05; exit 4");
    std::vector<Sighting> seen;
    bool named = false;
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < end) {
        // The shell sleeps for 50 ms, so a 20 ms step gives the looker more than one chance to see
        // it running.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        looker.takeSightings(seen);
        for (const Sighting& s : seen)
            if (s.process.pid == pid && s.process.command == "fsnap-exit") named = true;
        if (named && (!looker.usingConnector() || looker.lastExits().find("fsnap-exit"))) break;
    }
    reap(pid);
    EXPECT_TRUE(named);
    // The exit status is checked only when the connector is in use; otherwise being named is
    // enough.
    if (!looker.usingConnector()) return;
    const LastExit* last = looker.lastExits().find("fsnap-exit");
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(last->pid, pid);
    EXPECT_EQ(endingOfWaitStatus(last->waitStatus).code, 4);
}

} // namespace
