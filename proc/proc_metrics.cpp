/*
 * Takes one sample of two system-wide numbers by listing the table's root and scanning its stat
 * file line by line. The scan ends at the first line that parses. A root or file that cannot be
 * opened gives 0, so a sample always has both values.
 */
#include "proc/proc_metrics.h"

#include <dirent.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

unsigned long countProcessEntries(const std::string& procRoot) {
    DIR* dir = opendir(procRoot.c_str());
    if (!dir) return 0;
    unsigned long count = 0;
    while (dirent* entry = readdir(dir))
        if (entry->d_name[0] >= '0' && entry->d_name[0] <= '9') ++count;
    closedir(dir);
    return count;
}

long readProcsRunning(const std::string& statPath) {
    std::FILE* f = std::fopen(statPath.c_str(), "re");
    if (!f) return 0;
    char line[256];  // longer lines come in pieces, each tested as a line
    long value = 0;
    while (std::fgets(line, sizeof line, f)) {
        if (std::optional<long> v = parseProcsRunning(line)) {
            value = *v;
            break;
        }
    }
    std::fclose(f);
    return value;
}

}  // namespace

std::vector<std::string> sampleMetrics(const std::string& procRoot) {
    return {std::to_string(countProcessEntries(procRoot)),
            std::to_string(readProcsRunning(procRoot + "/stat"))};
}

std::optional<long> parseProcsRunning(const char* line) {
    static constexpr char Key[] = "procs_running";
    // Only the key's own characters are compared, without the closing NUL, so "procs_running 3"
    // matches and parsing goes on behind the key.
    if (std::strncmp(line, Key, sizeof Key - 1) != 0) return std::nullopt;
    const char* p = line + sizeof Key - 1;
    while (std::isspace(static_cast<unsigned char>(*p))) ++p;
    char* end = nullptr;
    long value = std::strtol(p, &end, 10);
    // strtol leaves end at p when it finds no digits, which tells a missing number from a real 0.
    if (end == p) return std::nullopt;
    return value;
}
