// The CSV event log: row and header formats, the header check on open, the
// one "shutdown" row, parent directories, and two processes appending at once.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <cctype>

#include "telemetry/event_log.h"
#include "telemetry/paths.h"
#include "tests/support/temp_dir.h"
#include "tests/telemetry/csv_shape.h"

namespace fs = std::filesystem;

namespace {

using testsupport::TempDir;

const std::vector<std::string> Metrics = {"process_count", "procs_running"};
const std::string Header = "timestamp,app,event,process_count,procs_running";

std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void writeText(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::stringstream s(text);
    for (std::string line; std::getline(s, line);) out.push_back(line);
    return out;
}

// A "sample" or "shutdown" row of this program, stamped with some real time.
bool isRow(const std::string& line, const std::string& event, const std::string& values) {
    size_t comma = line.find(',');
    return comma != std::string::npos && isStamp(line.substr(0, comma)) &&
           line.substr(comma) == ",flapscan," + event + values;
}

// Opens, writes one sample and closes, as one run of the program does.
void oneRun(const std::string& path, const std::string& a, const std::string& b) {
    EventLog log;
    std::string error;
    ASSERT_TRUE(log.open(path, "flapscan", Metrics, error)) << error;
    std::lock_guard<std::mutex> hold(log.mutex);
    log.writeRow({a, b}, "sample");
}

}  // namespace

TEST(CsvRows, FormatsFieldsAsTheyAre) {
    const std::time_t when = 1714564807;  // 2024-05-01T12:00:07Z
    struct Case {
        std::string event;
        size_t metrics;
        std::vector<std::string> values;
        std::string row;
    } cases[] = {
        {"sample", 2, {"312", "4"}, "2024-05-01T12:00:07Z,flapscan,sample,312,4\n"},
        {"shutdown", 2, {}, "2024-05-01T12:00:07Z,flapscan,shutdown,,\n"},
        {"sample", 2, {"7"}, "2024-05-01T12:00:07Z,flapscan,sample,7,\n"},
        {"sample", 1, {"7", "8", "9"}, "2024-05-01T12:00:07Z,flapscan,sample,7\n"},
        {"sample", 0, {"7"}, "2024-05-01T12:00:07Z,flapscan,sample\n"},
        // No quoting or escaping of any kind; '%' is data.
        {"sample", 2, {"a,b", "%s \"q\""}, "2024-05-01T12:00:07Z,flapscan,sample,a,b,%s \"q\"\n"},
    };
    for (const Case& c : cases) EXPECT_EQ(formatRow(when, "flapscan", c.event, c.metrics, c.values), c.row);
    EXPECT_EQ(formatTimestamp(0), "1970-01-01T00:00:00Z");
    EXPECT_EQ(csvHeader(Metrics), Header);
    EXPECT_EQ(csvHeader({}), "timestamp,app,event");
}

TEST(EventLog, NewFileGetsTheHeaderThenRows) {
    TempDir dir;
    std::string path = dir / "logs/2024/run.csv";  // directories are created
    {
        EventLog log;
        std::string error;
        ASSERT_TRUE(log.open(path, "flapscan", Metrics, error)) << error;
        EXPECT_EQ(log.expectedHeader(), Header);
        std::lock_guard<std::mutex> hold(log.mutex);
        log.writeRow({"312", "4"}, "sample");
        // Flushed per row: on disk before anything else happens.
        auto now = lines(readText(path));
        ASSERT_EQ(now.size(), 2u);
        EXPECT_TRUE(isRow(now[1], "sample", ",312,4")) << now[1];
    }  // destruction writes the final row
    auto all = lines(readText(path));
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0], Header);
    EXPECT_TRUE(isRow(all[2], "shutdown", ",,")) << all[2];
}

TEST(EventLog, ExistingFilesWithTheHeaderAreAppendedTo) {
    TempDir dir;
    struct Case {
        std::string name, before;
    } cases[] = {
        {"lf.csv", Header + "\nold row\n"},
        {"crlf.csv", Header + "\r\nold row\r\n"},
        {"empty.csv", ""},
    };
    for (const Case& c : cases) {
        std::string path = dir / c.name;
        writeText(path, c.before);
        oneRun(path, "1", "2");
        std::string after = readText(path);
        std::string prefix = c.before.empty() ? Header + "\n" : c.before;
        ASSERT_EQ(after.substr(0, prefix.size()), prefix) << c.name;
        auto added = lines(after.substr(prefix.size()));
        ASSERT_EQ(added.size(), 2u) << c.name;
        EXPECT_TRUE(isRow(added[0], "sample", ",1,2")) << c.name;
        EXPECT_TRUE(isRow(added[1], "shutdown", ",,")) << c.name;
    }
}

TEST(EventLog, DifferentHeaderIsRefusedAndTheFileLeftAlone) {
    TempDir dir;
    std::string path = dir / "other.csv";
    const std::string before = "timestamp,app,event,process_count\r\nx,y,z,1\n";
    writeText(path, before);
    EventLog log;
    std::string error;
    EXPECT_FALSE(log.open(path, "flapscan", Metrics, error));
    EXPECT_EQ(error, "logging file " + path +
                         " exists with different header 'timestamp,app,event,process_count', "
                         "expected '" + Header + "'; refusing to append/truncate");
    log.close();
    EXPECT_EQ(readText(path), before);
}

TEST(EventLog, OpenFailuresNameTheSystemError) {
    TempDir dir;
    fs::create_directory(dir / "adir");
    struct Case {
        std::string path, reason;
    } cases[] = {
        {dir / "adir", "Is a directory"},
        {"/proc/flapscan-no-such-dir/run.csv", "No such file or directory"},
    };
    for (const Case& c : cases) {
        EventLog log;
        std::string error;
        EXPECT_FALSE(log.open(c.path, "flapscan", Metrics, error));
        EXPECT_EQ(error, "cannot open logging file " + c.path + ": " + c.reason);
        EXPECT_EQ(log.fd, -1);
        EXPECT_TRUE(log.closed);
    }
}

TEST(EventLog, TwoRunsShareOneHeader) {
    TempDir dir;
    std::string path = dir / "shared.csv";
    oneRun(path, "10", "1");
    oneRun(path, "20", "2");
    auto all = lines(readText(path));
    ASSERT_EQ(all.size(), 5u);
    EXPECT_EQ(all[0], Header);
    EXPECT_TRUE(isRow(all[1], "sample", ",10,1"));
    EXPECT_TRUE(isRow(all[2], "shutdown", ",,"));
    EXPECT_TRUE(isRow(all[3], "sample", ",20,2"));
    EXPECT_TRUE(isRow(all[4], "shutdown", ",,"));
}

TEST(EventLog, CloseWritesOneShutdownRowAndDropsLaterRows) {
    TempDir dir;
    std::string path = dir / "close.csv";
    EventLog log;
    std::string error;
    ASSERT_TRUE(log.open(path, "flapscan", Metrics, error));
    log.close();
    log.close();
    log.writeRow({"1", "2"}, "sample");
    auto all = lines(readText(path));
    ASSERT_EQ(all.size(), 2u);
    EXPECT_TRUE(isRow(all[1], "shutdown", ",,"));
    EXPECT_TRUE(log.closed);
}

TEST(EventLog, NoMetricColumns) {
    TempDir dir;
    std::string path = dir / "bare.csv";
    {
        EventLog log;
        std::string error;
        ASSERT_TRUE(log.open(path, "flapscan", {}, error));
        std::lock_guard<std::mutex> hold(log.mutex);
        log.writeRow({"ignored"}, "sample");
    }
    auto all = lines(readText(path));
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0], "timestamp,app,event");
    EXPECT_TRUE(isRow(all[1], "sample", ""));
    EXPECT_TRUE(isRow(all[2], "shutdown", ""));
}

// A pipe (or a terminal) is never read for a header: it would wait forever.
TEST(EventLog, PipesGetTheHeaderAndRowsWithoutBeingRead) {
    TempDir dir;
    std::string fifo = dir / "log.fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // The reader is there first: a FIFO nobody reads is refused, not waited
    // on. The few rows fit in the pipe, so they are read after the close.
    int readEnd = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(readEnd, 0);
    {
        EventLog log;
        std::string error;
        ASSERT_TRUE(log.open(fifo, "flapscan", Metrics, error)) << error;
        std::lock_guard<std::mutex> hold(log.mutex);
        log.writeRow({"5", "1"}, "sample");
    }
    std::string received;
    char buffer[4096];
    for (ssize_t n; (n = ::read(readEnd, buffer, sizeof buffer)) > 0;) received.append(buffer, size_t(n));
    ::close(readEnd);
    auto all = lines(received);
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0], Header);
    EXPECT_TRUE(isRow(all[1], "sample", ",5,1"));
    EXPECT_TRUE(isRow(all[2], "shutdown", ",,"));
}

// Two processes start on a file that does not exist yet and append long rows
// at once: one header, and every line is whole.
TEST(EventLog, ConcurrentRunsNeverInterleaveInsideALine) {
    TempDir dir;
    std::string path = dir / "busy.csv";
    constexpr int Rows = 2000;
    const std::string value[2] = {std::string(6000, 'a'), std::string(6000, 'b')};
    int go[2];
    ASSERT_EQ(pipe(go), 0);
    pid_t children[2];
    for (int c = 0; c < 2; ++c) {
        children[c] = fork();
        ASSERT_GE(children[c], 0);
        if (children[c] == 0) {
            close(go[1]);
            char byte;
            if (read(go[0], &byte, 1) != 0) _exit(3);  // both start when the pipe closes
            EventLog* log = new EventLog;
            std::string error;
            if (!log->open(path, "flapscan", Metrics, error)) _exit(4);
            for (int i = 0; i < Rows; ++i) log->writeRow({value[c], std::to_string(i)}, "sample");
            log->close();
            _exit(0);
        }
    }
    close(go[0]);
    close(go[1]);
    for (pid_t child : children) {
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    auto all = lines(readText(path));
    ASSERT_EQ(all.size(), 1u + 2 * (Rows + 1));
    EXPECT_EQ(all[0], Header);
    int next[2] = {0, 0}, shutdowns = 0;
    for (size_t i = 1; i < all.size(); ++i) {
        const std::string& line = all[i];
        if (isRow(line, "shutdown", ",,")) {
            ++shutdowns;
            continue;
        }
        int c = line.find(",a") != std::string::npos ? 0 : 1;
        ASSERT_TRUE(isRow(line, "sample", "," + value[c] + "," + std::to_string(next[c])))
            << "line " << i << " is mixed or cut: " << line.substr(0, 80) << "...";
        ++next[c];
    }
    EXPECT_EQ(next[0], Rows);
    EXPECT_EQ(next[1], Rows);
    EXPECT_EQ(shutdowns, 2);
}

TEST(EventLog, FifoWithoutAReaderIsRefusedAtOnce) {
    TempDir dir;
    std::string fifo = dir / "log.fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    EventLog log;
    std::string error;
    EXPECT_FALSE(log.open(fifo, "flapscan", Metrics, error));
    EXPECT_EQ(error, "cannot open logging file " + fifo + ": " + std::strerror(ENXIO));
}

// A file that ends inside a line gets its next row on a line of its own, and a
// header typed without its newline is still accepted by the run after.
TEST(EventLog, FileEndingInsideALineStartsANewLine) {
    TempDir dir;
    struct Case {
        std::string name, before;
    } cases[] = {
        {"header.csv", Header},
        {"torn.csv", Header + "\n2024-05-01T12:00:07Z,flapscan,sam"},
        {"crlf-torn.csv", Header + "\r\nold row\r"},
    };
    for (const Case& c : cases) {
        std::string path = dir / c.name;
        writeText(path, c.before);
        oneRun(path, "1", "2");
        oneRun(path, "3", "4");
        std::string after = readText(path);
        ASSERT_EQ(after.substr(0, c.before.size() + 1), c.before + "\n") << c.name;
        auto added = lines(after.substr(c.before.size() + 1));
        ASSERT_EQ(added.size(), 4u) << c.name << ": " << after;
        EXPECT_TRUE(isRow(added[0], "sample", ",1,2")) << c.name;
        EXPECT_TRUE(isRow(added[1], "shutdown", ",,")) << c.name;
        EXPECT_TRUE(isRow(added[2], "sample", ",3,4")) << c.name;
        EXPECT_TRUE(isRow(added[3], "shutdown", ",,")) << c.name;
    }
}

// Every write to /dev/full fails: one error line for the whole run, and the
// log keeps trying.
TEST(EventLogWriteErrors, DeviceFullIsReportedOnce) {
    testing::internal::CaptureStderr();
    {
        EventLog log;
        std::string error;
        ASSERT_TRUE(log.open("/dev/full", "flapscan", Metrics, error)) << error;
        std::lock_guard<std::mutex> hold(log.mutex);
        for (int i = 0; i < 3; ++i) log.writeRow({"1", "2"}, "sample");
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "error: cannot write log /dev/full: " + std::string(std::strerror(ENOSPC)) + "\n");
}

// A small tmpfs of its own, unmounted at the end; skipped where mounting is
// not permitted.
class FullDisk : public testing::Test {
protected:
    void SetUp() override {
        mountPoint = dir / "mnt";
        fs::create_directory(mountPoint);
        if (mount("flapscan-test", mountPoint.c_str(), "tmpfs", 0, "size=8k") != 0)
            GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
        mounted = true;
    }
    void TearDown() override {
        if (mounted) umount2(mountPoint.c_str(), MNT_DETACH);
    }
    TempDir dir;
    std::string mountPoint;
    bool mounted = false;
};

// The disk fills in the middle of a row: that row is torn, one error line is
// printed, and once there is room again the rows go on, each on its own line.
TEST_F(FullDisk, RowsResumeOnALineOfTheirOwnWhenThereIsRoomAgain) {
    std::string filler = mountPoint + "/filler";
    writeText(filler, std::string(4096, 'x'));
    std::string path = mountPoint + "/log.csv";
    testing::internal::CaptureStderr();
    {
        EventLog log;
        std::string error;
        ASSERT_TRUE(log.open(path, "flapscan", Metrics, error)) << error;
        std::lock_guard<std::mutex> hold(log.mutex);
        // About 100 rows fill the page left; the rest fail.
        for (int i = 0; i < 150; ++i) log.writeRow({"1", "2"}, "sample");
        ASSERT_EQ(fs::file_size(path), 4096u) << "the disk did not fill";
        fs::remove(filler);
        log.writeRow({"3", "4"}, "sample");
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "error: cannot write log " + path + ": " +
                                                          std::strerror(ENOSPC) + "\n");
    std::string text = readText(path);
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n');
    auto all = lines(text);
    ASSERT_GE(all.size(), 4u);
    EXPECT_EQ(all[0], Header);
    // Before the last two rows: whole "1,2" rows and the one torn row.
    size_t torn = 0;
    for (size_t i = 1; i + 2 < all.size(); ++i) {
        if (isRow(all[i], "sample", ",1,2")) continue;
        ++torn;
        EXPECT_FALSE(all[i].empty());
        EXPECT_LT(all[i].size(), all[1].size()) << all[i];
    }
    EXPECT_EQ(torn, 1u) << text;
    EXPECT_TRUE(isRow(all[all.size() - 2], "sample", ",3,4")) << text;
    EXPECT_TRUE(isRow(all[all.size() - 1], "shutdown", ",,")) << text;
}

// As root, in a world-writable sticky directory (as /tmp with the kernel's
// protected_symlinks off): another user's symlink is never followed, so
// root creates nothing where it points, and another user's file is never
// appended to; root's own link and a link of the directory's owner are
// followed as before.
TEST(EventLog, ASharedStickyDirectoryOnlyLeadsWhereItsOwnersPoint) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root, to plant files as another user";
    TempDir scratch;
    chmod(scratch.path().c_str(), 0755);
    std::string shared = scratch / "shared", guarded = scratch / "guarded";
    fs::create_directory(shared);
    chmod(shared.c_str(), 01777);
    fs::create_directory(guarded);  // root's alone: nobody cannot write here
    auto asNobody = [](const std::string& command) {
        std::string line = "setpriv --reuid=65534 --regid=65534 --clear-groups sh -c '" + command + "'";
        return std::system(line.c_str()) == 0;
    };
    ASSERT_TRUE(asNobody("ln -s " + guarded + "/nologin " + shared + "/theirs.csv"));
    ASSERT_TRUE(asNobody("echo " + std::string(Header) + " > " + shared + "/their-file.csv"));
    fs::create_symlink(guarded + "/mine.csv", shared + "/mine.csv");
    struct Case {
        std::string name, refusal;  // empty: opened
    } cases[] = {
        {"theirs.csv", "a symbolic link in " + shared + ", a directory another user can write"},
        {"their-file.csv", "a file of another user in " + shared + ", a directory another user can write"},
        {"mine.csv", ""},
    };
    for (const Case& c : cases) {
        std::string path = shared + "/" + c.name, error;
        EventLog log;
        bool opened = log.open(path, "flapscan", Metrics, error);
        EXPECT_EQ(opened, c.refusal.empty()) << c.name << ": " << error;
        if (!c.refusal.empty()) {
            EXPECT_EQ(error, "cannot open logging file " + path + ": " + c.refusal);
        }
    }
    EXPECT_FALSE(fs::exists(guarded + "/nologin"));
    EXPECT_EQ(readText(shared + "/their-file.csv"), std::string(Header) + "\n");
    EXPECT_TRUE(fs::exists(guarded + "/mine.csv"));
}

// A new log is made whole beside its path and linked in: a FIFO or file
// another user plants at the path meanwhile is not written, and a new log
// gets the umask's mode as before.
TEST(EventLog, ANewLogHasItsHeaderAndTheUsualMode) {
    TempDir dir;
    std::string path = dir / "new.csv", error;
    mode_t old = umask(027);
    {
        EventLog log;
        ASSERT_TRUE(log.open(path, "flapscan", Metrics, error)) << error;
    }
    umask(old);
    struct stat info{};
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0640u);
    EXPECT_EQ(lines(readText(path))[0], Header);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}
