// The exec wake-up: inotify watches that tell the looker a program was just
// exec'd. A dynamically linked program opens the C library just after its
// exec'd name is set; the kernel opens an executable before it renames the
// task, and a statically linked one opens nothing else. Two descriptors, so
// the looker can listen to the executables' directories only when it wants
// to (their opens wait in the kernel's queue meanwhile) without adding and
// removing watches.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

/* Tunables */

// Executables' directories watched at most.
constexpr std::size_t MaxWakeDirs = 16;
// From an executable's open to its new name: a few hundred microseconds.
constexpr double ExecOpenDelaySeconds = 0.0005;

/* Pure parts */

// The directories whose executables' opens are watched: the PATH entries,
// then the usual executable dirs; real paths of existing directories only,
// each once, at most MaxWakeDirs.
std::vector<std::string> execDirectories(const std::string& path);
// The real paths of the C library among the loaded objects' paths given.
std::vector<std::string> libraryFiles(const std::vector<std::string>& loadedObjects);
// The C library this program runs with: every dynamically linked program
// opens the same one at its exec.
std::vector<std::string> runningLibraryFiles();

/* The watches */

class ExecWake {
public:
    ExecWake() = default;
    ~ExecWake();
    ExecWake(const ExecWake&) = delete;
    ExecWake& operator=(const ExecWake&) = delete;

    // Watches the opens of files (and their directories for a new file of
    // the same name: an upgrade is another inode) and the opens in dirs,
    // in place of what it watched before. False when nothing could be watched.
    bool open(const std::vector<std::string>& files, const std::vector<std::string>& dirs);
    // Readable when a file was opened or replaced; -1 when none is watched.
    int filesFd() const { return filesFd_; }
    // Readable when something in the directories was opened; -1 when none.
    int dirsFd() const { return dirsFd_; }
    // Drain their events: when the look they ask for is due, monotonic
    // seconds from now; +infinity when they ask for none.
    double readFiles(double now);
    double readDirs(double now);

    int fileWatches() const;  // wake files watched now
    int dirWatches() const { return static_cast<int>(dirWatches_.size()); }
    std::int64_t rearms() const { return rearms_; }  // a wake file's watch moved to a new inode

private:
    struct FileWatch {
        std::string path;
        std::string name;  // the last part of path
        int wd = -1;
    };
    void arm(FileWatch& file);
    void closeAll();

    int filesFd_ = -1;
    int dirsFd_ = -1;
    std::vector<FileWatch> files_;
    std::vector<int> libDirWatches_;
    std::vector<int> dirWatches_;
    std::int64_t rearms_ = 0;
};
