// The console writer: --quiet leaves out only the snapshot lines (never a
// summary row that happens to read "snapshot"), and an output that takes
// nothing never holds the caller: lines wait in a bounded queue, whole, or
// are dropped and counted, and the descriptor shared with others stays as
// it was.
#include "app/console.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "tests/support/fixture_tree.h"
#include "run/watch_run.h"

namespace {

// A pipe whose read end the test holds.
struct Pipe {
    int read = -1, write = -1;
    Pipe() {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) std::abort();
        read = fds[0];
        write = fds[1];
    }
    ~Pipe() {
        if (read >= 0) close(read);
        if (write >= 0) close(write);
    }
    // Everything there is now, without waiting.
    std::string drain() const {
        int flags = fcntl(read, F_GETFL);
        fcntl(read, F_SETFL, flags | O_NONBLOCK);
        std::string text;
        char chunk[65536];
        for (ssize_t n; (n = ::read(read, chunk, sizeof chunk)) > 0;) text.append(chunk, std::size_t(n));
        fcntl(read, F_SETFL, flags);
        return text;
    }
    // Fills the pipe until it takes no more.
    void fill() const {
        int flags = fcntl(write, F_GETFL);
        fcntl(write, F_SETFL, flags | O_NONBLOCK);
        std::string block(4096, 'f');
        while (::write(write, block.data(), block.size()) > 0) {}
        std::string one(1, 'f');
        while (::write(write, one.data(), 1) > 0) {}
        fcntl(write, F_SETFL, flags);
    }
};

// A live watch in which a command named "snapshot" restarts once.
TEST(ConsoleQuiet, LeavesOutSnapshotLinesButNotASummaryRowNamedSnapshot) {
    for (bool quiet : {false, true}) {
        FixtureTree tree;
        tree.addProcess(100, "snapshot", 10);
        Pipe out;
        Console console(out.write);
        console.quiet = quiet;
        WatchRun run(tree.root(), console.sink());
        run.startLive();
        tree.remove("100");
        tree.addProcess(101, "snapshot", 20);
        run.tick();
        run.stop();
        std::string expected = std::string("flapscan: watching (live, 1.00s apart; Stop to finish)\n") +
                               (quiet ? "" : "snapshot 0: 1 processes\nsnapshot 1: 1 processes\n") +
                               "COMMAND                  RESTARTS\n"
                               "snapshot                 1\n"
                               "flapscan: stopped after 2 snapshots; 1 restarts detected\n";
        EXPECT_EQ(out.drain(), expected) << (quiet ? "quiet" : "not quiet");
    }
}

// Any line of another kind passes a quiet console, whatever it starts with.
TEST(ConsoleQuiet, OnlyTheSnapshotKindIsLeftOut) {
    Pipe out;
    Console console(out.write);
    console.quiet = true;
    for (ConsoleKind kind : {ConsoleKind::Start, ConsoleKind::Restart, ConsoleKind::Summary,
                             ConsoleKind::Stopped, ConsoleKind::SelfTest, ConsoleKind::Notice})
        console.print(ConsoleLine{kind, "snapshot 1: 2 processes\n"});
    console.print(ConsoleLine{ConsoleKind::Snapshot, "snapshot 1: 2 processes\n"});
    console.print("snapshot from another part\n");
    std::string all = out.drain();
    std::size_t lines = 0;
    for (char c : all) lines += c == '\n';
    EXPECT_EQ(lines, 7u) << all;
}

// A full pipe nobody reads: printing returns at once, what is queued comes
// out whole and in order when the reader drains, and what did not fit the
// queue is counted, never torn.
TEST(ConsoleStall, AFullPipeNeitherBlocksNorTearsLines) {
    Pipe out;
    out.fill();
    alarm(20);  // a blocking write ends the test instead of hanging it
    Console console(out.write);
    const std::string line = "snapshot 12345: 678 processes, a line of some length\n";
    const int printed = 4000;  // about 220 KB: more than the pipe and the queue
    for (int i = 0; i < printed; ++i) console.print(ConsoleLine{ConsoleKind::Snapshot, line});
    alarm(0);
    EXPECT_GT(console.droppedLines(), 0u);
    // The blocking flag of the descriptor others share is untouched.
    EXPECT_EQ(fcntl(out.write, F_GETFL) & O_NONBLOCK, 0);

    std::string seen;
    std::thread reader([&] {
        std::string text = out.drain();
        seen += text;
        for (int i = 0; i < 200 && seen.size() < 65536 + ConsoleQueueBytes; ++i) {
            usleep(5000);
            seen += out.drain();
        }
    });
    EXPECT_TRUE(console.finish(5.0));
    reader.join();
    seen += out.drain();
    std::size_t fill = seen.find_first_not_of('f');
    ASSERT_NE(fill, std::string::npos);
    std::string lines = seen.substr(fill);
    ASSERT_EQ(lines.size() % line.size(), 0u);
    std::size_t got = lines.size() / line.size();
    for (std::size_t i = 0; i < got; ++i) ASSERT_EQ(lines.substr(i * line.size(), line.size()), line) << i;
    EXPECT_EQ(got + console.droppedLines(), std::size_t(printed));
    EXPECT_GT(got, 0u);
}

// finish gives up after its time when nobody reads, and counts what it dropped.
TEST(ConsoleStall, FinishGivesUpOnAReaderThatNeverReads) {
    Pipe out;
    out.fill();
    Console console(out.write);
    console.print("stop line\n");
    console.print("and one more\n");
    double start = monotonicSeconds();
    EXPECT_FALSE(console.finish(0.2));
    double took = monotonicSeconds() - start;
    EXPECT_GE(took, 0.19);
    EXPECT_LT(took, 3.0);
    EXPECT_EQ(console.droppedLines(), 2u);
}

// A stream socket (a service's journal) that is full does not block either.
TEST(ConsoleStall, AFullSocketDoesNotBlock) {
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    int one = 4096;
    setsockopt(pair[0], SOL_SOCKET, SO_SNDBUF, &one, sizeof one);
    alarm(20);
    Console console(pair[0]);
    for (int i = 0; i < 20000; ++i) console.print("restart: a line for a journal nobody reads\n");
    alarm(0);
    EXPECT_GT(console.droppedLines(), 0u);
    close(pair[0]);
    close(pair[1]);
}

}  // namespace

namespace {

// The end of the program says how many lines were lost, once, on the
// error descriptor, and only when some were.
TEST(ConsoleStall, TheEndCountsWhatWasDropped) {
    for (bool stalled : {false, true}) {
        Pipe out, errors;
        if (stalled) out.fill();
        Console console(out.write);
        console.print("one\n");
        console.print("two\n");
        double start = monotonicSeconds();
        endConsole(console, errors.write);
        EXPECT_LT(monotonicSeconds() - start, ConsoleFinishSeconds + 1.0);
        EXPECT_EQ(errors.drain(), stalled ? "flapscan: 2 console lines dropped: standard output did not take them\n"
                                          : "") << stalled;
        if (!stalled) {
            EXPECT_EQ(out.drain(), "one\ntwo\n");
        }
    }
}

}  // namespace
