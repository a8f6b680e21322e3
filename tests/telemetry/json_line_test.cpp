// JSON Lines records: strings from processes escaped and made valid UTF-8
// (as a table, and every byte value through python's own JSON parser), and
// the file appends: whole lines, a torn end repaired, errors reported.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>

#include "telemetry/json_line.h"
#include "telemetry/json_lines_file.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace {

const std::string Fffd = "\xEF\xBF\xBD";

TEST(JsonString, EscapesAndRepairs) {
    // Both sides are std::string so that a case can hold a NUL, given with an explicit length.
    // Some literals are split because a hex escape takes in every hex digit after it: "\xAE"
    // "fdp.exe" in one piece would read the f as part of the escape.
    struct Case {
        std::string name, bytes, json;
    } cases[] = {
        {"plain", "crashy", "\"crashy\""},
        {"quote and backslash", "a\"b\\c", "\"a\\\"b\\\\c\""},
        {"newline, CR, tab", "a\nb\rc\td", "\"a\\nb\\rc\\td\""},
        {"other C0, DEL", std::string("\x01\x1b[2J\x7f", 6), "\"\\u0001\\u001b[2J\\u007f\""},
        {"NUL", std::string("a\0b", 3), "\"a\\u0000b\""},
        {"C1 as UTF-8", "x\xC2\x85y\xC2\x9B", "\"x\\u0085y\\u009b\""},
        {"valid UTF-8 kept", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "\"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80\""},
        {"one U+FFFD per bad byte", "a\xFF\xFE", "\"a" + Fffd + Fffd + "\""},
        {"cut sequence", "\xE2\x82", "\"" + Fffd + Fffd + "\""},
        {"overlong", "\xC0\xAF", "\"" + Fffd + Fffd + "\""},
        {"surrogate", "\xED\xA0\x80", "\"" + Fffd + Fffd + Fffd + "\""},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80", "\"" + Fffd + Fffd + Fffd + Fffd + "\""},
        {"a stray C1 byte", "\x85", "\"" + Fffd + "\""},
        {"bidi override", "\xE2\x80\xAE" "fdp.exe", "\"\\u202efdp.exe\""},
        {"isolates and marks", "\xE2\x81\xA6\xE2\x81\xA9\xE2\x80\x8F\xD8\x9C", "\"\\u2066\\u2069\\u200f\\u061c\""},
        {"line separator", "a\xE2\x80\xA8" "b", "\"a\\u2028b\""},
        {"malformed among shown", "bad\xff\xfeutf", "\"bad" + Fffd + Fffd + "utf\""},
    };
    // Repair goes byte by byte, not by sequence: the surrogate ED A0 80 must give three
    // replacement characters, and the cut E2 82 two.
    for (const Case& c : cases) EXPECT_EQ(jsonString(c.bytes), c.json) << c.name;
}

TEST(JsonObject, FieldsInOrderOnOneLine) {
    JsonObject json;
    // Without a precision, number() is expected to give three decimals, so 0.0512 becomes 0.051.
    // JSON has no NaN, so that value must come out as null while its key stays.
    json.text("command", "a\nb").integer("pid", -4242).number("ran", 0.0512).number("nan", std::nan(""));
    json.boolean("core", true).null("signal").number("down", 1.5, 1);
    EXPECT_EQ(json.line(),
              "{\"command\":\"a\\nb\",\"pid\":-4242,\"ran\":0.051,\"nan\":null,\"core\":true,\"signal\":null,"
              "\"down\":1.5}\n");
    EXPECT_EQ(JsonObject().line(), "{}\n");
}

// Every byte value and the worst names, each line through python's parser.
TEST(JsonObject, PythonParsesHostileLines) {
    testsupport::TempDir dir;
    std::string path = dir / "events.jsonl";
    std::ofstream file(path, std::ios::binary);
    std::string everyByte;
    // The counter is an int because a char could not reach 256 and the loop would not end.
    for (int b = 0; b < 256; ++b) everyByte += static_cast<char>(b);
    for (const std::string& name : {everyByte, std::string("\xE2\x80\xAE" "evil"), std::string(4000, '"'),
                                    std::string("\xED\xA0\x80\xC0\xAF", 5)}) {
        file << JsonObject().text("command", name).text("source", name).line();
    }
    // Closing flushes the stream; otherwise the shell below could read a file still missing its
    // last lines.
    file.close();
    // Each line goes to the parser alone, with IFS= and -r keeping its blanks and backslashes as
    // they are. The count of 4 shows that the newline byte inside everyByte was escaped and did
    // not split a record.
    auto [status, out] = testsupport::runCommand(
        {"sh", "-c", "while IFS= read -r line; do printf '%s' \"$line\" | python3 -m json.tool >/dev/null || exit 1; "
                     "done < " + path + " && [ $(wc -l < " + path + ") -eq 4 ] 2>&1"},
        std::chrono::seconds(30));
    EXPECT_EQ(status, 0) << out;
}

// A file that cannot be opened reads as an empty string, so a comparison with expected text then
// fails.
std::string contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

TEST(JsonLinesFile, AppendsWholeLinesAndRepairsATornEnd) {
    testsupport::TempDir dir;
    std::string path = dir / "sub/dir/events.jsonl";  // parent directories are made
    {
        // The inner scope ends this writer before the torn text is added, so the second one meets
        // the torn end when it opens the file.
        JsonLinesFile file;
        std::string error;
        ASSERT_TRUE(file.open(path, error)) << error;
        file.append("{\"a\":1}\n");
    }
    { std::ofstream(path, std::ios::app) << "{\"torn\":"; }  // a run that ended mid-line
    JsonLinesFile file;
    std::string error;
    ASSERT_TRUE(file.open(path, error)) << error;
    file.append("{\"b\":2}\n");
    file.append("{\"c\":3}\n");
    // The torn text is kept and only ended with a newline, so it spoils its own line and not the
    // record after it. No blank line may appear between later records.
    EXPECT_EQ(contents(path), "{\"a\":1}\n{\"torn\":\n{\"b\":2}\n{\"c\":3}\n");
}

// Anyone who can read the file can hold its lock for good: the lines still
// go out, whole, and the caller (the main thread) is not held. Under an
// alarm, so a wait for the lock ends the test instead of hanging it.
TEST(JsonLinesFile, ALockHeldElsewhereHoldsNothingUp) {
    testsupport::TempDir dir;
    std::string path = dir / "events.jsonl";
    JsonLinesFile file;
    std::string error;
    ASSERT_TRUE(file.open(path, error)) << error;
    // flock locks belong to the open file description, so this separate open conflicts with the
    // writer's descriptor even within one process. A read-only descriptor is enough for LOCK_EX.
    int holder = open(path.c_str(), O_RDONLY);
    ASSERT_EQ(flock(holder, LOCK_EX), 0);
    alarm(20);
    for (int i = 0; i < 100; ++i) file.append("{\"n\":" + std::to_string(i) + "}\n");
    alarm(0);
    close(holder);
    std::string expected;
    for (int i = 0; i < 100; ++i) expected += "{\"n\":" + std::to_string(i) + "}\n";
    EXPECT_EQ(contents(path), expected);
}

TEST(JsonLinesFile, BadPathsFailAtOpen) {
    testsupport::TempDir dir;
    std::string error;
    JsonLinesFile directory;
    EXPECT_FALSE(directory.open(dir.path(), error));
    EXPECT_NE(error.find("cannot open events file " + dir.path() + ": "), std::string::npos) << error;
    std::string fifo = dir / "fifo";
    // With no reader, a non-blocking open for writing fails with ENXIO, whose text is checked
    // below.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    JsonLinesFile noReader;
    EXPECT_FALSE(noReader.open(fifo, error));  // never waits for a reader
    EXPECT_NE(error.find("No such device or address"), std::string::npos) << error;
}

TEST(JsonLinesFile, AFullDeviceLosesTheLineAndTheRunGoesOn) {
    JsonLinesFile file;
    std::string error;
    // /dev/full opens normally and fails each write with ENOSPC, so the error can only come up in
    // append().
    ASSERT_TRUE(file.open("/dev/full", error)) << error;
    int saved = dup(2);
    testsupport::TempDir dir;
    std::string errPath = dir / "stderr";
    int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Redirecting descriptor 2 itself catches the message whichever way it is written to stderr.
    // The saved copy is put back before the check.
    dup2(err, 2);
    file.append("{\"a\":1}\n");
    file.append("{\"b\":2}\n");
    dup2(saved, 2);
    close(err);
    close(saved);
    // Two appends fail, yet the message is expected only once.
    EXPECT_EQ(contents(errPath), "error: cannot write events file /dev/full: No space left on device\n");
}

}  // namespace
