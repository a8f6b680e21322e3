// The real binary without any X server (--no-window): the console lines
// against real flapping children, the ends (--duration, SIGINT, SIGTERM,
// SIGHUP, a closed standard output), the CSV log shared by two runs, and the
// metrics file as the monitoring tools read it: promtool, a node exporter
// started here, and a reader racing the rewrites.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/metrics_scrape.h"
#include "tests/support/pid_namespace.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"
#include "tests/telemetry/csv_shape.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testsupport::ChildProcess;
using testsupport::PidNamespace;
using testsupport::TempDir;

namespace {

// The start line up to how the watch ends, which depends on --duration.
const std::string StartLine = "flapscan: watching (live, 1.00s apart; ";
const std::string SummaryHeader = "COMMAND                  RESTARTS STATE\n";

// Commands that restart all the time: for each name a symlink to sleep, so
// that the name is the process's own (its comm, cut to 15 bytes), run again
// and again by one shell loop, each run in a session of its own as a
// service manager starts services (a shell's plain children are jobs). The
// loop runs inside ns and forms a process group that dies with the test; a
// run lives 0.3 s.
class Flappers {
public:
    Flappers(const PidNamespace& ns, const std::vector<std::string>& names) {
        std::vector<std::string> args = {"sh", "-c",
                                         "while :; do for f in \"$@\"; do setsid \"$f\" 0.3 & done; wait; done",
                                         "sh"};
        for (const std::string& name : names) {
            fs::path link = dir_.path() + "/" + name;
            fs::create_symlink("/bin/sleep", link);
            args.push_back(link.string());
        }
        pid_ = ns.fork();
        if (pid_ == 0) {
            setpgid(0, 0);
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            std::vector<char*> argv;
            for (std::string& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            execv("/bin/sh", argv.data());
            _exit(127);
        }
        setpgid(pid_, pid_);
        std::this_thread::sleep_for(100ms);  // the first round is running
    }
    ~Flappers() {
        kill(-pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }

private:
    TempDir dir_;
    pid_t pid_ = -1;
};

// A loop that restarts its command a few times and then stops restarting
// it: with stayUp its last run stays up (the service came good), without
// it nothing of the command is left while the loop itself lives on (a
// supervisor that gave up, as supervisord's FATAL or runit's "down").
class StoppingLoop {
public:
    StoppingLoop(const std::string& name, int runs, bool stayUp) {
        fs::path link = dir_.path() + "/" + name;
        fs::create_symlink("/bin/sleep", link);
        std::string script = "i=0; while [ $i -lt " + std::to_string(runs) +
                             " ]; do setsid \"$0\" 0.3 & wait; i=$((i+1)); done; " +
                             (stayUp ? "setsid \"$0\" 120 & wait" : "exec sleep 120");
        pid_ = fork();
        if (pid_ == 0) {
            setpgid(0, 0);
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            execl("/bin/sh", "sh", "-c", script.c_str(), link.c_str(), nullptr);
            _exit(127);
        }
        setpgid(pid_, pid_);
    }
    ~StoppingLoop() {
        kill(-pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }

private:
    TempDir dir_;
    pid_t pid_ = -1;
};

// A name of this test run, so that no other process has it.
std::string ownName(const std::string& stem) { return stem + std::to_string(getpid() % 100000); }

// A watch of its own: in a pid namespace of the test's (ns), what else runs
// on the machine never reaches the counts the test checks.
std::unique_ptr<ChildProcess> start(std::vector<std::string> args, std::vector<std::string> env = {"DISPLAY"},
                                    const PidNamespace* ns = nullptr) {
    args.insert(args.begin(), testsupport::flapscanBinary());
    return std::make_unique<ChildProcess>(args, env, testsupport::Placement{ns});
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The count the ranked summary gives command; -1 when it is not there.
long summaryCount(const std::string& out, const std::string& command) {
    std::size_t header = out.find(SummaryHeader);
    if (header == std::string::npos) return -1;
    std::string padded = command + std::string(command.size() < 24 ? 24 - command.size() : 0, ' ') + " ";
    for (const std::string& line : lines(out.substr(header + SummaryHeader.size())))
        if (line.size() > padded.size() && line.compare(0, padded.size(), padded) == 0)
            return std::stol(line.substr(padded.size()));
    return -1;
}

bool allDigits(const std::string& s) {
    return !s.empty() && s.find_first_not_of("0123456789") == std::string::npos;
}

// The counts of command's restart lines ("STAMP restart: NAME (count N)",
// then " from SOURCE" or nothing), in order.
std::vector<long> restartCounts(const std::string& out, const std::string& command) {
    const std::string head = " restart: " + command + " (count ";
    std::vector<long> counts;
    for (const std::string& line : lines(out)) {
        if (line.size() < 20 || !isStamp(line.substr(0, 20)) || line.compare(20, head.size(), head) != 0) continue;
        std::size_t digits = 20 + head.size(), close = line.find(')', digits);
        if (close == std::string::npos || !allDigits(line.substr(digits, close - digits))) continue;
        std::string rest = line.substr(close + 1);
        if (rest.empty() || rest.rfind(" from ", 0) == 0 || rest.rfind(" pid ", 0) == 0)
            counts.push_back(std::stol(line.substr(digits)));
    }
    return counts;
}

// What a whole watch must have printed: the start line first, snapshots
// 0..n-1 in order, one restart line per restart of command (1, 2, 3...),
// the summary with the same count, and the stop line last.
void expectWholeWatch(const std::string& out, const std::string& command, long minSnapshots) {
    ASSERT_EQ(out.rfind(StartLine, 0), 0u) << out;
    std::vector<std::string> all = lines(out);
    long snapshots = 0;
    for (const std::string& line : all)
        if (line.rfind("snapshot ", 0) == 0) {
            EXPECT_EQ(line.rfind("snapshot " + std::to_string(snapshots) + ": ", 0), 0u) << line;
            ++snapshots;
        }
    EXPECT_GE(snapshots, minSnapshots) << out;
    std::vector<long> counts = restartCounts(out, command);
    ASSERT_FALSE(counts.empty()) << out;
    for (std::size_t i = 0; i < counts.size(); ++i) EXPECT_EQ(counts[i], long(i) + 1) << out;
    EXPECT_EQ(summaryCount(out, command), counts.back()) << out;
    const std::string stop = "flapscan: stopped after " + std::to_string(snapshots) + " snapshots; ";
    const std::string tail = " restarts detected";
    ASSERT_FALSE(all.empty());
    const std::string& last = all.back();
    ASSERT_GT(last.size(), stop.size() + tail.size()) << last;
    EXPECT_EQ(last.substr(0, stop.size()), stop) << last;
    EXPECT_EQ(last.substr(last.size() - tail.size()), tail) << last;
    EXPECT_TRUE(allDigits(last.substr(stop.size(), last.size() - stop.size() - tail.size()))) << last;
}

TEST(NoWindow, DurationEndsTheWatchWithTheSummary) {
    std::string name = ownName("hlflap");
    PidNamespace ns;
    ASSERT_TRUE(ns.ok()) << ns.error();
    Flappers flapper(ns, {name});
    auto run = start({"--no-window", "--duration", "5"}, {"DISPLAY"}, &ns);
    ASSERT_EQ(run->wait(20s), 0) << run->err();
    EXPECT_EQ(run->err(), "");
    expectWholeWatch(run->out(), name, 5);
    EXPECT_GE(restartCounts(run->out(), name).size(), 2u) << run->out();
}

// DISPLAY naming a server that does not exist changes nothing here; each
// stop signal ends the watch like the end of --duration, the CSV log with
// its shutdown row.
// Two real loops that stop restarting: once the quiet time has passed, the
// one whose last run stays up turns calm and the one with nothing left
// turns gone, each told once on the console and in the events file, and
// the summary gives each its state; neither reads as flapping.
TEST(NoWindow, LoopsThatStopTurnCalmOrGone) {
    std::string calm = ownName("hlcalm"), gone = ownName("hlgone");
    TempDir dir;
    std::string events = dir / "events.jsonl";
    // Four seconds: far longer than the loops' 0.3 s runs and their gaps,
    // so a stalled machine cannot make a loop calm before it stops.
    auto run = start({"--no-window", "--calm-after", "4", "--events", events});
    ASSERT_TRUE(run->waitForStdout("snapshot 1:", 15s)) << run->out() << run->err();
    StoppingLoop up(calm, 6, true), down(gone, 6, false);
    ASSERT_TRUE(run->waitForStdout(" calm: " + calm + " (count ", 60s)) << run->out();
    ASSERT_TRUE(run->waitForStdout(" gone: " + gone + " (count ", 60s)) << run->out();
    // A few seconds more: nothing changes again.
    std::this_thread::sleep_for(3s);
    run->signal(SIGTERM);
    ASSERT_EQ(run->wait(10s), 0) << run->err();
    const std::string& out = run->out();
    for (const std::string& name : {calm, gone}) {
        SCOPED_TRACE(name);
        const std::string state = name == calm ? "calm" : "gone";
        std::vector<long> counts = restartCounts(out, name);
        ASSERT_GE(counts.size(), 3u) << out;
        EXPECT_EQ(summaryCount(out, name), counts.back());
        std::size_t told = 0;
        for (const std::string& line : lines(out)) {
            if (line.find(" restart: " + name + " ") != std::string::npos) {
                EXPECT_EQ(told, 0u) << "a restart after the state turned: " << line;
            }
            if (line.size() > 21 && isStamp(line.substr(0, 20)) && line.find(" " + state + ": " + name + " (count ") == 20) {
                ++told;
                EXPECT_NE(line.find("(count " + std::to_string(counts.back()) + "), last restart 20"), std::string::npos) << line;
            }
        }
        EXPECT_EQ(told, 1u) << out;
        std::string padded = name + std::string(24 - name.size(), ' ') + " " + std::to_string(counts.back());
        padded += std::string(9 - std::to_string(counts.back()).size(), ' ');
        EXPECT_NE(out.find("\n" + padded + (name == calm ? "calm since 20" : "gone, last restart 20")), std::string::npos)
            << out;
        std::size_t records = 0;
        for (const std::string& line : lines(slurp(events)))
            if (line.find("\"command\":\"" + name + "\",\"state\":\"" + state + "\",\"count\":" +
                          std::to_string(counts.back()) + ",\"last_restart\":\"20") != std::string::npos)
                ++records;
        EXPECT_EQ(records, 1u) << slurp(events);
    }
}

TEST(NoWindow, StopSignalsEndTheWatchTheSameWay) {
    std::string name = ownName("hlsig");
    PidNamespace ns;
    ASSERT_TRUE(ns.ok()) << ns.error();
    Flappers flapper(ns, {name});
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(strsignal(sig));
        TempDir dir;
        std::string csv = dir / "log.csv";
        auto run = start({"--no-window", "--logging", csv, "--interval", "60"}, {"DISPLAY=:9999"}, &ns);
        ASSERT_TRUE(run->waitForStdout("snapshot 3:", 15s)) << run->out() << run->err();
        run->signal(sig);
        ASSERT_EQ(run->wait(10s), 0) << run->err();
        EXPECT_EQ(run->err(), "");
        expectWholeWatch(run->out(), name, 4);
        std::vector<std::string> rows = lines(slurp(csv));
        ASSERT_GE(rows.size(), 3u);
        EXPECT_EQ(rows.front(), "timestamp,app,event,process_count,procs_running");
        EXPECT_NE(rows[1].find(",flapscan,sample,"), std::string::npos) << rows[1];
        EXPECT_NE(rows.back().find(",flapscan,shutdown,,"), std::string::npos) << rows.back();
    }
}

TEST(NoWindow, QuietLeavesOutOnlyTheSnapshotLines) {
    std::string name = ownName("hlquiet");
    PidNamespace ns;
    ASSERT_TRUE(ns.ok()) << ns.error();
    Flappers flapper(ns, {name});
    auto run = start({"--no-window", "--quiet", "--duration", "3.5"}, {"DISPLAY"}, &ns);
    ASSERT_EQ(run->wait(20s), 0) << run->err();
    const std::string& out = run->out();
    EXPECT_EQ(out.rfind(StartLine, 0), 0u) << out;
    EXPECT_EQ(out.find("snapshot "), std::string::npos) << out;
    std::vector<long> counts = restartCounts(out, name);
    ASSERT_FALSE(counts.empty()) << out;
    EXPECT_EQ(summaryCount(out, name), counts.back()) << out;
    EXPECT_NE(out.find("flapscan: stopped after 4 snapshots;"), std::string::npos) << out;
}

// Standard output into a pipe that closed ("| head -1"): the watch goes on
// to its end and status 0, and the log gets its shutdown row.
TEST(NoWindow, AClosedPipeOnStandardOutputIsNotFatal) {
    TempDir dir;
    std::string csv = dir / "log.csv";
    auto [status, out] = testsupport::runCommand(
        {"bash", "-c", "\"$@\" | head -1; echo \"status ${PIPESTATUS[0]}\"", "bash",
         testsupport::flapscanBinary(), "--no-window", "--duration", "3", "--logging", csv},
        20s);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(out, StartLine + "stops after 3s (--duration) or on SIGINT (Ctrl-C), SIGTERM or SIGHUP)\n" +
                       "status 0\n");
    std::vector<std::string> rows = lines(slurp(csv));
    ASSERT_GE(rows.size(), 3u);
    EXPECT_NE(rows.back().find(",flapscan,shutdown,,"), std::string::npos) << rows.back();
}

// Two runs append to one log: one header, and every row whole.
TEST(NoWindow, TwoRunsShareTheLogRowByRow) {
    TempDir dir;
    std::string csv = dir / "shared.csv";
    for (int i = 0; i < 2; ++i) {
        auto run = start({"--no-window", "--duration", "1.6", "--logging", csv, "--interval", "0.25"});
        ASSERT_EQ(run->wait(20s), 0) << run->err();
    }
    std::string text = slurp(csv);
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n');
    std::vector<std::string> rows = lines(text);
    ASSERT_GE(rows.size(), 1u + 2 * 4);
    EXPECT_EQ(rows[0], "timestamp,app,event,process_count,procs_running");
    auto isShutdown = [](const std::string& row) {
        return row.size() > 20 && isStamp(row.substr(0, 20)) && row.substr(20) == ",flapscan,shutdown,,";
    };
    auto isSample = [](const std::string& row) {
        const std::string mid = ",flapscan,sample,";
        if (row.size() < 20 + mid.size() || !isStamp(row.substr(0, 20)) || row.compare(20, mid.size(), mid) != 0)
            return false;
        std::string values = row.substr(20 + mid.size());
        std::size_t comma = values.find(',');
        if (comma == std::string::npos) return false;
        std::string running = values.substr(comma + 1);
        if (!running.empty() && running[0] == '-') running.erase(0, 1);
        return allDigits(values.substr(0, comma)) && allDigits(running);
    };
    int shutdowns = 0;
    for (std::size_t i = 1; i < rows.size(); ++i) {
        bool shutdown = isShutdown(rows[i]);
        EXPECT_TRUE(shutdown || isSample(rows[i])) << "row " << i << ": " << rows[i];
        shutdowns += shutdown;
    }
    EXPECT_EQ(shutdowns, 2);
    EXPECT_TRUE(isShutdown(rows.back()));
}

// The value of the series with exactly these labels in a scrape; -1 if absent.
long seriesValue(const std::string& scrape, const std::string& series) {
    for (const std::string& line : lines(scrape))
        if (line.rfind(series + " ", 0) == 0) return std::stol(line.substr(series.size() + 1));
    return -1;
}

// The restart counter of one command (its label value as escaped in the text),
// whatever source label the machine's cgroups give it; -1 when absent.
long restartSeries(const std::string& text, const std::string& escapedCommand) {
    const std::string head = "flapscan_restarts_total{command=\"" + escapedCommand + "\"";
    for (const std::string& line : lines(text)) {
        if (line.rfind(head, 0) != 0 || line.size() <= head.size()) continue;
        if (line[head.size()] != '}' && line[head.size()] != ',') continue;
        std::size_t value = line.find("} ", head.size());
        if (value != std::string::npos) return std::stol(line.substr(value + 2));
    }
    return -1;
}

// Process names with the bytes a label value must escape or repair, taken
// by real processes; the file must pass promtool and the node exporter must
// serve the restart counter the watch printed.
TEST(MetricsFile, HostileNamesPassTheToolsAndTheExporterServesTheCount) {
    std::string name = ownName("hlprom");
    const std::vector<std::string> hostile = {"q\"uote", "back\\slash", "new\nline", "bad\xFF\xFEutf8",
                                              std::string(15, ')')};
    std::vector<std::string> names = hostile;
    names.push_back(name);
    PidNamespace ns;
    ASSERT_TRUE(ns.ok()) << ns.error();
    Flappers flappers(ns, names);
    TempDir dir;
    std::string prom = dir / "flapscan.prom";
    auto run = start({"--no-window", "--duration", "4", "--metrics-file", prom}, {"DISPLAY"}, &ns);
    ASSERT_EQ(run->wait(20s), 0) << run->err();
    long count = summaryCount(run->out(), name);
    ASSERT_GT(count, 0) << run->out();
    // Control bytes never reach the console; the metrics keep the newline, escaped.
    EXPECT_NE(restartCounts(run->out(), "new?line").size(), 0u) << run->out();

    std::string text = slurp(prom);
    for (const std::string& escaped : {std::string("new\\nline"), std::string("q\\\"uote"),
                                       std::string("back\\\\slash"),
                                       std::string("bad\xEF\xBF\xBD\xEF\xBF\xBDutf8"), std::string(15, ')')})
        EXPECT_GT(restartSeries(text, escaped), 0) << escaped << "\n" << text;
    EXPECT_EQ(seriesValue(text, "flapscan_snapshots_total"), 4) << text;
    auto [status, said] = testsupport::runCommand(
        {"sh", "-c", "promtool check metrics < \"$0\" 2>&1", prom}, 30s);
    EXPECT_EQ(status, 0) << "promtool (Debian package prometheus): " << said;

    int port = testsupport::freePort();
    ChildProcess exporter({"prometheus-node-exporter", "--web.listen-address=127.0.0.1:" + std::to_string(port),
                           "--collector.disable-defaults", "--collector.textfile",
                           "--collector.textfile.directory=" + dir.path()});
    std::string served;
    for (int i = 0; i < 100 && served.empty() && exporter.running(); ++i) {
        std::this_thread::sleep_for(100ms);
        served = testsupport::scrapeMetrics(port);
        exporter.wait(0ms);
    }
    ASSERT_FALSE(served.empty()) << "no answer from prometheus-node-exporter "
                                    "(Debian package prometheus-node-exporter): "
                                 << exporter.err();
    EXPECT_EQ(restartSeries(served, name), count) << served;
    EXPECT_EQ(seriesValue(served, "node_textfile_scrape_error"), 0) << served;
    EXPECT_EQ(seriesValue(served, "flapscan_snapshots_total"), 4) << served;
    exporter.signal(SIGTERM);
    exporter.wait(5s);
}

// A reader that reads the file over and over while it is rewritten after
// every snapshot sees only whole files.
TEST(MetricsFile, AReaderNeverSeesAPartialFile) {
    std::vector<std::string> names;
    for (int i = 0; i < 40; ++i) names.push_back(ownName("hl" + std::to_string(i) + "x"));
    PidNamespace ns;
    ASSERT_TRUE(ns.ok()) << ns.error();
    Flappers flappers(ns, names);  // a longer file, rewritten with new counts every second
    TempDir dir;
    std::string prom = dir / "flapscan.prom";
    auto run = start({"--no-window", "--duration", "4", "--metrics-file", prom}, {"DISPLAY"}, &ns);
    std::atomic<bool> done{false};
    long reads = 0, partial = 0, versions = 0;
    std::string last, bad;
    std::thread reader([&] {
        while (!done) {
            std::ifstream in(prom, std::ios::binary);
            if (!in) continue;  // not written yet
            std::ostringstream whole;
            whole << in.rdbuf();
            std::string text = whole.str();
            ++reads;
            std::this_thread::sleep_for(100us);  // leave the writer a core on a small machine
            bool complete = text.rfind("# HELP flapscan_restarts_total ", 0) == 0 &&
                         text.find("\nflapscan_last_snapshot_timestamp_seconds ") != std::string::npos &&
                         text.back() == '\n';
            if (!complete) {
                ++partial;
                bad = text;
            }
            if (text != last) ++versions;
            last = text;
        }
    });
    int status = run->wait(20s);
    done = true;
    reader.join();
    ASSERT_EQ(status, 0) << run->err();
    EXPECT_EQ(partial, 0) << "of " << reads << " reads; one was:\n" << bad;
    EXPECT_GE(versions, 3) << "the file was not rewritten while read";
    EXPECT_GT(reads, 100);
    // Nothing but the file is left in the directory: the spare goes at the end.
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(dir.path())) left.push_back(entry.path().filename());
    EXPECT_EQ(left, (std::vector<std::string>{"flapscan.prom"}));
}

// A write error is reported once and the watch goes on.
TEST(MetricsFile, WriteErrorsAreReportedOnceAndTheWatchGoesOn) {
    TempDir dir;
    fs::create_directory(dir / "sub");
    std::string prom = dir / "sub/flapscan.prom";
    auto run = start({"--no-window", "--duration", "3.5", "--metrics-file", prom});
    ASSERT_TRUE(run->waitForStdout("snapshot 1:", 10s)) << run->err();
    fs::rename(dir / "sub", dir / "gone");  // the directory goes away under it, in one step
    ASSERT_EQ(run->wait(20s), 0) << run->err();
    EXPECT_EQ(run->err(), "error: cannot write metrics file " + prom + ": No such file or directory\n");
    EXPECT_NE(run->out().find("flapscan: stopped after 4 snapshots;"), std::string::npos) << run->out();
}

}  // namespace
