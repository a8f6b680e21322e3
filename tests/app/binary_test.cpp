// The built program's start-up answers that need no X server: help, version,
// option errors (the app options' among them, all before anything starts),
// the theme list, and the messages of a first run that goes wrong.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/app_options.h"
#include "app/options.h"
#include "proc/proc_metrics.h"
#include "tests/support/temp_dir.h"

// Runs the program named by FLAPSCAN_BINARY as a child process and compares its exit status,
// standard output and standard error with expected text. A test hands arguments and extra
// variables to runFlapscan, which builds a filtered environment, forks, reads both pipes until
// they close or the time is up, then reaps the child. The resulting ProgramRun is checked by
// expectRun when all the output is known, or field by field when only its beginning is. Runs share
// no state but the filesystem and the inherited environment.
extern char** environ;

namespace {

// The usage text as the program builds it; its bytes are checked once, in
// options_test, against the text it must be.
const std::string Usage = buildUsage("flapscan", AppOptionsText, ProcMetricNames);

struct ProgramRun {
    // True once the fork has worked, false when the variable is unset or a pipe or the fork
    // failed. A binary that cannot be executed still counts as started and shows up as exit status
    // 127.
    bool started = false;
    bool timedOut = false;
    int exitStatus = -1;  // -1: did not exit normally
    std::string out;
    std::string err;
};

// The inherited environment without DISPLAY and the toolkit's variables, plus extra.
std::vector<std::string> childEnvironment(const std::vector<std::string>& extra) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        // The lengths include the '=' and the '_': only DISPLAY itself is dropped, while a
        // variable such as DISPLAY_X stays, and everything beginning with PANELKIT_ goes. Without
        // this the developer's own display or theme would change the results.
        if (std::strncmp(*e, "DISPLAY=", 8) == 0 || std::strncmp(*e, "PANELKIT_", 9) == 0) continue;
        env.emplace_back(*e);
    }
    // Added after the filter, so a DISPLAY given by a test is kept and is the only one the child
    // sees.
    env.insert(env.end(), extra.begin(), extra.end());
    return env;
}

// Does one read per call, so neither stream can hold up the other. At end of file or on an error
// it closes the descriptor and sets the caller's variable to -1, which is how the loop in
// runFlapscan learns that this stream is finished.
void drain(int& fd, std::string& into) {
    char buffer[4096];
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n > 0) {
        into.append(buffer, static_cast<size_t>(n));
    } else if (n == 0 || errno != EINTR) {
        close(fd);
        fd = -1;
    }
}

// Runs the program with args and env, collecting both streams; killed after 20 s.
ProgramRun runFlapscan(const std::vector<std::string>& args, const std::vector<std::string>& extraEnv) {
    ProgramRun run;
    const char* binary = std::getenv("FLAPSCAN_BINARY");
    if (!binary) return run;

    // The strings must outlive the pointers taken from them below, and both stores must be
    // complete before the first data() call: a vector that grows moves its strings, and a short
    // string keeps its characters inside the object.
    std::vector<std::string> argStore{binary};
    argStore.insert(argStore.end(), args.begin(), args.end());
    std::vector<std::string> envStore = childEnvironment(extraEnv);
    std::vector<char*> argv, envp;
    for (std::string& s : argStore) argv.push_back(s.data());
    for (std::string& s : envStore) envp.push_back(s.data());
    // execve finds the end of each array by its null pointer.
    argv.push_back(nullptr);
    envp.push_back(nullptr);

    int outPipe[2], errPipe[2];
    // Close-on-exec removes the child's original pipe ends at execve. The copies dup2 makes on 1
    // and 2 do not inherit the flag, so the program keeps just those two.
    if (pipe2(outPipe, O_CLOEXEC) != 0) return run;
    if (pipe2(errPipe, O_CLOEXEC) != 0) return run;
    pid_t pid = fork();
    if (pid == 0) {
        // Standard input reads as empty, so the program cannot wait for a terminal or take input
        // meant for the test runner.
        int null = open("/dev/null", O_RDONLY);
        dup2(null, 0);
        dup2(outPipe[1], 1);
        dup2(errPipe[1], 2);
        execve(binary, argv.data(), envp.data());
        // Reached only when execve failed. _exit skips the exit hooks and the stdio buffers copied
        // from the test process, which would otherwise be flushed twice.
        _exit(127);
    }
    // The parent must give up its write ends: while it held one, the read end would never report
    // end of file and the loop would run to its deadline.
    close(outPipe[1]);
    close(errPipe[1]);
    if (pid < 0) {
        close(outPipe[0]);
        close(errPipe[0]);
        return run;
    }
    run.started = true;

    // Both streams are read in the same loop: a child that filled one pipe while the parent waited
    // on the other would block for good.
    int fds[2] = {outPipe[0], errPipe[0]};
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (fds[0] >= 0 || fds[1] >= 0) {
        // Measured afresh in each round against a fixed deadline, so steady output cannot extend
        // the run. The cast drops fractions: with 0.4 ms left the count is 0 and the child is
        // killed.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            run.timedOut = true;
            kill(pid, SIGKILL);
            break;
        }
        // poll skips an entry whose descriptor is -1 and leaves its revents at 0, so a finished
        // stream needs no special case.
        pollfd polls[2] = {{fds[0], POLLIN, 0}, {fds[1], POLLIN, 0}};
        // After an interruption revents still holds the zeros set above, so nothing is drained and
        // the loop computes the time left again.
        if (poll(polls, 2, static_cast<int>(left.count())) < 0 && errno != EINTR) break;
        // Tests for any event, not just POLLIN: a closed pipe with no data left reports POLLHUP
        // alone, and the read that follows returns 0 and ends the stream.
        if (fds[0] >= 0 && polls[0].revents) drain(fds[0], run.out);
        if (fds[1] >= 0 && polls[1].revents) drain(fds[1], run.err);
    }
    // Something is still open here only after a timeout or a failed poll.
    for (int fd : fds) {
        if (fd >= 0) close(fd);
    }
    int status = 0;
    // Reaps the child, a killed one too, so no zombie is left behind.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A child ended by a signal, as after the timeout, has no exit status and keeps the -1.
    if (WIFEXITED(status)) run.exitStatus = WEXITSTATUS(status);
    return run;
}

void expectRun(const ProgramRun& run, int exitStatus, const std::string& out, const std::string& err) {
    // A failed ASSERT leaves this function only, not the test that called it; the calling tests do
    // nothing afterwards that relies on the run.
    ASSERT_TRUE(run.started) << "FLAPSCAN_BINARY not set or not runnable";
    EXPECT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitStatus, exitStatus);
    EXPECT_EQ(run.out, out);
    EXPECT_EQ(run.err, err);
}

TEST(Binary, HelpWithoutDisplay) {
    expectRun(runFlapscan({"--help"}, {}), 0, Usage, "");
}

TEST(Binary, Version) {
    expectRun(runFlapscan({"--version"}, {}), 0, "flapscan 1.0.0\n", "");
}

// The messages of a first run that goes wrong, or that asks for more: each
// says what happened and what to do, in one line unless the user made a
// usage mistake, and ends with the exit status it always had.
TEST(Binary, MessagesSayWhatToDo) {
    testsupport::TempDir dir;
    const std::string file = dir.path() + "/plain";
    // An empty regular file. Using it as a directory in a screenshot path gives "Not a directory"
    // without depending on permissions.
    std::fclose(std::fopen(file.c_str(), "w"));
    // Shared by the cases whose paths are acceptable: reaching the display error proves that the
    // earlier path checks let the run through.
    const std::string noDisplay =
        "flapscan: cannot open display ':9999' (from DISPLAY); --no-window watches without a display\n";
    const std::string missing = "/nonexistent/flapscan-dir/x.prom";
    // Only the heading of the theme list; the cases using it compare the beginning of standard
    // error, so the names below it are left open.
    const std::string themes = "\nAvailable themes (--theme <name> or PANELKIT_THEME=<name>):\n";
    struct Case {
        const char* label;
        std::vector<std::string> args;
        std::vector<std::string> env;
        int status;
        // An empty string matches any output, so those cases say nothing about standard output.
        std::string outStart;             // standard output begins with this
        std::string err;                  // standard error is this, or (errWhole false) begins with it
        // With true and an empty err, standard error has to be empty, as for the console start
        // line.
        bool errWhole = true;
        std::vector<std::string> errHas = {};  // and has these lines
        std::string madeFile = "";             // a file the run wrote
    } cases[] = {
        {"display named, and the way out", {}, {"DISPLAY=:9999"}, 1, "", noDisplay},
        {"no DISPLAY at all", {}, {}, 1, "",
         "flapscan: cannot open display (DISPLAY is not set); --no-window watches without a display\n"},
        {"control bytes of DISPLAY are not sent to the terminal", {}, {"DISPLAY=:9\x1b[2J"}, 1, "",
         "flapscan: cannot open display ':9?[2J' (from DISPLAY); --no-window watches without a display\n"},
        // The metrics path on disk: the machine's state, not a usage mistake.
        {"metrics file a directory", {"--no-window", "--metrics-file", "/tmp"}, {}, 2, "",
         "error: --metrics-file /tmp is a directory\n"},
        {"metrics file a device", {"--no-window", "--metrics-file", "/dev/null"}, {}, 2, "",
         "error: --metrics-file /dev/null is not a regular file\n"},
        {"metrics file in a missing directory", {"--metrics-file", missing}, {"DISPLAY=:9999"}, 2, "",
         "error: cannot write --metrics-file " + missing +
             " (directory /nonexistent/flapscan-dir): No such file or directory\n"},
        // The screenshot's path, before the display is even tried; 1 as a failed capture.
        {"screenshot a directory", {"--screenshot", "/tmp"}, {"DISPLAY=:9999"}, 1, "",
         "error: --screenshot /tmp is a directory\n"},
        {"screenshot below a plain file", {"--screenshot", file + "/x.png"}, {"DISPLAY=:9999"}, 1, "",
         "error: cannot write --screenshot " + file + "/x.png (directory " + file +
             "): Not a directory\n"},
        {"screenshot directories that can be made are no problem",
         {"--screenshot", dir.path() + "/new/sub/x.png"}, {"DISPLAY=:9999"}, 1, "", noDisplay},
        {"a device is written directly", {"--screenshot", "/dev/null"}, {"DISPLAY=:9999"}, 1, "",
         noDisplay},
        // A theme name: where it came from, and what it may have meant.
        {"misspelt theme from the environment", {}, {"DISPLAY=:9999", "PANELKIT_THEME=nrod"}, 2, "",
         "error: unknown theme 'nrod' (from PANELKIT_THEME); did you mean nord?" + themes, false},
        {"part of a theme name", {"--theme", "solarized"}, {"DISPLAY=:9999"}, 2, "",
         "error: unknown theme 'solarized' (from --theme); did you mean solarized-dark or "
         "solarized-light?" + themes, false},
        {"nothing near", {"--theme=xyzzy"}, {"DISPLAY=:9999"}, 2, "",
         "error: unknown theme 'xyzzy' (from --theme)" + themes, false},
        // The console watch says how it ends; --verbose what was ignored and what the looker does.
        {"console start line", {"--no-window", "nginx", "--duration", "0.5"}, {}, 0,
         "flapscan: watching (live, 1.00s apart; stops after 0.5s (--duration) or on SIGINT "
         "(Ctrl-C), SIGTERM or SIGHUP)\nsnapshot 0: ", ""},
        {"verbose names the ignored words and the looker",
         {"--verbose", "nginx", "--no-window", "--duration", "0.5", "--logic", "x\x07"}, {}, 0,
         "flapscan: watching (live, 1.00s apart; stops after 0.5s", "", false,
         {"flapscan: ignored arguments (not options): 'nginx' '--logic' 'x?'",
          "flapscan: looker: on"}},
        {"verbose and the metrics file share the snapshot hook",
         {"--verbose", "--no-window", "--duration", "0.5", "--metrics-file", dir.path() + "/m.prom"}, {},
         0, "flapscan: watching", "flapscan: looker: on", false, {}, dir.path() + "/m.prom"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        ProgramRun run = runFlapscan(c.args, c.env);
        // In the test body itself, so a program that cannot be started ends the whole table at its
        // first case.
        ASSERT_TRUE(run.started) << "FLAPSCAN_BINARY not set or not runnable";
        EXPECT_FALSE(run.timedOut);
        EXPECT_EQ(run.exitStatus, c.status);
        // substr shortens to what is there, so output shorter than outStart fails the comparison
        // instead of throwing.
        EXPECT_EQ(run.out.substr(0, c.outStart.size()), c.outStart) << run.out;
        if (c.errWhole) {
            EXPECT_EQ(run.err, c.err);
        } else {
            EXPECT_EQ(run.err.substr(0, c.err.size()), c.err) << run.err;
        }
        if (!c.madeFile.empty()) {
            // Checks that the file exists, not what is in it.
            EXPECT_EQ(access(c.madeFile.c_str(), F_OK), 0) << c.madeFile;
        }
        for (const std::string& line : c.errHas) {
            // The newline put in front lets the first line match like the others. Only the start
            // of a line is fixed: "flapscan: looker: on" also matches a line that goes on after
            // it.
            EXPECT_NE(("\n" + run.err).find("\n" + line), std::string::npos) << line << " in:\n" << run.err;
        }
    }
}

TEST(Binary, OptionErrorExitsTwoBeforeTheDisplay) {
    // --help comes after the bad size, so status 2 shows that the error wins over the help's
    // status 0. A run that got as far as display :9999 would end with 1.
    expectRun(runFlapscan({"--geometry", "10x10", "--help"}, {"DISPLAY=:9999"}), 2, "",
              "error: invalid --geometry '10x10' (want WxH, 640x480..7680x4320)\n" + Usage);
}

// Each refused before the display or the watch: nothing on stdout, status 2,
// the message and the usage on stderr.
TEST(Binary, AppOptionErrorsExitTwoBeforeAnythingStarts) {
    // A word beginning with dashes is not taken as a value, so "--duration --quiet" lacks its
    // seconds, while "--duration=-3" does pass -3 on and fails as a number. The message is stored
    // without the "error: " and the usage text, which the loop adds.
    struct Case {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{"--no-window", "--duration", "0"}, "invalid --duration '0' (must be a number > 0)"},
        {{"--no-window", "--duration=-3"}, "invalid --duration '-3' (must be a number > 0)"},
        {{"--no-window", "--duration", "5s"}, "invalid --duration '5s' (must be a number > 0)"},
        {{"--no-window", "--duration=nan"}, "invalid --duration 'nan' (must be a number > 0)"},
        {{"--no-window", "--duration"}, "--duration needs seconds"},
        {{"--no-window", "--duration", "--quiet"}, "--duration needs seconds"},
        {{"--duration", "5"}, "--duration needs --no-window"},
        {{"--no-window", "--metrics-file"}, "--metrics-file needs a path"},
        {{"--no-window", "--metrics-file="}, "--metrics-file needs a path"},
        {{"--metrics-file", "--no-window"}, "--metrics-file needs a path"},
        {{"--no-window", "--screenshot", "x.png"}, "--screenshot needs a window (not with --no-window)"},
        {{"--no-window=yes"}, "unknown option --no-window=yes"},
        {{"--no-window", "--events"}, "--events needs a path"},
        {{"--no-window", "--events="}, "--events needs a path"},
        {{"--events", "--no-window"}, "--events needs a path"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        expectRun(runFlapscan(c.args, {"DISPLAY=:9999"}), 2, "", "error: " + c.message + "\n" + Usage);
    }
}

// An events file that cannot be opened ends the start like a CSV log that
// cannot: status 2, before any snapshot.
TEST(Binary, EventsFileThatCannotBeOpenedExitsTwo) {
    // /tmp is a directory, so opening it for writing fails for root as well, which a test based on
    // permissions would not.
    ProgramRun run = runFlapscan({"--no-window", "--events", "/tmp"}, {"DISPLAY=:9999"});
    ASSERT_TRUE(run.started);
    EXPECT_EQ(run.exitStatus, 2);
    EXPECT_EQ(run.out.find("snapshot"), std::string::npos) << run.out;
    // The whole of standard error: no usage text follows, unlike after an option error.
    EXPECT_EQ(run.err, "error: cannot open events file /tmp: Is a directory\n");
}

TEST(Binary, BareThemeListsThemes) {
    ProgramRun run = runFlapscan({"--theme"}, {"DISPLAY=:9999"});
    ASSERT_TRUE(run.started);
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(run.err, "");
    // The heading and twelve further lines; a listing that grows or shrinks needs a new number
    // here.
    EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 13);
    // Searching backwards from position 0 can match only at the very start, which makes this a
    // prefix test.
    EXPECT_EQ(run.out.rfind("Available themes (--theme <name> or PANELKIT_THEME=<name>):\n", 0), 0u);
}

}  // namespace
