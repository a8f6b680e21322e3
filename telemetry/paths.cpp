#include "telemetry/paths.h"

#include <sys/stat.h>

std::vector<std::string> parentDirectoryPrefixes(std::string_view path) {
    std::vector<std::string> prefixes;
    size_t slash = path.rfind('/');
    if (slash == std::string_view::npos || slash == 0) return prefixes;
    std::string_view dir = path.substr(0, slash);
    std::string prefix;
    for (size_t i = 0; i <= dir.size(); ++i) {
        if (i == dir.size() || dir[i] == '/') {
            if (!prefix.empty() && prefix != ".") prefixes.push_back(prefix);
            prefix += '/';
        } else {
            prefix += dir[i];
        }
    }
    return prefixes;
}

void createParentDirectories(std::string_view path) {
    for (const std::string& dir : parentDirectoryPrefixes(path)) mkdir(dir.c_str(), 0777);
}
