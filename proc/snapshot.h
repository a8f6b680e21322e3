// Process snapshots: the processes visible in the process table at one
// instant (command name, pid, start time), and the reader that fills one.
// The stat-text parser is pure so it can be tested on captured text.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

/* Records */

// One process as seen in one snapshot. Two entries are the same process
// instance when pid and startTime are both equal.
struct ProcEntry {
    std::string command;        // bytes between the first '(' and the last ')', as they are
    std::int32_t pid = 0;       // from the directory name, not from the stat text
    std::uint64_t startTime = 0; // clock ticks since boot (stat field 22)
    std::int32_t ppid = 0;      // parent pid (stat field 4)
    std::int32_t session = 0;   // session id (stat field 6); == pid for a session leader
    std::uint32_t flags = 0;    // kernel task flags (stat field 9)
    std::int32_t pgid = 0;      // process group (stat field 5); == pid for a group leader
    std::int32_t foregroundGroup = 0; // the terminal's foreground group (stat field 8); <= 0 without one
    char state = 0;             // stat field 3 ('Z': a zombie not yet reaped)
    std::int32_t waitStatus = 0; // a zombie's wait status as StatFields has it; 0 when not shown
};

// Task flags (stat field 9) the restart rules look at.
constexpr std::uint32_t TaskForkNoExec = 0x00000040;  // forked, not yet exec'd: still the parent's name
constexpr std::uint32_t TaskKernelThread = 0x00200000;

// The pid of init, to which orphans and daemons are handed.
constexpr std::int32_t InitPid = 1;

// Entries in directory-listing order, never sorted; every process (the pid
// limit bounds their number).
using Snapshot = std::vector<ProcEntry>;

// Bytes of a stat file taken as the text to parse (one read).
constexpr std::size_t MaxStatBytes = 1023;

// What the parser takes from one stat text; command views into that text.
struct StatFields {
    std::string_view command;
    std::uint64_t startTime = 0;
    std::int32_t ppid = 0;
    std::int32_t session = 0;
    std::uint32_t flags = 0;
    std::int32_t exitSignal = 0; // stat field 38: -1 for a thread; 0 when the text stops before it
    std::int32_t pgid = 0;
    std::int32_t foregroundGroup = 0;
    char state = 0;
    // A zombie's wait status (stat field 52), where the kernel showed it:
    // it prints 0 there to a reader it does not permit to trace the
    // process, and then 0 as the wait channel (field 35) too, where a
    // permitted reader of a zombie sees 1; so a status of 0 is taken only
    // beside a wait channel that is not 0. Both must be whole numbers and
    // the status one wait(2) can give (at most 0xffff). Not shown: false and 0.
    bool waitStatusShown = false;
    std::int32_t waitStatus = 0;
};

/* Parsing */

// Parses the text of one stat file: the command is what lies strictly between
// the first '(' and the last ')'; the start time is the 20th token after that
// ')' (tokens split at runs of ' '), as its leading decimal digits (0 when it
// has none, saturating when they do not fit). Parent, session and flags are
// tokens 2, 4 and 7 and the exit signal token 36, read the same way (a
// leading '-' allowed for the signed ones, 0 when they do not fit); the
// process group and the terminal's foreground group are tokens 3 and 6, the
// state the first byte of token 1, and for a zombie ('Z') the wait status
// token 50. Returns
// nullopt when there is no '(' before a ')' or fewer than 20 tokens follow it.
std::optional<StatFields> parseStatLine(std::string_view text);

// True when name is a process directory: non-empty, digits only, and a value
// that fits a pid; then *pid holds it (leading zeros allowed: "0042" is 42).
bool parsePidName(std::string_view name, std::int32_t* pid);

// The last pid allocated: the 5th field of loadavg text ("0.02 0.40 0.29
// 1/235 9807"); nullopt when there is none or it is not a pid.
std::optional<std::int32_t> parseLastPid(std::string_view loadavg);
// The ProcEntry of fields for the process pid.
ProcEntry entryOf(const StatFields& fields, std::int32_t pid);

/* Reading */

// A stat text as one read takes it; the fields parsed from it view into it.
using StatBuffer = std::array<char, MaxStatBytes>;
// Reads rootFd/pid/stat (or root/<pid>/stat) into text and parses it;
// nullopt when it cannot be read or does not parse.
std::optional<StatFields> readStat(int rootFd, std::int32_t pid, StatBuffer& text);
std::optional<StatFields> readStatAt(const std::string& root, std::int32_t pid, StatBuffer& text);

/* Zombies */

// The wait status of the run (pid, startTicks) while it is a zombie under
// rootFd whose status the kernel shows this reader; nullopt otherwise, or
// when the pid holds another process by now. One bounded read.
std::optional<std::uint32_t> readZombieStatus(int rootFd, std::int32_t pid, std::uint64_t startTicks);

// The process table reader. read replaces out with every process under root,
// in listing order; entries that vanish or do not parse are skipped
// silently. It returns false, leaving out untouched and the reason in *error
// when given, when the table cannot be read: root cannot be opened as a
// directory, or a stat file cannot be opened for want of descriptors or
// memory (a table read without them would look like a machine without
// processes). True otherwise.
// Each stat file is kept open between reads and read again with pread, so
// only new pids are opened (the opening is most of a read's cost); a file is
// kept from its process's second read on. A kept
// file of a process that has gone fails its read, even when its pid has been
// taken again, and is closed; an entry whose start time changed is taken as
// a new process. Kept descriptors sit at or above FD_SETSIZE, so descriptors
// that select() watches stay free below, and at most maxKept are held:
// beyond them, and when the descriptor limit leaves no room, the reader
// opens, reads and closes each file.
class SnapshotReader {
public:
    // maxKept < 0: as many as the descriptor limit allows. Whatever maxKept,
    // the first read raises the soft descriptor limit within the hard one.
    explicit SnapshotReader(long maxKept = -1);
    ~SnapshotReader();
    SnapshotReader(const SnapshotReader&) = delete;
    SnapshotReader& operator=(const SnapshotReader&) = delete;

    // A new root closes what was kept under the old one.
    bool read(Snapshot& out, const std::string& root, std::string* error = nullptr);
    std::size_t keptFiles() const;
    void closeKept();

    struct Kept {
        int fd = -1;
        std::uint64_t startTime = 0;
        std::uint32_t round = 0;  // the read that last saw the pid listed
    };

private:
    void settleBudget();
    bool keepNow(std::int32_t pid, std::uint64_t startTime);
    std::unordered_map<std::int32_t, Kept> kept_;
    // Start times of the pids read without keeping, at the last read and this one.
    std::unordered_map<std::int32_t, std::uint64_t> seenOnce_, seenNow_;
    std::string root_;
    Snapshot next_;  // filled by a read, then swapped with its out
    long maxKept_;
    long budget_ = 0;  // descriptors that may be kept
    bool budgetSettled_ = false;
    std::uint32_t round_ = 0;
};
