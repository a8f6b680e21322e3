// What a watch run has to say on the console, handed over as whole lines:
// the watch core prints nothing itself, the console writer in app/ does, and
// decides what a quiet run leaves out and what a stalled output drops.
#pragma once

#include <functional>
#include <string>

enum class ConsoleKind {
    Start,     // "flapscan: watching ..."
    Snapshot,  // "snapshot N: M processes"
    Restart,   // one counted restart
    State,     // a command turned calm or gone
    Summary,   // the ranked table (each row), or the no-restarts line
    Stopped,   // "flapscan: stopped after ..."
    SelfTest,  // the example run's verdict
    Notice,    // what cannot be watched, said once at start
};

struct ConsoleLine {
    ConsoleKind kind;
    std::string text;  // one line, its newline included
};

// Empty: the lines go nowhere.
using ConsoleSink = std::function<void(const ConsoleLine&)>;
