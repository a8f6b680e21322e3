// How a process ended, from a wait status as the kernel reports it (the
// connector's exit event, a zombie's stat field 52): the one decoder of the
// watch, and the texts and labels that name an ending.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

/* Endings */

struct Ending {
    enum Kind : std::uint8_t { Unknown, Exited, Signaled };
    Kind kind = Unknown;
    int code = 0;    // Exited: the exit code
    int signal = 0;  // Signaled: the signal
    bool coreDumped = false;
};

// A wait status as wait(2) gives it: the exit code in bits 8-15 when the
// low 7 bits are 0, else the signal in the low 7 and a core dump in bit 7.
// The stopped and continued forms are not endings: Unknown.
Ending endingOfWaitStatus(std::uint32_t waitStatus);
// A run that failed or was killed: an exit code other than 0, or a signal.
bool failedEnding(const Ending& ending);

/* Texts */

// "SIGSEGV" for the standard signals 1-31; empty for others.
std::string_view signalName(int signal);
// "exit 1", "SIGSEGV", "SIGSEGV (core dumped)", "signal 40", "unknown".
std::string endingText(const Ending& ending);
// As a label value: "exit_1", "signal_SIGSEGV", "signal_40", "unknown".
std::string endingLabel(const Ending& ending);
