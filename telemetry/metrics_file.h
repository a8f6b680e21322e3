// Writing the metrics file so that a reader never sees half of it and no
// other user can slip a file of theirs in: every text goes to a file this
// process made new beside it, which then takes its place in one rename.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

#include "telemetry/paths.h"
#include "telemetry/safe_file.h"

constexpr mode_t MetricsFileMode = 0644;  // the exporter's own user reads it

// Keeps path replaced by whole texts. Each file it writes was created by it
// (O_EXCL|O_NOFOLLOW, ".NAME.<random>", a name the textfile collector skips),
// is checked to be a regular file of this user and is given MetricsFileMode.
// After the second write the file swapped out of path is kept open as the
// spare and, once nobody else has it open (a momentary write lease), is the
// next one rewritten and swapped in (RENAME_EXCHANGE): no inode is made or
// freed, which on ext4 is most of the cost. The spare is only reused through
// the descriptor kept from its creation, never opened by name, and only
// while both names still hold the files made here. On failure the old file
// stays, a new one is removed, and error is filled. Nothing at path other
// than a regular file or a symlink (replaced, never followed) is touched,
// nor any path under /dev or /proc. The lease test may raise SIGIO (someone
// opening the spare at that moment): callers ignore SIGIO. The first write
// removes the spares that runs ended without clean-up left beside path
// (regular files of this user named as this writer names them). Where the
// path may be written is the write policy's, looked at before every write.
class MetricsFileWriter {
public:
    explicit MetricsFileWriter(std::string path);
    ~MetricsFileWriter();  // the spare is removed
    MetricsFileWriter(const MetricsFileWriter&) = delete;
    MetricsFileWriter& operator=(const MetricsFileWriter&) = delete;

    bool write(std::string_view text, std::string& error);
    std::string sparePath() const;  // beside path; empty while none

private:
    bool holdDirectory();
    bool rewriteSpare(std::string_view text);
    bool writeNewFile(std::string_view text);
    void dropSpare();

    std::string path_;
    // The directory path's walk ends in, held open: every name below is
    // taken through it (at_, /proc/self/fd/N/NAME), so no directory on the
    // way can be swapped between the write policy's look and the renames.
    int dirFd_ = -1;
    std::string at_;
    bool cleaned_ = false;  // spares left by earlier runs removed, at the first write
    int liveFd_ = -1;  // the file made here that is now at path, or -1
    NewFile spare_;    // the other one, beside path
};

// One replacement without a spare: a new file renamed over path, with the
// same checks as MetricsFileWriter.
bool replaceFile(const std::string& path, std::string_view text, std::string& error);

// Writable when path can be written that way (nothing or a regular file or a
// symlink is there, it is not under /dev or /proc, and its directory takes a
// new file); otherwise what is wrong, for the caller to word.
PathProblem metricsPathProblem(const std::string& path);
