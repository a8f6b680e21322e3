// The real binary run the way a hostile environment runs it: a storm of
// pointer motion, a closed standard output, FIFOs nobody reads, a window
// larger than the screen. Each must end promptly with its documented result.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <thread>

#include "tests/e2e/app_session.h"
#include "tests/support/pid_namespace.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/xtest.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testsupport::ChildProcess;
using testsupport::TempDir;

namespace {

const std::string Title = "flapscan - util_crateui";
constexpr int StopX = 220, ButtonY = 562;

std::unique_ptr<ChildProcess> start(std::vector<std::string> args) {
    args.insert(args.begin(), testsupport::flapscanBinary());
    return std::make_unique<ChildProcess>(args);
}

double secondsSince(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

int ignoreXErrors(Display*, XErrorEvent*) { return 0; }  // the window may be gone already

class Hostile : public ::testing::Test {
protected:
    void SetUp() override {
        display = XOpenDisplay(nullptr);
        if (!display) GTEST_SKIP() << "no X display";
        XSetErrorHandler(ignoreXErrors);
    }
    void TearDown() override {
        if (display) XCloseDisplay(display);
    }
    Display* display = nullptr;
};

// Every motion used to be a full redraw of a rounded theme: the click behind
// a few thousand of them waited for all those redraws.
TEST(MotionStorm, AStopClickBehindThousandsOfMotionsIsHandledAtOnce) {
    e2e::AppSession app;
    ASSERT_TRUE(app.start({"--theme", "dracula"})) << app.diagnostics();
    std::vector<std::string> moves;
    for (int i = 0; i < 3000; ++i) {
        // Over the chart, where each motion moves the readout.
        for (std::string arg : {std::string("mousemove"), std::string("--window"),
                                std::to_string(app.window()), std::to_string(120 + i % 700),
                                std::to_string(100 + (i * 7) % 150)})
            moves.push_back(arg);
    }
    ASSERT_TRUE(app.xdo(moves));
    size_t from = app.mark();
    auto clicked = std::chrono::steady_clock::now();
    ASSERT_TRUE(app.click(StopX, ButtonY));
    ASSERT_TRUE(app.waitForOutput("flapscan: stopped after", from, 30s)) << app.diagnostics();
    // Without compression this took about 11 s on an idle machine.
    EXPECT_LT(secondsSince(clicked), 4.0);
    EXPECT_EQ(app.close(), 0);
}

// With standard output closed, the X connection would get descriptor 1 and
// the start line would go into the X stream.
TEST_F(Hostile, ClosedStandardOutputStillRunsToTheScreenshot) {
    TempDir dir;
    std::string shot = dir / "shot.png";
    ChildProcess run({"sh", "-c", "exec \"$0\" --screenshot \"$1\" >&-",
                      testsupport::flapscanBinary(), shot});
    EXPECT_EQ(run.wait(20s), 0) << run.err();
    EXPECT_EQ(run.err(), "screenshot written to " + shot + "\n");
    EXPECT_TRUE(fs::is_regular_file(shot));
}

TEST_F(Hostile, LoggingToAFifoWithoutAReaderFailsBeforeTheWindow) {
    TempDir dir;
    std::string fifo = dir / "log.fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    auto run = start({"--logging", fifo});
    EXPECT_EQ(run->wait(10s), 2);
    EXPECT_EQ(run->err(), "error: cannot open logging file " + fifo + ": " +
                              std::strerror(ENXIO) + "\n");
}

TEST_F(Hostile, ScreenshotToAFifoWithoutAReaderFails) {
    TempDir dir;
    std::string fifo = dir / "shot.fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    auto run = start({"--screenshot", fifo});
    EXPECT_EQ(run->wait(15s), 1);
    EXPECT_EQ(run->err(), "error: cannot write screenshot " + fifo + "\n");
}

// A reader that never reads: once the pipe is full, the window must still
// close and a stop signal must still end the program.
TEST_F(Hostile, ScreenshotIntoAStalledFifoGivesWayToCloseAndSignals) {
    TempDir dir;
    std::string fifo = dir / "shot.fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    for (bool closeWindow : {true, false}) {
        SCOPED_TRACE(closeWindow ? "window closed" : "SIGTERM");
        int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
        ASSERT_GE(reader, 0);
        auto run = start({"--screenshot", fifo});
        Window window = testsupport::findWindowByTitle(display, Title, 10s);
        ASSERT_NE(window, 0u) << run->err();
        // Full: bytes in the pipe that stop growing (the image is larger).
        int queued = 0, before = -1;
        auto deadline = std::chrono::steady_clock::now() + 15s;
        while ((queued == 0 || queued != before) && std::chrono::steady_clock::now() < deadline) {
            before = queued;
            std::this_thread::sleep_for(300ms);
            ioctl(reader, FIONREAD, &queued);
        }
        ASSERT_GT(queued, 32768) << "the pipe never filled";
        auto asked = std::chrono::steady_clock::now();
        if (closeWindow) testsupport::sendCloseRequest(display, window);
        else run->signal(SIGTERM);
        XFlush(display);
        EXPECT_EQ(run->wait(10s), 1);
        EXPECT_LT(secondsSince(asked), 5.0);
        EXPECT_EQ(run->err(), "error: cannot write screenshot " + fifo + "\n");
        close(reader);
    }
    struct stat st;
    ASSERT_EQ(lstat(fifo.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

// The server cannot read back a window that reaches past the screen, even by
// 2 pixels: the documented failure, never Xlib's abort text.
TEST_F(Hostile, WindowLargerThanTheScreenGivesTheCaptureFailure) {
    const int width = DisplayWidth(display, DefaultScreen(display));
    for (const char* mode : {"retained", "immediate"}) {
        SCOPED_TRACE(mode);
        TempDir dir;
        std::string shot = dir / "shot.png";
        // At x 20 with a 1-pixel border: 20 + 1 + (width - 19) = width + 2.
        ChildProcess run({testsupport::flapscanBinary(), "--geometry",
                          std::to_string(width - 19) + "x600", "--screenshot", shot},
                         {std::string("PANELKIT_RENDER_MODE=") + mode});
        EXPECT_EQ(run.wait(15s), 1);
        EXPECT_EQ(run.err(), "error: XGetImage failed\n");
        EXPECT_FALSE(fs::exists(shot));
    }
}

// A /proc that hides processes, or what the looks between the snapshots
// need, is said once at start, on standard output: mounted with hidepid=2
// for an unprivileged user, mounted subset=pid, loadavg unreadable, and not
// mounted at all.
TEST(ProcTable, HiddenOrMissingProcessesAreSaidOnce) {
    struct Case {
        std::string mount, runAs, notice;
    } cases[] = {
        {"mount -t proc -o hidepid=2 proc /proc",
         "setpriv --reuid=65534 --regid=65534 --clear-groups",
         "flapscan: /proc shows only this user's processes (hidepid); restarts of other users' "
         "processes are not seen\n"},
        {"true", "", ""},
        // What the looks between the snapshots need: the last pid in loadavg.
        {"mount -t proc -o subset=pid proc /proc", "",
         "flapscan: /proc is mounted subset=pid, so /proc/loadavg is missing; processes are seen only "
         "at the snapshots, so most restarts of runs shorter than a second are missed\n"},
        {"f=$(mktemp) && chmod 600 $f && mount --bind $f /proc/loadavg",
         "setpriv --reuid=65534 --regid=65534 --clear-groups",
         "flapscan: /proc/loadavg cannot be read; processes are seen only at the snapshots, so most "
         "restarts of runs shorter than a second are missed\n"},
        // Last: a sanitizer build cannot run without /proc at all.
        {"mount -t tmpfs none /proc", "", "flapscan: /proc shows no processes; no restarts can be seen\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mount);
        // A mount namespace of its own: the test's /proc is not touched.
        ChildProcess run({"unshare", "-m", "sh", "-c",
                          c.mount + " || exit 97; exec " + c.runAs + " \"$0\" --no-window --duration 1",
                          testsupport::flapscanBinary()});
        int status = run.wait(20s);
        if (status == 97 || (status == 1 && run.err().find("unshare") != std::string::npos))
            GTEST_SKIP() << "cannot mount here: " << run.err();
        if (status != 0 && run.err().find("Sanitizer") != std::string::npos)
            GTEST_SKIP() << "a sanitizer build does not run without /proc";
        ASSERT_EQ(status, 0) << run.err();
        const std::string start = "flapscan: watching (live";
        ASSERT_NE(run.out().find(start), std::string::npos) << run.out();
        EXPECT_EQ(run.out().substr(0, run.out().find(start)), c.notice);
    }
}

// Reads the value of a sample line "NAME VALUE" from a metrics file; -1 when absent.
double metricValue(const std::string& path, const std::string& name) {
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(name + " ", 0) == 0) return std::stod(line.substr(name.size() + 1));
    return -1;
}

// Standard output a pipe that is full and never read: the watch goes on
// (the metrics file keeps being rewritten) and SIGTERM ends it at once; a
// reader that drains after the signal gets the summary and the stop line,
// whole, within 2 s.
TEST(StalledOutput, APipeNeverReadHoldsUpNeitherTheWatchNorTheStop) {
    // Its own processes only: other tests' restarts would fill the queue
    // this counts on being room enough.
    testsupport::PidNamespace ns;
    ASSERT_TRUE(ns.ok()) << ns.error();
    TempDir dir;
    std::string prom = dir / "m.prom", errors = dir / "stderr";
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
    fcntl(fds[1], F_SETFL, O_NONBLOCK);
    std::string block(4096, 'f');
    while (write(fds[1], block.data(), block.size()) > 0) {}
    while (write(fds[1], "f", 1) > 0) {}
    fcntl(fds[1], F_SETFL, 0);
    pid_t child = ns.fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        dup2(fds[1], 1);
        int err = open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(err, 2);
        std::string binary = testsupport::flapscanBinary();
        execl(binary.c_str(), binary.c_str(), "--no-window", "--metrics-file", prom.c_str(), nullptr);
        _exit(127);
    }
    close(fds[1]);
    // Snapshots 0.. go on while every console line waits or is dropped.
    double snapshots = -1;
    for (int i = 0; i < 100 && snapshots < 4; ++i) {
        std::this_thread::sleep_for(100ms);
        snapshots = metricValue(prom, "flapscan_snapshots_total");
    }
    EXPECT_GE(snapshots, 4) << "the metrics file stopped with the console";
    auto signalled = std::chrono::steady_clock::now();
    kill(child, SIGTERM);
    std::string seen;
    char chunk[65536];
    for (ssize_t n; (n = read(fds[0], chunk, sizeof chunk)) > 0;) seen.append(chunk, std::size_t(n));
    int status = -1;
    // The reader saw the end of the pipe: the child is gone or going.
    for (int i = 0; i < 50 && waitpid(child, &status, WNOHANG) == 0; ++i) std::this_thread::sleep_for(100ms);
    if (waitpid(child, &status, WNOHANG) == 0) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
    }
    double took = secondsSince(signalled);
    close(fds[0]);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_LT(took, 2.0);
    std::size_t stop = seen.find("flapscan: stopped after ");
    std::size_t lines = seen.find_first_not_of('f');
    ASSERT_NE(stop, std::string::npos) << (lines == std::string::npos ? "only the fill" : seen.substr(lines));
    EXPECT_EQ(seen.back(), '\n');
    // The summary before it, whatever this machine restarted meanwhile.
    std::string tail = seen.substr(0, stop);
    EXPECT_TRUE(tail.find("\nCOMMAND                  RESTARTS STATE\n") != std::string::npos ||
                tail.find("flapscan: no restarts detected.\n") != std::string::npos)
        << tail.substr(tail.size() > 2000 ? tail.size() - 2000 : 0);
    std::ifstream err(errors);
    std::string errText((std::istreambuf_iterator<char>(err)), std::istreambuf_iterator<char>());
    // A few seconds of lines fit the queue: all of them came out, none dropped.
    EXPECT_EQ(errText, "");
}

// Standard error a pipe that is full and never read, with --verbose lines
// to write: the watch goes on past its first snapshot and SIGTERM ends it
// within a second, as with standard output stalled.
TEST(StalledOutput, AStandardErrorNeverReadHoldsUpNeitherTheWatchNorTheStop) {
    TempDir dir;
    std::string prom = dir / "m.prom";
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
    fcntl(fds[1], F_SETFL, O_NONBLOCK);
    std::string block(4096, 'f');
    while (write(fds[1], block.data(), block.size()) > 0) {}
    while (write(fds[1], "f", 1) > 0) {}
    fcntl(fds[1], F_SETFL, 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        dup2(fds[1], 2);
        int out = open("/dev/null", O_WRONLY);
        dup2(out, 1);
        std::string binary = testsupport::flapscanBinary();
        execl(binary.c_str(), binary.c_str(), "--no-window", "--verbose", "--metrics-file", prom.c_str(), nullptr);
        _exit(127);
    }
    close(fds[1]);
    double snapshots = -1;
    for (int i = 0; i < 100 && snapshots < 4; ++i) {
        std::this_thread::sleep_for(100ms);
        snapshots = metricValue(prom, "flapscan_snapshots_total");
    }
    EXPECT_GE(snapshots, 4) << "the watch stopped behind standard error";
    auto signalled = std::chrono::steady_clock::now();
    kill(child, SIGTERM);
    int status = -1;
    while (waitpid(child, &status, WNOHANG) == 0 && secondsSince(signalled) < 10)
        std::this_thread::sleep_for(10ms);
    double took = secondsSince(signalled);
    if (took >= 10) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
    }
    close(fds[0]);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_LT(took, 1.0);
}

std::string contents(const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

/* Records to standard output */

// --events /dev/stdout (or -) with standard output on a file: the records
// share the console's one file description and queue, so every record and
// every console line is whole, one restart line for each record. A second
// description had its own offset and wrote over lines of the first. In a
// pid namespace of its own, so only the test's loop restarts.
TEST(RecordsToStandardOutput, StayWholeBesideTheConsoleLines) {
    auto [can, said] = testsupport::runCommand({"unshare", "--pid", "--fork", "--mount-proc", "true"}, 20s);
    if (can != 0) GTEST_SKIP() << "no pid namespace here: " << said;
    TempDir dir;
    const std::string program = dir / "e2e-out-loop";
    fs::create_symlink(CRASH_CHILD, program);
    for (const char* name : {"/dev/stdout", "-"}) {
        SCOPED_TRACE(name);
        const std::string out = dir / "out.txt";
        const std::string script = "while :; do setsid \"$0\" exit 0.05; sleep 0.1; done & "
                                   "\"$1\" --no-window --duration 5 --events \"$2\" > \"$3\"";
        ChildProcess inside({"unshare", "--pid", "--fork", "--mount-proc", "--kill-child", "sh", "-c", script,
                             program, testsupport::flapscanBinary(), name, out});
        ASSERT_EQ(inside.wait(30s), 0) << inside.err();
        std::istringstream text(contents(out));
        int records = 0, restarts = 0;
        std::string first, last;
        for (std::string line; std::getline(text, line);) {
            if (first.empty()) first = line;
            last = line;
            if (line.rfind("{", 0) == 0) {
                ++records;
                EXPECT_EQ(line.rfind("{\"time\":\"", 0), 0u) << line;
                EXPECT_NE(line.find("\"command\":\"e2e-out-loop\""), std::string::npos) << line;
                EXPECT_EQ(line.substr(line.size() - 20), "\"core_dumped\":false}") << line;
            } else if (line.find(" restart: ") != std::string::npos) {
                ++restarts;
                EXPECT_NE(line.find(" restart: e2e-out-loop (count "), std::string::npos) << line;
            }
        }
        EXPECT_GE(records, 5);
        EXPECT_EQ(records, restarts);
        EXPECT_EQ(first.rfind("flapscan: watching (live", 0), 0u) << first;
        EXPECT_EQ(last.rfind("flapscan: stopped after ", 0), 0u) << last;
    }
}

/* Outputs where another user can write (as root) */

bool asNobody(const std::string& command) {
    std::string line = "setpriv --reuid=65534 --regid=65534 --clear-groups sh -c '" + command + "'";
    return std::system(line.c_str()) == 0;
}


// Whatever nobody plants for root's outputs (a link, a file, a FIFO held
// open, a link on the way), in /tmp-like sticky and in their own directory,
// every output is refused with the path and why, status 2, before the
// watch starts, and nothing reaches what the plants lead to.
TEST(HostileOutputs, RootRefusesWhatAnotherUserPlanted) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root, to plant files as another user";
    TempDir scratch;
    const std::string shared = scratch / "shared", theirs = scratch / "theirs", guarded = scratch / "guarded";
    chmod(scratch.path().c_str(), 0755);
    fs::create_directory(shared);
    chmod(shared.c_str(), 01777);
    fs::create_directory(theirs);
    ASSERT_EQ(chown(theirs.c_str(), 65534, 65534), 0);
    fs::create_directory(guarded);
    chmod(guarded.c_str(), 0700);
    ASSERT_TRUE(asNobody("cd " + shared + " && ln -s " + guarded + "/created x && printf forged\\\\n > forged.jsonl" +
                         " && chmod 666 forged.jsonl && mkfifo -m 666 fifo && cd " + theirs + " && ln -s " +
                         guarded + "/profile.sh ev.jsonl && ln -s " + guarded + "/log log.csv && ln -s " + guarded +
                         " sub && mkfifo shot.png"));
    int reader = open((shared + "/fifo").c_str(), O_RDONLY | O_NONBLOCK);  // as the user would hold it
    ASSERT_GE(reader, 0);
    const std::string sharedDir = " in " + shared + ", a directory another user can write";
    const std::string theirDir = " in " + theirs + ", a directory another user can write";
    struct Case {
        std::vector<std::string> args;
        std::string error;
    } cases[] = {
        {{"--no-window", "--events", shared + "/x"}, "--events " + shared + "/x: a symbolic link" + sharedDir},
        {{"--no-window", "--events", theirs + "/ev.jsonl"}, "--events " + theirs + "/ev.jsonl: a symbolic link" + theirDir},
        {{"--no-window", "--logging", theirs + "/log.csv"}, "--logging " + theirs + "/log.csv: a symbolic link" + theirDir},
        {{"--no-window", "--events", shared + "/forged.jsonl"},
         "--events " + shared + "/forged.jsonl: a file of another user" + sharedDir},
        {{"--no-window", "--events", shared + "/fifo"}, "--events " + shared + "/fifo: a FIFO" + sharedDir},
        {{"--no-window", "--metrics-file", theirs + "/sub/m.prom"},
         "--metrics-file " + theirs + "/sub/m.prom: " + theirs + "/sub is a symbolic link" + theirDir},
        {{"--screenshot", theirs + "/shot.png"}, "--screenshot " + theirs + "/shot.png: a FIFO" + theirDir},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--duration", "2"});
        if (args[0] != "--no-window") args.resize(2);
        auto run = start(args);
        EXPECT_EQ(run->wait(10s), 2);
        EXPECT_EQ(run->err(), "error: " + c.error + "\n");
        EXPECT_EQ(run->out(), "");  // the watch never started
    }
    int queued = -1;
    ioctl(reader, FIONREAD, &queued);
    EXPECT_EQ(queued, 0);
    close(reader);
    EXPECT_TRUE(fs::is_empty(guarded));
    EXPECT_EQ(contents(shared + "/forged.jsonl"), "forged\n");
}

}  // namespace
