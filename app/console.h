// The one console writer: every line the program prints on standard output
// goes through it, so a stalled reader (a pipe nobody reads, a terminal
// after Ctrl-S) never holds up counting, the metrics or a stop signal.
// Lines are written without blocking; what the output cannot take now waits
// in a bounded queue and is written before the next line, whole lines only;
// a line that does not fit there is dropped and counted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "run/console_line.h"

constexpr std::size_t ConsoleQueueBytes = 64 * 1024;
// How long the end of the program waits for a slow reader to take the last
// lines (the summary, the stop line): long enough for one that drains, never
// a hang for one that does not.
constexpr double ConsoleFinishSeconds = 1.0;

class Console {
public:
    explicit Console(int fd);
    Console(const Console&) = delete;
    Console& operator=(const Console&) = delete;
    ~Console();

    // --quiet: the snapshot lines are left out, every other line stays.
    bool quiet = false;

    // A watch run's line, left out when quiet and of the snapshot kind.
    void print(const ConsoleLine& line);
    // Any other line (text with its newline), never left out.
    void print(std::string_view text);
    // Writes what waits, for at most seconds (monotonic) and only while the
    // output takes it; true when nothing is left. For the end of the program.
    bool finish(double seconds);

    // Lines dropped since the start, whole or in part.
    std::uint64_t droppedLines() const { return dropped_; }
    // Hands this writer's print to a watch run.
    ConsoleSink sink();

private:
    bool flushQueue();                        // true when the queue is empty
    std::size_t writeSome(std::string_view);  // bytes written now, never waiting

    int fd_;          // as given; the lines' destination
    int writeFd_;     // fd_ or a non-blocking descriptor of the same pipe or terminal
    bool socket_;     // written with MSG_DONTWAIT
    bool toggle_;     // the descriptor is made non-blocking for each write
    std::string queue_;
    std::uint64_t dropped_ = 0;
};

// Makes writes to fd (standard error) fail rather than wait while its reader
// stalls: fd is made a non-blocking twin of the pipe or terminal it is on,
// a file description of its own, so the shell's stays as it was. A line
// written then is lost, never the watch or a stop signal.
void neverBlockOn(int fd);

// True when path is "-" or names what standard output is open on
// (/dev/stdout, or the very file it was redirected to): lines for it go
// through the console, as a second open of it would write over its lines.
bool namesStandardOutput(const std::string& path);

// The program's console, on standard output; made at the first call.
Console& standardConsole();

// At the end of the program: console.finish(ConsoleFinishSeconds), then, if
// lines were dropped, one line saying how many on errorFd (without waiting).
void endConsole(Console& console, int errorFd);
