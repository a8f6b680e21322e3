// The two /proc metrics of the "sample" rows, from small /proc fixtures.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "proc/proc_metrics.h"

namespace fs = std::filesystem;

namespace {

// Stands in for /proc during one test: a fresh temporary directory that is deleted with its
// contents when the object goes out of scope.
class ProcFixture {
public:
    ProcFixture() {
        std::string pattern = (fs::temp_directory_path() / "flapscan-proc-XXXXXX").string();
        // mkdtemp overwrites the six X's in place, so it needs a writable buffer; root_ takes its
        // own copy of the result.
        root_ = mkdtemp(pattern.data());
    }
    ~ProcFixture() {
        // With an error code, a failed removal is not thrown as a filesystem error out of the
        // destructor, which would end the test program.
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }
    void dir(const std::string& name) { fs::create_directory(root_ + "/" + name); }
    void file(const std::string& name, const std::string& text) {
        std::ofstream(root_ + "/" + name, std::ios::binary) << text;
    }
    const std::string& root() const { return root_; }

private:
    std::string root_;
};

}  // namespace

TEST(ProcsRunning, ScanfRules) {
    // Blanks between name and number are optional and the number ends at the first non-digit, but
    // a blank before the name is no match.
    struct Case {
        const char* line;
        std::optional<long> value;
    } cases[] = {
        {"procs_running 3\n", 3},       {"procs_running\t12\n", 12},   {"procs_running7\n", 7},
        {"procs_running -2\n", -2},     {"procs_running +4\n", 4},     {"procs_running 12abc", 12},
        {" procs_running 3\n", std::nullopt}, {"procs_blocked 0\n", std::nullopt},
        {"procs_running x\n", std::nullopt},  {"procs_running\n", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(parseProcsRunning(c.line), c.value) << c.line;
}

TEST(SampleMetrics, CountsDigitEntriesAndReadsProcsRunning) {
    ProcFixture proc;
    // 1, 42 and 7x count here, and 9file below makes the expected 4.
    for (const char* name : {"1", "42", "7x", "self", "acpi", ".5", "x1"}) proc.dir(name);
    proc.file("9file", "");  // only the first character is looked at
    // The first procs_running line wins: 6, not 8.
    proc.file("stat", "cpu  1 2 3\nprocs_blocked 1\nprocs_running 6\nprocs_running 8\n");
    EXPECT_EQ(sampleMetrics(proc.root()), (std::vector<std::string>{"4", "6"}));
}

TEST(SampleMetrics, LongLinesAreTestedInPiecesOf255) {
    // After 255 x's the second piece starts exactly at "procs_running 99". After 254 the first
    // piece also takes the "p", leaving "rocs_running 99", so the next line's 5 is found.
    struct Case {
        std::string stat, running;
    } cases[] = {
        {std::string(255, 'x') + "procs_running 99\n", "99"},      // second piece matches
        {std::string(254, 'x') + "procs_running 99\nprocs_running 5\n", "5"},
        {"procs_running -3\n", "-3"},
        {"intr 1 2 3\n", "0"},
    };
    for (const Case& c : cases) {
        ProcFixture proc;
        proc.file("stat", c.stat);
        EXPECT_EQ(sampleMetrics(proc.root()), (std::vector<std::string>{"0", c.running}));
    }
}

TEST(SampleMetrics, UnreadableProcGivesZeros) {
    EXPECT_EQ(sampleMetrics("/nonexistent/flapscan-proc"), (std::vector<std::string>{"0", "0"}));
    std::vector<std::string> live = sampleMetrics("/proc");
    // Stops the test before a short result is indexed.
    ASSERT_EQ(live.size(), 2u);
    EXPECT_GT(std::stoul(live[0]), 0u);
    EXPECT_GE(std::stol(live[1]), 1);  // this test itself is running
}
