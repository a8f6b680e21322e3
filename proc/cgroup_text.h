// Reading a process's cgroup file, for where its restarts come from. A deep
// hierarchy makes the file long (one line per v1 controller, each with the
// whole path), and the unified "0::" line comes last, so the read goes on
// to a generous bound; a text cut by the bound says nothing false.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Bytes of a cgroup file read at most; most files fit the first read of
// CgroupFirstReadBytes, so the usual case costs one small read.
constexpr std::size_t MaxCgroupBytes = 64 * 1024;
constexpr std::size_t CgroupFirstReadBytes = 4096;

// A text read to the full MaxCgroupBytes did not end: only its unified line
// ("0::..." whole, up to its newline) is kept, which is what the file says
// whatever follows; without one, nothing (another controller's line would
// stand in for a unified line that was cut off). A shorter text is whole.
void keepWholeLines(std::string& text);

/* Reading; empty when the file cannot be read */

// The cgroup text (from offset 0 to its end or MaxCgroupBytes, then
// keepWholeLines) of rootFd/pid/cgroup, and of root/<pid>/cgroup by the
// root's path.
std::string readCgroupText(int rootFd, std::int32_t pid);
std::string readCgroupText(const std::string& root, std::int32_t pid);
