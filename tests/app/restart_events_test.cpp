// The --events record of one restart: every field, nulls for what is not
// known, hostile bytes escaped; and the hook that appends the records after
// the other snapshot hand-overs.
#include <gtest/gtest.h>

#include <string>

#include "app/restart_events.h"

namespace {

// The baseline record with its facts filled in; tests change single fields of a copy. The
// fractions are chosen to show the rendering with three decimals: .4125 of a second appears as
// .412 and 0.05 as 0.050.
RestartFacts knownFacts() {
    RestartFacts f;
    f.command = "crashy";
    f.count = 3;
    f.wallSeconds = 1766397607.4125;  // 2025-12-22T10:00:07.412Z
    f.pid = 4242;
    f.ppid = 880;
    f.parentCommand = "supervise";
    f.source = SourceFacts{"/system.slice/worker.service", "worker.service", "", "supervise", "system"};
    f.sourceText = "worker.service < supervise";
    f.previousPid = 4240;
    f.timing = RunTiming{RunTiming::Exact, 0.05, true, 0.3};
    f.ending = Ending{Ending::Exited, 1, 0, false};
    return f;
}

// Compares the whole line at once, so the order of the fields and the closing newline are fixed as
// well as the values.
TEST(RestartEventLine, EveryField) {
    EXPECT_EQ(restartEventLine(knownFacts()),
              "{\"time\":\"2025-12-22T10:00:07.412Z\",\"command\":\"crashy\",\"count\":3,\"pid\":4242,\"ppid\":880,"
              "\"parent\":\"supervise\",\"unit\":\"worker.service\",\"container\":null,"
              "\"cgroup\":\"/system.slice/worker.service\",\"owner\":\"system\","
              "\"source\":\"worker.service < supervise\",\"previous_pid\":4240,\"ran_seconds\":0.050,"
              "\"ran_at_most\":false,\"down_seconds\":0.300,\"ending\":\"exit 1\",\"exit_code\":1,\"signal\":null,"
              "\"core_dumped\":false}\n");
}

TEST(RestartEventLine, UnknownsAreNullAndSignalsNamed) {
    RestartFacts f;
    f.command = "x";
    f.source.owner = "unknown";
    std::string line = restartEventLine(f);
    for (const char* field : {"\"parent\":null", "\"unit\":null", "\"previous_pid\":null", "\"ran_seconds\":null",
                              "\"down_seconds\":null", "\"ending\":\"unknown\"", "\"exit_code\":null",
                              "\"signal\":null", "\"core_dumped\":false"})
        EXPECT_NE(line.find(field), std::string::npos) << field << " in " << line;
    // AtMost marks the run time as an upper bound: 0.98 is still written to ran_seconds, and
    // ran_at_most tells the reader how to take it.
    f.timing = RunTiming{RunTiming::AtMost, 0.98, false, 0};
    f.ending = Ending{Ending::Signaled, 0, 11, true};
    line = restartEventLine(f);
    for (const char* field : {"\"ran_seconds\":0.980", "\"ran_at_most\":true", "\"ending\":\"SIGSEGV (core dumped)\"",
                              "\"signal\":\"SIGSEGV\"", "\"core_dumped\":true"})
        EXPECT_NE(line.find(field), std::string::npos) << field << " in " << line;
    // Signal 11 is written by name as a quoted string, but 40 has no name and comes out as a bare
    // number. A reader of the record must accept both types.
    f.ending = Ending{Ending::Signaled, 0, 40, false};
    EXPECT_NE(restartEventLine(f).find("\"signal\":40"), std::string::npos);
}

TEST(RestartEventLine, HostileBytesStayInsideTheirStrings) {
    RestartFacts f = knownFacts();
    f.command = "a\"}\n{\"x\x1b[2J\xFF";
    f.parentCommand = "p\\";
    std::string line = restartEventLine(f);
    // The quote, the newline and the escape byte get JSON escapes. The byte 0xFF can't occur in
    // UTF-8 and is replaced by U+FFFD, whose encoding is EF BF BD.
    EXPECT_NE(line.find("\"command\":\"a\\\"}\\n{\\\"x\\u001b[2J\xEF\xBF\xBD\""), std::string::npos) << line;
    EXPECT_NE(line.find("\"parent\":\"p\\\\\""), std::string::npos) << line;
    // The first newline is also the last byte, so one record stays one line whatever the command
    // contains.
    EXPECT_EQ(line.find('\n'), line.size() - 1);
}

}  // namespace
