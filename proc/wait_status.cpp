/*
 * Decodes a kernel wait status into an Ending and turns an Ending into words. The decoding is all
 * in endingOfWaitStatus; the failure test and the two texts look at the resulting kind first, and
 * read the code or the signal only for the kind that sets it. Both texts ask signalName for a name
 * and fall back to the number when it comes back empty.
 */
#include "proc/wait_status.h"

#include <array>

namespace {

// Indexed by signal number, so the order is fixed; slot 0 is no signal and is there to put SIGHUP
// at 1.
constexpr std::array<std::string_view, 32> SignalNames = {
    "",        "SIGHUP",  "SIGINT",    "SIGQUIT", "SIGILL",    "SIGTRAP", "SIGABRT",  "SIGBUS",
    "SIGFPE",  "SIGKILL", "SIGUSR1",   "SIGSEGV", "SIGUSR2",   "SIGPIPE", "SIGALRM",  "SIGTERM",
    "SIGSTKFLT", "SIGCHLD", "SIGCONT", "SIGSTOP", "SIGTSTP",   "SIGTTIN", "SIGTTOU",  "SIGURG",
    "SIGXCPU", "SIGXFSZ", "SIGVTALRM", "SIGPROF", "SIGWINCH",  "SIGIO",   "SIGPWR",   "SIGSYS",
};

} // namespace

/* Endings */

Ending endingOfWaitStatus(std::uint32_t waitStatus) {
    Ending ending;
    // 0x008b has low bits 0x0b and bit 7 set: signal 11 with a core dump. 0x0100 has low bits 0:
    // exit code 1.
    int low = static_cast<int>(waitStatus & 0x7f);
    if (low == 0x7f || (waitStatus & 0xffff) == 0xffff) return ending;  // stopped, continued
    if (low == 0) {
        ending.kind = Ending::Exited;
        ending.code = static_cast<int>((waitStatus >> 8) & 0xff);
    } else {
        ending.kind = Ending::Signaled;
        ending.signal = low;
        ending.coreDumped = (waitStatus & 0x80) != 0;
    }
    return ending;
}

bool failedEnding(const Ending& ending) {
    return ending.kind == Ending::Signaled || (ending.kind == Ending::Exited && ending.code != 0);
}

/* Texts */

std::string_view signalName(int signal) {
    return signal > 0 && signal < static_cast<int>(SignalNames.size()) ? SignalNames[signal] : std::string_view{};
}

std::string endingText(const Ending& ending) {
    switch (ending.kind) {
    case Ending::Exited: return "exit " + std::to_string(ending.code);
    case Ending::Signaled: {
        std::string_view name = signalName(ending.signal);
        std::string text = name.empty() ? "signal " + std::to_string(ending.signal) : std::string(name);
        return ending.coreDumped ? text + " (core dumped)" : text;
    }
    default: return "unknown";
    }
}

std::string endingLabel(const Ending& ending) {
    switch (ending.kind) {
    case Ending::Exited: return "exit_" + std::to_string(ending.code);
    case Ending::Signaled: {
        std::string_view name = signalName(ending.signal);
        return "signal_" + (name.empty() ? std::to_string(ending.signal) : std::string(name));
    }
    default: return "unknown";
    }
}
