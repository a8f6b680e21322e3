// The real flapscan binary under Xvfb with --logging and --screenshot: the
// rows the worker writes, the screenshot, stop signals, closing the window
// (also at random moments around the capture), and the failure statuses.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <cctype>
#include <sstream>
#include <thread>

#include "tests/support/process.h"
#include "tests/support/xtest.h"
#include "tests/telemetry/png_decode.h"
#include "tests/telemetry/csv_shape.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testsupport::ChildProcess;

namespace {

using testsupport::TempDir;

const std::string Header = "timestamp,app,event,process_count,procs_running";
const std::string Title = "flapscan - util_crateui";

std::vector<std::string> fileLines(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

struct CsvCounts {
    bool header = false;
    int samples = 0;
    int shutdowns = 0;
    bool endsWithShutdown = false;
    bool wellFormed = true;
};

bool isNumber(const std::string& s, bool signedValue) {
    size_t start = signedValue && !s.empty() && s[0] == '-' ? 1 : 0;
    if (s.size() == start) return false;
    for (size_t i = start; i < s.size(); ++i)
        if (!std::isdigit(static_cast<unsigned char>(s[i]))) return false;
    return true;
}

// "sample" rows carry process_count and procs_running; "shutdown" nothing.
enum RowKind { NotARow, SampleRow, ShutdownRow };
RowKind rowKind(const std::string& line) {
    size_t comma = line.find(',');
    if (comma == std::string::npos || !isStamp(line.substr(0, comma))) return NotARow;
    std::string rest = line.substr(comma);
    if (rest == ",flapscan,shutdown,,") return ShutdownRow;
    const std::string prefix = ",flapscan,sample,";
    if (rest.compare(0, prefix.size(), prefix) != 0) return NotARow;
    std::string values = rest.substr(prefix.size());
    size_t split = values.find(',');
    if (split == std::string::npos) return NotARow;
    return isNumber(values.substr(0, split), false) && isNumber(values.substr(split + 1), true)
               ? SampleRow
               : NotARow;
}

CsvCounts countRows(const std::string& path) {
    CsvCounts c;
    auto lines = fileLines(path);
    c.header = !lines.empty() && lines[0] == Header;
    for (size_t i = 1; i < lines.size(); ++i) {
        switch (rowKind(lines[i])) {
        case SampleRow: ++c.samples; break;
        case ShutdownRow: ++c.shutdowns; break;
        default: c.wellFormed = false;
        }
    }
    c.endsWithShutdown = lines.size() > 1 && rowKind(lines.back()) == ShutdownRow;
    return c;
}

bool waitForLines(const std::string& path, size_t n, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (fileLines(path).size() < n) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

std::unique_ptr<ChildProcess> start(std::vector<std::string> args) {
    args.insert(args.begin(), testsupport::flapscanBinary());
    return std::make_unique<ChildProcess>(args);
}

// A sanitizer build reports on stderr; the worker's _exit skips its exit status.
bool sanitizerSpoke(const ChildProcess& run) {
    return run.err().find("Sanitizer") != std::string::npos;
}

int ignoreXErrors(Display*, XErrorEvent*) { return 0; }  // the window may be gone already

// The test talks to the server the program uses. Windows are told apart by
// their size, so runs in parallel (and other tests) do not mix them up.
class Server {
public:
    Server() {
        display = XOpenDisplay(nullptr);
        XSetErrorHandler(ignoreXErrors);
    }
    ~Server() {
        if (display) XCloseDisplay(display);
    }
    Window find(int width, int height, std::chrono::milliseconds timeout) {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        do {
            if (Window w = search(width, height)) return w;
            std::this_thread::sleep_for(20ms);
        } while (std::chrono::steady_clock::now() < deadline);
        return 0;
    }
    Display* display = nullptr;

private:
    Window search(int width, int height) {
        Window root = DefaultRootWindow(display), parent, *children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(display, root, &root, &parent, &children, &count)) return 0;
        Window found = 0;
        for (unsigned i = 0; i < count && !found; ++i) {
            char* name = nullptr;
            XWindowAttributes a;
            if (XFetchName(display, children[i], &name) && name) {
                if (Title == name && XGetWindowAttributes(display, children[i], &a) &&
                    a.width == width && a.height == height)
                    found = children[i];
                XFree(name);
            }
        }
        if (children) XFree(children);
        return found;
    }
};

class BinaryTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!server.display) GTEST_SKIP() << "no X display";
    }
    Server server;
    TempDir dir;
};

}  // namespace

TEST_F(BinaryTest, LoggingEveryHalfSecondThenTheScreenshot) {
    std::string csv = dir / "log.csv", png = dir / "shots/win.png";
    auto run = start({"--logging", csv, "--interval", "0.5", "--screenshot", png, "--geometry",
                      "641x481"});
    ASSERT_EQ(run->wait(20s), 0) << run->err();
    EXPECT_NE(run->err().find("screenshot written to " + png + "\n"), std::string::npos) << run->err();
    EXPECT_FALSE(sanitizerSpoke(*run)) << run->err();
    // What main had buffered for a pipe is not lost by the end.
    EXPECT_NE(run->out().find("snapshot 0: "), std::string::npos) << run->out();
    CsvCounts rows = countRows(csv);
    EXPECT_TRUE(rows.header && rows.wellFormed);
    EXPECT_EQ(rows.samples, 4);  // at 0, 0.5, 1.0 and 1.5 s
    EXPECT_EQ(rows.shutdowns, 1);
    EXPECT_TRUE(rows.endsWithShutdown);
    auto image = decodePngFile(png);
    ASSERT_TRUE(image);
    EXPECT_TRUE(image->rgb8);
    EXPECT_EQ(image->width, 641u);
    EXPECT_EQ(image->height, 481u);
}

// The written screenshot ends the run as closing the window does: the
// summary and the stop line are printed, and the other outputs are closed
// with nothing left beside them (the metrics file's spare copy is removed).
TEST_F(BinaryTest, TheScreenshotEndsTheRunLikeAClose) {
    std::string png = dir / "end.png", prom = dir / "end.prom", events = dir / "end.jsonl";
    auto run = start({"--screenshot", png, "--metrics-file", prom, "--events", events, "--geometry",
                      "647x491"});
    ASSERT_EQ(run->wait(20s), 0) << run->err();
    EXPECT_NE(run->out().find("\nflapscan: stopped after "), std::string::npos) << run->out();
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(dir.path())) left.push_back(entry.path().filename());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"end.jsonl", "end.png", "end.prom"}));
    EXPECT_TRUE(decodePngFile(png));
}

TEST_F(BinaryTest, QuietScreenshotAtTheDefaultSize) {
    std::string png = dir / "quiet.png";
    auto run = start({"--screenshot", png, "--quiet"});
    ASSERT_EQ(run->wait(20s), 0) << run->err();
    EXPECT_EQ(run->err().find("screenshot written"), std::string::npos) << run->err();
    auto image = decodePngFile(png);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width, 960u);
    EXPECT_EQ(image->height, 680u);
}

// SIGHUP (the terminal closing) stops like the other two.
TEST_F(BinaryTest, StopSignalsWakeTheWorkerAtOnce) {
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(strsignal(sig));
        std::string csv = dir / ("stop" + std::to_string(sig) + ".csv");
        // With a minute between samples only the wake pipe ends the wait soon.
        auto run = start({"--logging", csv, "--interval", "60"});
        ASSERT_TRUE(waitForLines(csv, 2, 10s)) << run->err();
        run->signal(sig);
        ASSERT_EQ(run->wait(10s), 0) << run->err();
        EXPECT_FALSE(sanitizerSpoke(*run)) << run->err();
        CsvCounts rows = countRows(csv);
        EXPECT_TRUE(rows.header && rows.wellFormed);
        EXPECT_EQ(rows.samples, 1);
        EXPECT_EQ(rows.shutdowns, 1);
        EXPECT_TRUE(rows.endsWithShutdown);
    }
}

// Standard output is a pipe here: it gets the rows, and is never read for a
// header (which would wait forever).
TEST_F(BinaryTest, LoggingToStandardOutput) {
    auto run = start({"--logging", "/dev/stdout", "--interval", "60"});
    ASSERT_TRUE(run->waitForStdout(",flapscan,sample,", 10s)) << run->err();
    run->signal(SIGINT);
    ASSERT_EQ(run->wait(10s), 0) << run->err();
    EXPECT_EQ(run->out().rfind(Header + "\n", 0), 0u) << run->out();
    EXPECT_NE(run->out().find(",flapscan,shutdown,,\n"), std::string::npos) << run->out();
}

// Standard output into a pipe that closed ("| head -1"): the next console
// line must not end the program; a stop signal still gets the shutdown row.
TEST_F(BinaryTest, AClosedPipeOnStandardOutputIsNotFatal) {
    std::string csv = dir / "piped.csv";
    ChildProcess run({"bash", "-c", "\"$@\" | head -1; echo \"status ${PIPESTATUS[0]}\"", "bash",
                      testsupport::flapscanBinary(), "--logging", csv, "--interval", "0.25"});
    ASSERT_TRUE(run.waitForStdout("flapscan: watching", 10s)) << run.err();
    ASSERT_TRUE(waitForLines(csv, 10, 10s));  // snapshot lines went into the closed pipe meanwhile
    std::ifstream stat("/proc/" + std::to_string(run.pid()) + "/task/" + std::to_string(run.pid()) + "/children");
    pid_t flapscan = 0;
    stat >> flapscan;
    ASSERT_GT(flapscan, 0);
    kill(flapscan, SIGTERM);
    ASSERT_EQ(run.wait(10s), 0) << run.err();
    EXPECT_NE(run.out().find("status 0\n"), std::string::npos) << run.out();
    CsvCounts rows = countRows(csv);
    EXPECT_TRUE(rows.header && rows.wellFormed);
    EXPECT_EQ(rows.shutdowns, 1);
    EXPECT_TRUE(rows.endsWithShutdown);
}

// --metrics-file with the window: written after every snapshot as well.
TEST_F(BinaryTest, MetricsFileWithTheWindow) {
    std::string prom = dir / "window.prom";
    auto run = start({"--metrics-file", prom, "--geometry", "641x481"});
    ASSERT_NE(server.find(641, 481, 10s), 0u) << run->err();
    ASSERT_TRUE(run->waitForStdout("snapshot 2:", 10s)) << run->err();
    std::this_thread::sleep_for(200ms);
    std::ifstream in(prom);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_NE(text.str().find("\nflapscan_snapshots_total "), std::string::npos) << text.str();
    EXPECT_NE(text.str().find("\nflapscan_last_snapshot_timestamp_seconds "), std::string::npos);
    run->signal(SIGKILL);
    run->wait(5s);
}

TEST_F(BinaryTest, ClosingTheWindowWritesOneShutdownRow) {
    std::string csv = dir / "closed.csv";
    auto run = start({"--logging", csv, "--interval", "0.3", "--geometry", "643x483"});
    Window w = server.find(643, 483, 10s);
    ASSERT_NE(w, 0u) << run->err();
    ASSERT_TRUE(waitForLines(csv, 4, 10s));
    testsupport::sendCloseRequest(server.display, w);
    ASSERT_EQ(run->wait(10s), 0) << run->err();
    CsvCounts rows = countRows(csv);
    EXPECT_TRUE(rows.header && rows.wellFormed);
    EXPECT_GE(rows.samples, 3);
    EXPECT_EQ(rows.shutdowns, 1);
    EXPECT_TRUE(rows.endsWithShutdown);
}

TEST_F(BinaryTest, DifferentHeaderIsRefusedWithStatus2) {
    std::string csv = dir / "other.csv";
    std::ofstream(csv) << "timestamp,app,event\n";
    auto run = start({"--logging", csv});
    ASSERT_EQ(run->wait(10s), 2);
    EXPECT_EQ(run->err(), "error: logging file " + csv +
                              " exists with different header 'timestamp,app,event', expected '" +
                              Header + "'; refusing to append/truncate\n");
    EXPECT_EQ(fileLines(csv), std::vector<std::string>{"timestamp,app,event"});
}

// The refused first line is the file's bytes: its control characters (C0 and
// C1, in UTF-8 or as stray bytes) never reach the terminal.
TEST_F(BinaryTest, DifferentHeaderIsEchoedWithoutControlCharacters) {
    std::string csv = dir / "hostile.csv";
    std::ofstream(csv) << "time\x1b]0;pwned\x07,\xc2\x9b" "2J,\x9b,\xc3\xa9\n";
    auto run = start({"--logging", csv});
    ASSERT_EQ(run->wait(10s), 2);
    EXPECT_EQ(run->err(), "error: logging file " + csv +
                              " exists with different header 'time?]0;pwned?,?2J,?,\xc3\xa9', expected '" +
                              Header + "'; refusing to append/truncate\n");
}

TEST_F(BinaryTest, FailedScreenshotsEndWithStatus1) {
    for (std::string png : {std::string("/proc/flapscan-nope/x.png"), std::string("/dev/full")}) {
        SCOPED_TRACE(png);
        std::string csv = dir / "fail.csv";
        fs::remove(csv);
        auto run = start({"--logging", csv, "--screenshot", png});
        ASSERT_EQ(run->wait(20s), 1) << run->err();
        EXPECT_EQ(run->err(), "error: cannot write screenshot " + png + "\n");
        CsvCounts rows = countRows(csv);
        EXPECT_EQ(rows.samples, 1);
        EXPECT_EQ(rows.shutdowns, 1);
        EXPECT_TRUE(rows.endsWithShutdown);
    }
}

// The window is closed before, during and after the capture. Every run ends
// with status 0 (closed, or the screenshot written first), one "shutdown" row,
// and a whole PNG when one was written. One run at a time: the program's
// windows all open at the same place, and an uncovered window repaints black.
TEST_F(BinaryTest, ClosingAtRandomMomentsAroundTheCapture) {
    constexpr int Runs = 50;
    std::mt19937 random(20240501);
    int written = 0;
    for (int run = 0; run < Runs; ++run) {
        std::string csv = dir / ("r" + std::to_string(run) + ".csv");
        std::string png = dir / ("r" + std::to_string(run) + ".png");
        // Half spread over the whole run, half around the capture at 2 s.
        auto delay = std::chrono::milliseconds(run % 2 ? random() % 2600 : 1800 + random() % 700);
        SCOPED_TRACE("run " + std::to_string(run) + " closed after " +
                     std::to_string(delay.count()) + " ms");
        auto process = start({"--logging", csv, "--interval", "0.25", "--screenshot", png,
                              "--geometry", "653x487"});
        Window w = server.find(653, 487, 10s);
        ASSERT_NE(w, 0u) << process->err();
        std::this_thread::sleep_for(delay);
        testsupport::sendCloseRequest(server.display, w);
        ASSERT_EQ(process->wait(20s), 0) << process->err();
        EXPECT_FALSE(sanitizerSpoke(*process)) << process->err();
        CsvCounts rows = countRows(csv);
        EXPECT_TRUE(rows.header && rows.wellFormed);
        EXPECT_EQ(rows.shutdowns, 1);
        EXPECT_TRUE(rows.endsWithShutdown);
        bool reported = process->err().find("screenshot written to") != std::string::npos;
        EXPECT_EQ(reported, fs::exists(png));
        if (reported) {
            ++written;
            auto image = decodePngFile(png);
            ASSERT_TRUE(image);
            EXPECT_EQ(image->width, 653u);
        }
    }
    // Both endings must have happened for the test to mean anything.
    EXPECT_GT(written, 0);
    EXPECT_LT(written, Runs);
    std::printf("%d of %d runs wrote the screenshot before the close\n", written, Runs);
}
