#include "look/proc_events.h"

#include <fcntl.h>
#include <linux/cn_proc.h>
#include <linux/connector.h>
#include <linux/filter.h>
#include <arpa/inet.h>
#include <linux/netlink.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstddef>
#include <cstring>

#include "base/clock.h"
#include "proc/proc_file.h"
#include "proc/sighting.h"
#include "look/pid_walk.h"
#include "decide/restart_rules.h"

namespace {

// In C++ the event records are nested in the type of proc_event's union.
using EventData = decltype(proc_event::event_data);
using ForkEvent = EventData::fork_proc_event;
using ExecEvent = EventData::exec_proc_event;
using ExitEvent = EventData::exit_proc_event;

// Where the event's own fields begin, inside the connector payload.
constexpr std::size_t EventDataOffset = offsetof(proc_event, event_data);

template <typename T>
T readAt(const unsigned char* base, std::size_t offset) {
    T value;
    std::memcpy(&value, base + offset, sizeof value);
    return value;
}

// Parses one connector payload (a proc_event) of size bytes.
bool parseEvent(const unsigned char* event, std::size_t size, ProcEvent& out) {
    if (size < EventDataOffset) return false;
    auto what = readAt<std::uint32_t>(event, offsetof(proc_event, what));
    out.timestampNs = readAt<std::uint64_t>(event, offsetof(proc_event, timestamp_ns));
    const unsigned char* data = event + EventDataOffset;
    std::size_t room = size - EventDataOffset;
    switch (what) {
    case proc_event::PROC_EVENT_FORK:
        if (room < sizeof(ForkEvent)) return false;
        out.kind = ProcEvent::Fork;
        out.pid = readAt<std::int32_t>(data, offsetof(ForkEvent, child_pid));
        out.tgid = readAt<std::int32_t>(data, offsetof(ForkEvent, child_tgid));
        return true;
    case proc_event::PROC_EVENT_EXEC:
        if (room < sizeof(ExecEvent)) return false;
        out.kind = ProcEvent::Exec;
        out.pid = readAt<std::int32_t>(data, offsetof(ExecEvent, process_pid));
        out.tgid = readAt<std::int32_t>(data, offsetof(ExecEvent, process_tgid));
        return true;
    case proc_event::PROC_EVENT_EXIT:
        // Older kernels end the exit event before the parent's ids.
        if (room < offsetof(ExitEvent, exit_signal) + sizeof(std::uint32_t)) return false;
        out.kind = ProcEvent::Exit;
        out.pid = readAt<std::int32_t>(data, offsetof(ExitEvent, process_pid));
        out.tgid = readAt<std::int32_t>(data, offsetof(ExitEvent, process_tgid));
        out.waitStatus = readAt<std::uint32_t>(data, offsetof(ExitEvent, exit_code));
        return true;
    default:
        out.kind = ProcEvent::Other;
        return true;
    }
}

// Sends one connector message carrying op to the process-event connector.
bool sendOp(int socket, std::uint32_t op) {
    alignas(nlmsghdr) unsigned char buf[NLMSG_SPACE(sizeof(cn_msg) + sizeof op)] = {};
    auto* nh = reinterpret_cast<nlmsghdr*>(buf);
    nh->nlmsg_len = NLMSG_LENGTH(sizeof(cn_msg) + sizeof op);
    nh->nlmsg_type = NLMSG_DONE;
    nh->nlmsg_pid = 0;
    cn_msg msg{};
    msg.id.idx = CN_IDX_PROC;
    msg.id.val = CN_VAL_PROC;
    msg.len = sizeof op;
    std::memcpy(NLMSG_DATA(nh), &msg, sizeof msg);
    std::memcpy(static_cast<unsigned char*>(NLMSG_DATA(nh)) + sizeof msg, &op, sizeof op);
    return send(socket, buf, nh->nlmsg_len, 0) == static_cast<ssize_t>(nh->nlmsg_len);
}

// Lets through only the events read: execs and exits of whole processes
// (a thread's task id differs from its process's). Forks, thread starts
// and ends and the rest are dropped in the kernel, before they wake the
// reader or fill its buffer. Offsets: the netlink header, the connector
// header, then the event (its kind, CPU, time, then the task and process
// ids of an exec or an exit). Loads of the filter read network order, so
// the kinds are compared in that order too.
bool attachEventFilter(int socket) {
    constexpr std::uint32_t EventAt = NLMSG_HDRLEN + sizeof(cn_msg);
    constexpr std::uint32_t TaskAt = EventAt + EventDataOffset;
    static_assert(offsetof(ExecEvent, process_pid) == 0 && offsetof(ExecEvent, process_tgid) == 4);
    static_assert(offsetof(ExitEvent, process_pid) == 0 && offsetof(ExitEvent, process_tgid) == 4);
    sock_filter code[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, EventAt + offsetof(proc_event, what)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, htonl(proc_event::PROC_EVENT_EXEC), 1, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, htonl(proc_event::PROC_EVENT_EXIT), 0, 5),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, TaskAt),
        BPF_STMT(BPF_ST, 0),
        BPF_STMT(BPF_LDX | BPF_W | BPF_MEM, 0),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, TaskAt + 4),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_X, 0, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, 0),
        BPF_STMT(BPF_RET | BPF_K, 0xffffffff),
    };
    sock_fprog program{static_cast<unsigned short>(sizeof code / sizeof code[0]), code};
    return setsockopt(socket, SOL_SOCKET, SO_ATTACH_FILTER, &program, sizeof program) == 0;
}


} // namespace

/* Events */

std::vector<ProcEvent> parseProcEvents(const void* data, std::size_t size) {
    std::vector<ProcEvent> events;
    const auto* bytes = static_cast<const unsigned char*>(data);
    std::size_t offset = 0;
    while (size - offset >= sizeof(nlmsghdr)) {
        auto header = readAt<nlmsghdr>(bytes, offset);
        if (header.nlmsg_len < sizeof(nlmsghdr) || header.nlmsg_len > size - offset) break;
        std::size_t payload = header.nlmsg_len - NLMSG_HDRLEN;
        const unsigned char* body = bytes + offset + NLMSG_HDRLEN;
        if (header.nlmsg_len >= NLMSG_HDRLEN && header.nlmsg_type != NLMSG_ERROR &&
            header.nlmsg_type != NLMSG_NOOP && payload >= sizeof(cn_msg)) {
            auto msg = readAt<cn_msg>(body, 0);
            std::size_t eventSize = std::min<std::size_t>(msg.len, payload - sizeof(cn_msg));
            ProcEvent event;
            if (msg.id.idx == CN_IDX_PROC && msg.id.val == CN_VAL_PROC &&
                parseEvent(body + sizeof(cn_msg), eventSize, event))
                events.push_back(event);
        }
        std::size_t step = NLMSG_ALIGN(header.nlmsg_len);
        if (step > size - offset) break;
        offset += step;
    }
    return events;
}

/* Last exits */

void LastExits::record(const std::string& command, const LastExit& exit) {
    auto it = byCommand_.find(command);
    if (it != byCommand_.end()) {
        order_.splice(order_.end(), order_, it->second.place);
        it->second.exit = exit;
        return;
    }
    if (byCommand_.size() >= MaxRememberedExits) {
        byCommand_.erase(order_.front());
        order_.pop_front();
    }
    order_.push_back(command);
    byCommand_.emplace(command, Slot{exit, std::prev(order_.end())});
}

const LastExit* LastExits::find(std::string_view command) const {
    auto it = byCommand_.find(std::string(command));
    return it == byCommand_.end() ? nullptr : &it->second.exit;
}

/* The source */

ProcEventSource::ProcEventSource(std::string procRoot) : root_(std::move(procRoot)) {}

ProcEventSource::~ProcEventSource() {
    if (socket_ >= 0) {
        // Unsubscribed, the kernel stops building events nobody reads.
        sendOp(socket_, PROC_CN_MCAST_IGNORE);
        close(socket_);
    }
    if (rootFd_ >= 0) close(rootFd_);
}

// In a pid namespace other than the first (a container) the connector
// opens but the kernel sends it nothing: taken instead of the walk, it would
// leave only the snapshots to count. So a child that exits at once must be
// heard first, under its pid as this namespace knows it (the events carry
// the first namespace's pids). The events read meanwhile are dropped: the
// watch has not begun.
bool hearsExits(int socket, std::string& why) {
    pid_t child = fork();
    if (child < 0) {
        int error = errno;
        why = std::string("its check cannot fork: ") + std::strerror(error);
        errno = error;
        return false;
    }
    if (child == 0) _exit(0);
    while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {}
    const double deadline = monotonicSeconds() + SelfCheckSeconds;
    alignas(nlmsghdr) unsigned char buf[8192];
    for (double now = monotonicSeconds(); now < deadline; now = monotonicSeconds()) {
        ssize_t got = recv(socket, buf, sizeof buf, MSG_DONTWAIT);
        if (got > 0) {
            for (const ProcEvent& event : parseProcEvents(buf, static_cast<std::size_t>(got)))
                if (event.kind == ProcEvent::Exit && event.tgid == child) return true;
            continue;
        }
        if (got < 0 && (errno == EINTR || errno == ENOBUFS)) continue;
        pollfd wait{socket, POLLIN, 0};
        poll(&wait, 1, static_cast<int>(std::ceil((deadline - now) * 1000)));
    }
    why = "it told nothing of its check's child (a pid namespace other than the host's)";
    errno = 0;
    return false;
}


bool ProcEventSource::open() {
    if (socket_ >= 0) return true;
    why_.clear();
    usual_ = false;
    auto fail = [this](std::string what) {
        why_ = std::move(what) + ": " + std::strerror(errno);
        return false;
    };
    rootFd_ = openProcRoot(root_);
    if (rootFd_ < 0) return fail("cannot open " + root_);
    socket_ = socket(PF_NETLINK, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, NETLINK_CONNECTOR);
    bool heard = socket_ >= 0 || fail("no connector socket");
    if (heard) {
        sockaddr_nl address{};
        address.nl_family = AF_NETLINK;
        address.nl_groups = CN_IDX_PROC;
        // Room for the events that wait while the looker is over its budget.
        int room = 1 << 20;
        setsockopt(socket_, SOL_SOCKET, SO_RCVBUF, &room, sizeof room);
        attachEventFilter(socket_);  // without it every event is read and most skipped
        heard = (bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 ||
                 fail("cannot join its group")) &&
                (sendOp(socket_, PROC_CN_MCAST_LISTEN) || fail("cannot subscribe"));
        usual_ = !heard && (errno == EPERM || errno == EACCES);  // without the privilege
        if (heard && !hearsExits(socket_, why_)) {
            usual_ = errno == 0;  // deaf: a container
            heard = false;
        }
        if (heard) return true;
        close(socket_);
        socket_ = -1;
    }
    close(rootFd_);
    rootFd_ = -1;
    return false;
}

void ProcEventSource::read(double now, std::vector<Sighting>& out, std::vector<ExitRecord>* newExits) {
    if (socket_ < 0) return;
    constexpr unsigned Batch = EventsPerRead;
    constexpr std::size_t Room = EventMessageRoom;
    alignas(nlmsghdr) static thread_local unsigned char buf[Batch][Room];
    mmsghdr messages[Batch];
    iovec pieces[Batch];
    for (;;) {
        for (unsigned i = 0; i < Batch; ++i) {
            pieces[i] = iovec{buf[i], Room};
            messages[i] = mmsghdr{};
            messages[i].msg_hdr.msg_iov = &pieces[i];
            messages[i].msg_hdr.msg_iovlen = 1;
        }
        int got = recvmmsg(socket_, messages, Batch, MSG_DONTWAIT, nullptr);
        if (got < 0) {
            if (errno == EINTR) continue;
            if (errno == ENOBUFS) {  // the kernel dropped some: go on with what follows
                ++lost_;
                continue;
            }
            return;
        }
        if (got == 0) return;
        for (int m = 0; m < got; ++m) {
            for (const ProcEvent& event : parseProcEvents(buf[m], messages[m].msg_len)) {
                if (event.pid != event.tgid) continue;  // threads: their process is what counts
                if (event.kind == ProcEvent::Exec) onExec(event.tgid, now, out);
                else if (event.kind == ProcEvent::Exit) onExit(event, now, newExits);
            }
        }
        if (got < static_cast<int>(Batch)) return;
    }
}

void ProcEventSource::onExec(std::int32_t tgid, double now, std::vector<Sighting>& out) {
    ProcEntry entry;
    bool thread = false;
    if (readTask(rootFd_, tgid, entry, thread) != TaskRead::Named) return;
    std::string cgroup;
    if (isSupervisedCandidate(entry, thread)) cgroup = readCgroupText(rootFd_, tgid);
    // An interpreter's run is named by its script, a cut name by its whole
    // one: read while it runs.
    std::string cmdline;
    if (!thread && namedByCommandLine(entry.command)) cmdline = readCmdlineText(rootFd_, tgid);
    if (commands_.size() >= MaxCommandsKept) commands_.clear();
    commands_[tgid] = entry.command;
    out.push_back(Sighting{std::move(entry), thread, now, std::move(cgroup), true, std::move(cmdline)});
}

void ProcEventSource::onExit(const ProcEvent& event, double now, std::vector<ExitRecord>* newExits) {
    const std::int32_t tgid = event.tgid;
    std::string command;
    auto it = commands_.find(tgid);
    if (it != commands_.end()) {
        command = std::move(it->second);
        commands_.erase(it);
    } else {
        // Started before the subscription: it is still there until reaped.
        ProcEntry entry;
        bool thread = false;
        if (readTask(rootFd_, tgid, entry, thread) != TaskRead::Named) return;
        command = std::move(entry.command);
    }
    // The event's own time: the read may come a budget's wait later.
    double exitedAt = event.timestampNs ? static_cast<double>(event.timestampNs) * 1e-9 : now;
    LastExit exit{event.waitStatus, tgid, now, std::min(exitedAt, now)};
    exits_.record(command, exit);
    if (newExits) newExits->push_back(ExitRecord{std::move(command), exit});
}
