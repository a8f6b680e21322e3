// Where a restarted process comes from, as one short text: its systemd unit
// or container (from its cgroup file), its parent's command, or "kernel
// thread". Pure: the cgroup text and the parent's command come from the
// run's enrich step (run/enrich.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "proc/cgroup_text.h"
#include "decide/restart_tracker.h"
#include "proc/snapshot.h"

// Longest source text kept, in bytes.
constexpr std::size_t MaxSourceBytes = 160;
// Appended to the shown source when a command had different sources.
inline constexpr std::string_view SeveralSourcesMark = " +";

/* Parsing */

// The path of the hierarchy that says most about where a process runs: the
// unified line ("0::/path") when it is not the root, else the "name=systemd"
// line, else the first other controller line with a path below the root.
// Empty when every line is the root, or the text has no valid line.
std::string_view cgroupPath(std::string_view cgroupText);

// One short name for a cgroup path, looking from its last part upwards:
// a container scope "<runtime>-<hex id>.scope" (docker, cri-containerd,
// crio, libpod) or a hex id under "docker" gives "<runtime> <8 hex digits>";
// a systemd unit ("*.service", "*.scope") gives its name; otherwise the
// path's last part. Empty for the root or an empty path.
std::string cgroupPlace(std::string_view path);

// cgroupPlace of cgroupPath.
std::string cgroupSource(std::string_view cgroupText);

/* Composition */

struct SourceParts {
    std::string place;         // cgroupSource of the process; empty when unknown
    std::string parentCommand; // empty when unknown
    std::int32_t ppid = 0;
    bool kernelThread = false;
};

// True for a kernel thread: the task flag, or a child of kthreadd (pid 2).
bool isKernelThread(std::uint32_t flags, std::int32_t ppid, std::string_view parentCommand);

// "kernel thread"; else place and parent as "place < parent", "place" or
// "< parent". The parent is left out when it is init (ppid 1 or less) or a
// systemd manager, which say nothing the unit does not. At most
// MaxSourceBytes: the place is cut (on a UTF-8 character boundary) so that
// the parent part stays whole; the bytes are the processes' own (the window
// masks them).
std::string composeSource(const SourceParts& parts);

/* The book of sources, per command */

// The last source seen for each command, and whether they differed. A source
// read without its cgroup (the process was gone) only fills an empty entry and
// never marks several.
class SourceBook {
public:
    void record(const std::string& command, std::string source, bool complete);
    // The last source, followed by SeveralSourcesMark when sources differed;
    // empty when none is known.
    std::string sourceOf(std::string_view command) const;
    void clear() { entries_.clear(); }
    void forget(std::string_view command);

private:
    struct Entry {
        std::string last;
        bool complete = false; // last came with its cgroup
        bool several = false;
    };
    std::map<std::string, Entry, std::less<>> entries_;
};
