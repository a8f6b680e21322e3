// The console of the watch without a window: the restart line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/headless.h"

namespace {

// Compares the output of restartLine with whole expected lines for one fixed time written in UTC.
// The first test runs a table of names, counts and sources, the second adds the optional facts
// argument. Each CountedRestart is built by hand, so no watch has to run.
TEST(RestartLine, TimeNameCountAndSource) {
    struct Case {
        std::string command, source;
        std::int32_t count;
        std::string line;
    } cases[] = {
        {"crashy", "", 3, "2025-12-22T09:40:07Z restart: crashy (count 3)\n"},
        {"crashy", "unit crashy.service", 1,
         "2025-12-22T09:40:07Z restart: crashy (count 1) from unit crashy.service\n"},
        {"esc\x1b[2Jx\n", "cg\x07", 2, "2025-12-22T09:40:07Z restart: esc?[2Jx? (count 2) from cg?\n"},
        {"with space", "", 2147483647, "2025-12-22T09:40:07Z restart: \"with space\" (count 2147483647)\n"},
        // A name cannot pass for a count, a source or another line's text.
        {"a (count 999)", "", 1, "2025-12-22T09:40:07Z restart: \"a (count 999)\" (count 1)\n"},
        {"x\\\"y", "", 1, "2025-12-22T09:40:07Z restart: \"x\\\\\\\"y\" (count 1)\n"},
        {"", "", 1, "2025-12-22T09:40:07Z restart: \"\" (count 1)\n"},
        {"rtl\xe2\x80\xae" "evil", "s\xe2\x81\xa6x", 1, "2025-12-22T09:40:07Z restart: rtl?evil (count 1) from s?x\n"},
    };
    const std::time_t when = 1766396407;  // 2025-12-22T09:40:07Z
    for (const Case& c : cases) {
        // Only the command and the count are given; the two empty members add nothing to the
        // expected line.
        CountedRestart restart{c.command, c.count, {}, {}};
        EXPECT_EQ(restartLine(when, restart, c.source), c.line) << c.command;
    }
}

// Facts come after the count, and a source after them is set off by a comma. Without facts, as in
// the table above, the source follows the count directly.
TEST(RestartLine, FactsBeforeTheSource) {
    const std::time_t when = 1766396407;  // 2025-12-22T09:40:07Z
    CountedRestart restart{"crashy", 3, {}, {}};
    EXPECT_EQ(restartLine(when, restart, "worker.service", "pid 4242, ran 0.05 s, exit 1"),
              "2025-12-22T09:40:07Z restart: crashy (count 3) pid 4242, ran 0.05 s, exit 1, from worker.service\n");
    // With no source the line ends right after the facts, with no comma left over.
    EXPECT_EQ(restartLine(when, restart, "", "pid 4242, ran < 0.98 s"),
              "2025-12-22T09:40:07Z restart: crashy (count 3) pid 4242, ran < 0.98 s\n");
    // A control byte becomes one ? in the facts and in the source, as it does in a name.
    EXPECT_EQ(restartLine(when, restart, "w\x1b", "pid 1\x07"),
              "2025-12-22T09:40:07Z restart: crashy (count 3) pid 1?, from w?\n");
}

}  // namespace
