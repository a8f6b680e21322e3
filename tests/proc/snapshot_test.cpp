#include "proc/snapshot.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/select.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <vector>
#include <sstream>
#include <string>

#include "tests/support/fixture_tree.h"
#include "run/restart_facts.h"

namespace {

using namespace std::string_literals;

// One read of the whole table by a fresh reader, as the watch's first tick makes it.
bool readTable(Snapshot& out, const std::string& root = "/proc", std::string* error = nullptr) {
    SnapshotReader reader;
    return reader.read(out, root, error);
}

// The table as a plain open/read/close of each stat file reads it: the
// reference the keeping reader is held to.
Snapshot plainRead(const std::string& root) {
    Snapshot table;
    for (const auto& entry : std::filesystem::directory_iterator(root)) {
        std::int32_t pid;
        if (!parsePidName(entry.path().filename().string(), &pid)) continue;
        std::ifstream in(entry.path() / "stat", std::ios::binary);
        std::string text(MaxStatBytes, '\0');
        in.read(text.data(), static_cast<std::streamsize>(text.size()));
        text.resize(static_cast<std::size_t>(in.gcount()));
        if (std::optional<StatFields> fields = parseStatLine(text)) table.push_back(entryOf(*fields, pid));
    }
    return table;
}

// Nineteen fields after the state, so the start time is the 20th token.
const std::string Fields19 = "S 1 2 3 0 -1 4194560 10 0 0 0 3 1 0 0 20 0 1 0";

struct StatCase {
    const char* what;
    std::string text;
    bool parses;
    std::string command;
    std::uint64_t startTime;
};

class ParseStatLine : public testing::TestWithParam<StatCase> {};

TEST_P(ParseStatLine, TakesCommandAndStartTime) {
    const StatCase& c = GetParam();
    std::optional<StatFields> fields = parseStatLine(c.text);
    ASSERT_EQ(fields.has_value(), c.parses) << c.what;
    if (!c.parses) return;
    EXPECT_EQ(std::string(fields->command), c.command) << c.what;
    EXPECT_EQ(fields->startTime, c.startTime) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ParseStatLine,
    testing::Values(
        StatCase{"kernel line", "8573 (cat) R 8571 8571 4435 0 -1 4194304 97 0 0 0 0 0 0 0 20 0 1 0 "
                                "61519 3133440 379 18446744073709551615 94760739864576\n",
                 true, "cat", 61519},
        StatCase{"exactly 20 tokens, newline kept on the last", "1 (a) " + Fields19 + " 777\n", true,
                 "a", 777},
        StatCase{"19 tokens", "1 (a) " + Fields19 + "\n", false, "", 0},
        StatCase{"19 tokens and trailing spaces", "1 (a) " + Fields19 + "    ", false, "", 0},
        StatCase{"parentheses and spaces inside", "5 (a) b (c) d) " + Fields19 + " 42 9 9", true,
                 "a) b (c) d", 42},
        StatCase{"a ')' token after the name counts from the last ')'",
                 "5 (x) " + Fields19 + " 11 ) 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 22", true,
                 "x) " + Fields19 + " 11 ", 22},
        StatCase{"no ')'", "5 (abc " + Fields19 + " 42", false, "", 0},
        StatCase{"only ')' before '('", "5 )abc( " + Fields19 + " 42", false, "", 0},
        StatCase{"no '('", "5 abc) " + Fields19 + " 42", false, "", 0},
        StatCase{"empty text", "", false, "", 0},
        StatCase{"empty name", "5 () " + Fields19 + " 42", true, "", 42},
        StatCase{"runs of spaces are one separator", "5 (a)     S  1 2 3 0 -1 4194560 10 0 0 0 3 1 0 0 "
                                                     "20 0   1 0    99   1",
                 true, "a", 99},
        StatCase{"tabs are not separators", "5 (a) S\t1\t2 3 0 -1 4194560 10 0 0 0 3 1 0 0 20 0 1 0 99",
                 false, "", 0},
        StatCase{"digits then letters", "5 (a) " + Fields19 + " 123abc 1", true, "a", 123},
        StatCase{"no leading digits", "5 (a) " + Fields19 + " x123 1", true, "a", 0},
        StatCase{"sign is not a digit", "5 (a) " + Fields19 + " -5 1", true, "a", 0},
        StatCase{"largest value", "5 (a) " + Fields19 + " 18446744073709551615", true, "a",
                 18446744073709551615ull},
        StatCase{"too large saturates", "5 (a) " + Fields19 + " 99999999999999999999999", true, "a",
                 18446744073709551615ull},
        StatCase{"newline inside the name", "5 (bad\nname) " + Fields19 + " 42\n", true, "bad\nname", 42},
        StatCase{"format directives are data", "5 (%s%n%x) " + Fields19 + " 42\n", true, "%s%n%x", 42},
        StatCase{"non-UTF-8 bytes", "5 (\xff\xfe\x80) " + Fields19 + " 42\n", true, "\xff\xfe\x80", 42},
        StatCase{"NUL inside the name", "5 (a\0b) "s + Fields19 + " 42\n", true, "a\0b"s, 42},
        StatCase{"long kworker name", "5 (kworker/u16:3-events_unbound) " + Fields19 + " 42\n", true,
                 "kworker/u16:3-events_unbound", 42}));

// Parent, session, flags and exit signal, from captured lines: a process, a
// thread of it (exit signal -1), a kernel thread, and a line that ends early.
TEST(ParseStatLine, TakesParentSessionFlagsAndExitSignal) {
    struct Case {
        const char* what;
        std::string text;
        std::int32_t ppid, session;
        std::uint32_t flags;
        std::int32_t exitSignal;
    } cases[] = {
        {"process", "8573 (cat) R 8571 8571 4435 0 -1 4194304 97 0 0 0 0 0 0 0 20 0 1 0 61519 3133440 "
                    "379 18446744073709551615 1 1 0 0 0 0 0 0 0 0 0 0 17 3 0 0 0 0 0\n",
         8571, 4435, 4194304, 17},
        {"thread", "8580 (worker) S 1 8573 8573 0 -1 4194368 0 0 0 0 0 0 0 0 20 0 4 0 61600 0 0 "
                   "18446744073709551615 1 1 0 0 0 0 0 0 0 0 0 0 -1 5 0 0 0 0 0\n",
         1, 8573, 4194368, -1},
        {"kernel thread", "2 (kthreadd) S 0 0 0 0 -1 2129984 0 0 0 0 0 0 0 0 20 0 1 0 5 0 0 "
                          "18446744073709551615 0 0 0 0 0 0 0 2147483647 0 0 0 0 17 1 0 0 0 0 0\n",
         0, 0, 2129984, 17},
        {"ends after the start time", "1 (a) " + Fields19 + " 777\n", 1, 3, 4194560, 0},
        {"too large for a pid", "1 (a) S 99999999999 -2 3 0 -1 7 10 0 0 0 3 1 0 0 20 0 1 0 5\n", 0, 3,
         7, 0},
    };
    for (const Case& c : cases) {
        std::optional<StatFields> fields = parseStatLine(c.text);
        ASSERT_TRUE(fields.has_value()) << c.what;
        EXPECT_EQ(fields->ppid, c.ppid) << c.what;
        EXPECT_EQ(fields->session, c.session) << c.what;
        EXPECT_EQ(fields->flags, c.flags) << c.what;
        EXPECT_EQ(fields->exitSignal, c.exitSignal) << c.what;
    }
    EXPECT_TRUE(parseStatLine(cases[2].text)->flags & TaskKernelThread);
}

// Group, terminal foreground group and state for the rule; a zombie's wait
// status (field 52) only for a zombie, whose walk goes that far.
TEST(ParseStatLine, GroupStateAndAZombiesWaitStatus) {
    const std::string tail52 = " 0 0 0 0 0 0 0 0 17 3 0 0 0 0 0 0 0 0 0 0 0 0 256\n";
    const std::string head = " 8571 8600 4435 34816 8600 4194304 97 0 0 0 0 0 0 0 20 0 1 0 61519 3133440 379 "
                             "18446744073709551615 1 1 0 0";
    // The fields view into the text: it must outlive them.
    const std::string zombieText = "8600 (svc) Z" + head + tail52, runningText = "8600 (svc) R" + head + tail52,
                      shortText = "8600 (svc) Z" + head + " 0 0 0 0 0 0 0 0 17\n";
    std::optional<StatFields> zombie = parseStatLine(zombieText);
    ASSERT_TRUE(zombie.has_value());
    EXPECT_EQ(zombie->state, 'Z');
    EXPECT_EQ(zombie->pgid, 8600);
    EXPECT_EQ(zombie->foregroundGroup, 8600);
    EXPECT_EQ(zombie->exitSignal, 17);
    EXPECT_EQ(zombie->waitStatus, 256);
    std::optional<StatFields> running = parseStatLine(runningText);
    ASSERT_TRUE(running.has_value());
    EXPECT_EQ(running->state, 'R');
    EXPECT_EQ(running->waitStatus, 0) << "not a zombie: not read";
    std::optional<StatFields> shortZombie = parseStatLine(shortText);
    ASSERT_TRUE(shortZombie.has_value());
    EXPECT_EQ(shortZombie->waitStatus, 0) << "an older kernel's shorter line";
    ProcEntry entry = entryOf(*zombie, 8600);
    EXPECT_EQ(entry.pgid, 8600);
    EXPECT_EQ(entry.state, 'Z');
    EXPECT_EQ(entry.waitStatus, 256);
    EXPECT_EQ(entry.command, "svc");
}

// The parser takes a zombie's status only where the kernel showed it (beside
// a wait channel that is not 0, unless the status is), as whole numbers.
TEST(ParseStatLine, AZombiesWaitStatusOnlyWhereTheKernelShowedIt) {
    auto line = [](char state, std::string_view wchan, std::string_view status) {
        std::string text = std::string("77 (crashy) ").append(1, state);
        for (int token = 2; token <= 50; ++token)
            text.append(" ").append(token == 33 ? wchan : token == 50 ? status : token == 20 ? "1234" : "0");
        return text + "\n";
    };
    struct Case {
        const char* what;
        std::string text;
        bool shown;
        std::int32_t status;
    } cases[] = {
        {"exit 3, permitted", line('Z', "1", "768"), true, 768},
        {"exit 3, wait channel 0: a status is never made up", line('Z', "0", "768"), true, 768},
        {"exit 0, permitted", line('Z', "1", "0"), true, 0},
        {"0 beside wait channel 0: hidden", line('Z', "0", "0"), false, 0},
        {"not a zombie", line('S', "1", "768"), false, 0},
        {"status not a number", line('Z', "1", "7x"), false, 0},
        {"wait channel not a number", line('Z', "x", "768"), false, 0},
        {"beyond a wait status", line('Z', "1", "65536"), false, 0},
    };
    for (const Case& c : cases) {
        std::optional<StatFields> fields = parseStatLine(c.text);
        ASSERT_TRUE(fields.has_value()) << c.what;
        EXPECT_EQ(fields->waitStatusShown, c.shown) << c.what;
        EXPECT_EQ(fields->waitStatus, c.status) << c.what;
        EXPECT_EQ(entryOf(*fields, 77).waitStatus, c.status) << c.what;
    }
}

TEST(ParsePidName, DigitsOnlyAndFitsAPid) {
    struct Case {
        const char* name;
        bool accepted;
        std::int32_t pid;
    } cases[] = {{"1", true, 1},          {"0042", true, 42},        {"0", true, 0},
                 {"2147483647", true, 2147483647},                  {"2147483648", false, 0},
                 {"99999999999999999999", false, 0},                {"", false, 0},
                 {"self", false, 0},      {"12ab", false, 0},        {"-1", false, 0},
                 {" 1", false, 0},        {"1.5", false, 0}};
    for (const Case& c : cases) {
        std::int32_t pid = -7;
        EXPECT_EQ(parsePidName(c.name, &pid), c.accepted) << c.name;
        if (c.accepted) {
            EXPECT_EQ(pid, c.pid) << c.name;
        }
    }
}

std::string numberedName(std::int32_t pid) {
    std::string name = std::to_string(pid);
    name.insert(name.begin(), 'p');
    return name;
}

// The accepted entries in the order the directory lists them.
std::vector<std::string> listingOrder(const std::string& root) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(root))
        names.push_back(entry.path().filename().string());
    return names;
}

TEST(ReadSnapshot, FixtureTreeKeepsOnlyWellFormedProcesses) {
    FixtureTree tree;
    tree.writeStat("self", statLine(1, "self", 1));
    tree.writeStat("12ab", statLine(12, "letters", 1));
    tree.writeStat("0042", statLine(9999, "zeros", 4200)); // the pid comes from the name
    tree.writeStat("100", "100 (a) b (c) d) " + Fields19 + " 1000 5 6\n");
    tree.writeStat("101", "101 (open " + Fields19 + " 1010\n");
    tree.writeStat("102", "102 )shut( " + Fields19 + " 1020\n");
    tree.writeStat("103", "103 (short) " + Fields19 + "\n");
    tree.writeStat("104", "");
    std::filesystem::create_directories(tree.root() + "/105"); // gone before its stat was read
    tree.addProcess(106, "bad\nname", 1060);
    tree.addProcess(107, "%s%n%p", 1070);
    tree.addProcess(108, "\xff\xc3(", 1080);
    tree.addProcess(109, "", 1090);
    tree.addProcess(110, "kworker/u16:3-events_unbound", 1100);

    std::map<std::int32_t, std::pair<std::string, std::uint64_t>> expected = {
        {42, {"zeros", 4200}},     {100, {"a) b (c) d", 1000}},
        {106, {"bad\nname", 1060}}, {107, {"%s%n%p", 1070}},
        {108, {"\xff\xc3(", 1080}}, {109, {"", 1090}},
        {110, {"kworker/u16:3-events_unbound", 1100}}};

    Snapshot snapshot{{"stale", 1, 1}};
    ASSERT_TRUE(readTable(snapshot, tree.root()));
    std::vector<std::int32_t> order;
    for (const ProcEntry& entry : snapshot) {
        ASSERT_TRUE(expected.count(entry.pid)) << entry.pid;
        EXPECT_EQ(entry.command, expected[entry.pid].first) << entry.pid;
        EXPECT_EQ(entry.startTime, expected[entry.pid].second) << entry.pid;
        order.push_back(entry.pid);
    }
    EXPECT_EQ(snapshot.size(), expected.size());

    std::vector<std::int32_t> listed;
    for (const std::string& name : listingOrder(tree.root())) {
        std::int32_t pid;
        if (parsePidName(name, &pid) && expected.count(pid)) listed.push_back(pid);
    }
    EXPECT_EQ(order, listed) << "entries must keep the listing order";
}

TEST(ReadSnapshot, TextIsTheFirst1023BytesOfTheFile) {
    FixtureTree tree;
    // A valid text in the first 1023 bytes, then more bytes with a ')' and a
    // different start time that must not be seen.
    std::string head = "7 (x) " + Fields19 + " 70 ";
    std::string padded = head + std::string(MaxStatBytes - head.size(), 'p');
    tree.writeStat("7", padded + ") " + Fields19 + " 99\n");
    // The closing ')' only beyond byte 1023: dropped.
    tree.writeStat("8", "8 (" + std::string(1100, 'n') + ") " + Fields19 + " 80\n");

    Snapshot snapshot;
    ASSERT_TRUE(readTable(snapshot, tree.root()));
    ASSERT_EQ(snapshot.size(), 1u);
    EXPECT_EQ(snapshot[0].pid, 7);
    EXPECT_EQ(snapshot[0].command, "x");
    EXPECT_EQ(snapshot[0].startTime, 70u);
}

// Past the 8192 a table once held: every process, in listing order, so
// nothing past a cut is missed and nothing moving across one looks new.
TEST(ReadSnapshot, TakesEveryProcessInListingOrder) {
    FixtureTree tree;
    const int processes = 8192 + 40;
    for (int pid = 1; pid <= processes; ++pid) tree.addProcess(pid, numberedName(pid), pid * 3);
    for (int i = 0; i < 30; ++i) tree.writeStat(std::to_string(900000 + i), "broken\n");

    Snapshot snapshot;
    ASSERT_TRUE(readTable(snapshot, tree.root()));
    ASSERT_EQ(snapshot.size(), static_cast<std::size_t>(processes));

    std::vector<std::int32_t> accepted;
    for (const std::string& name : listingOrder(tree.root())) {
        std::int32_t pid;
        if (parsePidName(name, &pid) && pid < 900000) accepted.push_back(pid);
    }
    ASSERT_EQ(accepted.size(), snapshot.size());
    for (std::size_t i = 0; i < snapshot.size(); ++i) {
        ASSERT_EQ(snapshot[i].pid, accepted[i]) << i;
        ASSERT_EQ(snapshot[i].command, numberedName(snapshot[i].pid));
        ASSERT_EQ(snapshot[i].startTime, static_cast<std::uint64_t>(snapshot[i].pid) * 3);
    }
}

TEST(ReadSnapshot, UnopenableRootLeavesSnapshotUntouched) {
    FixtureTree tree;
    std::ofstream(tree.root() + "/plain-file") << "not a directory";
    for (const std::string& root : {tree.root() + "/missing", tree.root() + "/plain-file"}) {
        Snapshot snapshot{{"kept", 5, 50}, {"also", 6, 60}};
        EXPECT_FALSE(readTable(snapshot, root)) << root;
        ASSERT_EQ(snapshot.size(), 2u);
        EXPECT_EQ(snapshot[0].command, "kept");
        EXPECT_EQ(snapshot[1].startTime, 60u);
    }
}

TEST(ReadSnapshot, EmptyTreeGivesEmptySnapshot) {
    FixtureTree tree;
    Snapshot snapshot{{"old", 1, 1}};
    EXPECT_TRUE(readTable(snapshot, tree.root()));
    EXPECT_TRUE(snapshot.empty());
}

TEST(ReadSnapshot, RealProcessTableHoldsThisProcess) {
    Snapshot snapshot;
    ASSERT_TRUE(readTable(snapshot));
    std::string comm;
    std::getline(std::ifstream("/proc/self/comm"), comm);
    std::string stat;
    std::getline(std::ifstream("/proc/self/stat"), stat);
    std::istringstream fields(stat.substr(stat.rfind(')') + 1));
    std::string token;
    for (int i = 0; i < 20; ++i) fields >> token;

    bool found = false;
    for (const ProcEntry& entry : snapshot) {
        if (entry.pid != getpid()) continue;
        found = true;
        EXPECT_EQ(entry.command, comm);
        EXPECT_EQ(entry.startTime, std::stoull(token));
    }
    EXPECT_TRUE(found);
}

/* Reading with kept descriptors */

std::string entriesText(const Snapshot& snapshot) {
    std::string text;
    for (const ProcEntry& e : snapshot)
        text += std::to_string(e.pid) + " " + e.command + " " + std::to_string(e.startTime) + " " +
                std::to_string(e.ppid) + "\n";
    return text;
}

// The descriptors of this process that are open on files under root.
std::vector<int> descriptorsUnder(const std::string& root) {
    std::vector<int> fds;
    for (const auto& link : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code ignored;
        std::string target = std::filesystem::read_symlink(link.path(), ignored).string();
        if (target.rfind(root + "/", 0) == 0) fds.push_back(std::stoi(link.path().filename()));
    }
    return fds;
}

// Whatever it keeps, the reader sees what a fresh open/read/close sees, over
// a table that grows, shrinks, breaks and has a pid taken by a new process;
// a budget of none, of a few and of all.
TEST(SnapshotReader, SeesWhatOpenReadCloseSeesWhateverItKeeps) {
    for (long budget : {0L, 3L, -1L}) {
        SCOPED_TRACE("budget " + std::to_string(budget));
        FixtureTree tree;
        SnapshotReader reader(budget);
        // Two reads of each state: a file is kept from its second read on.
        auto check = [&](std::size_t kept) {
            Snapshot plain = plainRead(tree.root()), kept_;
            std::string error;
            for (int read = 0; read < 2; ++read) {
                ASSERT_TRUE(reader.read(kept_, tree.root(), &error)) << error;
                EXPECT_EQ(entriesText(kept_), entriesText(plain)) << "read " << read;
            }
            // A bounded reader keeps at most its budget, whichever files come first.
            if (budget < 0)
                EXPECT_EQ(reader.keptFiles(), kept);
            else
                EXPECT_LE(reader.keptFiles(), std::min<std::size_t>(kept, budget));
        };
        for (int pid = 10; pid < 16; ++pid) tree.addProcess(pid, std::string("p").append(std::to_string(pid)), pid);
        check(6);
        check(6);  // read through the kept files
        tree.addProcess(12, "reused", 900);  // the same pid, a new start time
        tree.remove("13");
        tree.writeStat("14", "broken\n");
        tree.addProcess(20, "new", 20);
        check(5);
        tree.clear();
        check(0);
    }
}

TEST(SnapshotReader, KeepsItsFilesAboveWhatSelectWatches) {
    FixtureTree tree;
    for (int pid = 1; pid <= 5; ++pid) tree.addProcess(pid, "k", pid);
    SnapshotReader reader;
    Snapshot snapshot;
    ASSERT_TRUE(reader.read(snapshot, tree.root()));
    EXPECT_EQ(reader.keptFiles(), 0u) << "kept from the second read on";
    ASSERT_TRUE(reader.read(snapshot, tree.root()));
    if (reader.keptFiles() == 0) GTEST_SKIP() << "the descriptor limit leaves no room above FD_SETSIZE";
    ASSERT_EQ(reader.keptFiles(), 5u);
    std::vector<int> fds = descriptorsUnder(tree.root());
    ASSERT_EQ(fds.size(), 5u);
    for (int fd : fds) EXPECT_GE(fd, FD_SETSIZE);
    reader.closeKept();
    EXPECT_TRUE(descriptorsUnder(tree.root()).empty());
}

// On the real table a kept file of a process that has gone fails its read:
// the process is gone from the next snapshot and its file closed.
TEST(SnapshotReader, ProcessThatWentIsDroppedFromTheRealTable) {
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        pause();
        _exit(0);
    }
    SnapshotReader reader;
    Snapshot snapshot;
    ASSERT_TRUE(reader.read(snapshot, "/proc"));
    ASSERT_TRUE(reader.read(snapshot, "/proc"));
    auto holds = [&snapshot](pid_t pid) {
        for (const ProcEntry& e : snapshot)
            if (e.pid == pid) return true;
        return false;
    };
    EXPECT_TRUE(holds(child));
    const std::string childDir = "/proc/" + std::to_string(child);
    const bool kept = reader.keptFiles() > 0;
    if (kept) {
        EXPECT_EQ(descriptorsUnder(childDir).size(), 1u);
    }
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    ASSERT_TRUE(reader.read(snapshot, "/proc"));
    EXPECT_FALSE(holds(child));
    EXPECT_TRUE(holds(getpid()));
    EXPECT_TRUE(descriptorsUnder(childDir).empty()) << "the gone process's file stays open";
}

// Runs body in a child process (the descriptor limit is the whole process's)
// and gives its exit status; 99 when it did not exit.
int inChild(const std::function<int()>& body) {
    std::fflush(nullptr);
    pid_t child = fork();
    if (child == 0) _exit(body());
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 99;
}

// Leaves this process exactly one free descriptor: the limit fixed just
// above the open ones, soft and hard, and every other number taken.
bool leaveOneDescriptor() {
    int highest = 0;
    for (const auto& link : std::filesystem::directory_iterator("/proc/self/fd"))
        highest = std::max(highest, std::stoi(link.path().filename()));
    rlimit limit{static_cast<rlim_t>(highest + 8), static_cast<rlim_t>(highest + 8)};
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0) return false;
    int last = -1;
    for (int fd; (fd = open("/dev/null", O_RDONLY)) >= 0;) last = fd;
    return errno == EMFILE && last >= 0 && close(last) == 0;
}

// Out of descriptors the table is unreadable, never empty: false with the
// reason, and the last snapshot left as it was; both readers.
TEST(SnapshotReader, OutOfDescriptorsIsAnErrorNotAnEmptyTable) {
    FixtureTree tree;
    for (int pid = 1; pid <= 4; ++pid) tree.addProcess(pid, "d", pid);
    for (bool keeping : {false, true}) {
        SCOPED_TRACE(keeping ? "kept" : "plain");
        int status = inChild([&]() {
            if (!leaveOneDescriptor()) return 2;  // the directory alone fits
            Snapshot snapshot{{"last", 7, 70}};
            std::string error;
            SnapshotReader reader(keeping ? -1 : 0);
            bool read = reader.read(snapshot, tree.root(), &error);
            if (read) return 3;
            if (error != "cannot read the process table " + tree.root() + ": Too many open files")
                return 4;
            return snapshot.size() == 1 && snapshot[0].command == "last" ? 0 : 5;
        });
        EXPECT_EQ(status, 0);
    }
}

// A soft limit below the hard one is raised, so a low soft limit costs
// nothing: the reader reads every process and keeps what fits.
TEST(SnapshotReader, RaisesTheSoftDescriptorLimitWithinTheHardOne) {
    FixtureTree tree;
    for (int pid = 1; pid <= 40; ++pid) tree.addProcess(pid, "r", pid);
    int status = inChild([&]() {
        rlimit limit{};
        getrlimit(RLIMIT_NOFILE, &limit);
        if (limit.rlim_max < FD_SETSIZE + 200) return 0;  // no room to keep here: nothing to show
        limit.rlim_cur = 16;
        if (setrlimit(RLIMIT_NOFILE, &limit) != 0) return 2;
        SnapshotReader reader;
        Snapshot snapshot;
        if (!reader.read(snapshot, tree.root()) || !reader.read(snapshot, tree.root())) return 3;
        if (snapshot.size() != 40) return 4;
        getrlimit(RLIMIT_NOFILE, &limit);
        if (limit.rlim_cur != limit.rlim_max) return 5;
        return reader.keptFiles() == 40 ? 0 : 6;
    });
    EXPECT_EQ(status, 0);
}

} // namespace
