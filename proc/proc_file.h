// Reading one process's files under a process-table root: opened below the
// root, read from the start up to a bound. Every reader of the watch goes
// through here; what the text means is parsed apart (snapshot.h's stat
// parser, cgroup_text.h), so the parsers stay testable on captured text.
//
// The readers return what they read; 0 bytes, an empty text or -1 when the
// file cannot be opened or read (the process has gone, or is hidden).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

/* Opening */

// The root as a directory descriptor (close-on-exec); -1 when it cannot.
int openProcRoot(const std::string& root);
// A file of the table that belongs to no pid ("loadavg",
// "sys/kernel/pid_max"), read-only; -1 with errno set when it cannot.
int openTableFile(int rootFd, std::string_view path);
// fd opened again through /proc/self/fd with flags (close-on-exec added):
// a file description of its own on the same file, pipe or terminal; -1
// with errno set when it cannot.
int reopenOwnFd(int fd, int flags);
// The name of this process's descriptor fd under /proc/self/fd: for a
// directory held open, a path whose entries are taken in that very
// directory, whatever has been renamed on the way to it since.
std::string ownFdPath(int fd);

// rootFd/pid/leaf, or rootFd/pidName/leaf with the directory's name as the
// listing gives it (a fixture's "0042" is not "42"); -1 with errno set when
// it cannot be opened. The leaf is never followed as a link.
int openPidFile(int rootFd, std::int32_t pid, std::string_view leaf);
int openPidFile(int rootFd, std::string_view pidName, std::string_view leaf);

/* Reading with a bound */

// The first bytes of the file open as fd, from offset 0, into buf: read on
// until size bytes or the end (a read that gives less than it was asked
// for, which /proc and a regular file do only at their end, so a whole file
// costs one read). Returns the bytes read; 0 on an error or an empty file.
std::size_t readBounded(int fd, char* buf, std::size_t size);

// The text of fd from offset 0 to its end or max bytes: the buffer starts
// at first bytes and grows fourfold, so a short file costs one small read.
std::string readBoundedText(int fd, std::size_t first, std::size_t max);

/* One pid's file, one open and one bounded read */

std::size_t readPidFile(int rootFd, std::int32_t pid, std::string_view leaf, char* buf, std::size_t size);
std::string readPidText(int rootFd, std::int32_t pid, std::string_view leaf, std::size_t first,
                        std::size_t max);
// The same under the root's path (for readers that hold no root descriptor).
std::size_t readPidFileAt(const std::string& root, std::int32_t pid, std::string_view leaf, char* buf,
                          std::size_t size);
std::string readPidTextAt(const std::string& root, std::int32_t pid, std::string_view leaf, std::size_t first,
                          std::size_t max);
