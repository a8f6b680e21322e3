/*
 * Reads a pid's cgroup file by descriptor or by path and puts either text through the same
 * trimming, so both forms give the same result for the same file.
 */
#include "proc/cgroup_text.h"

#include <string_view>

#include "proc/proc_file.h"

void keepWholeLines(std::string& text) {
    if (text.size() < MaxCgroupBytes) return;
    std::string_view all(text);
    std::size_t at = all.rfind("\n0::");
    at = all.substr(0, 3) == "0::" ? 0 : at == std::string_view::npos ? at : at + 1;
    std::size_t end = at == std::string_view::npos ? at : all.find('\n', at);
    if (end == std::string_view::npos) {
        text.clear();
        return;
    }
    // The new string is built before it is assigned, because all still views the buffer of text.
    text = std::string(all.substr(at, end + 1 - at));
}

std::string readCgroupText(int rootFd, std::int32_t pid) {
    std::string text = readPidText(rootFd, pid, "cgroup", CgroupFirstReadBytes, MaxCgroupBytes);
    keepWholeLines(text);
    return text;
}

std::string readCgroupText(const std::string& root, std::int32_t pid) {
    std::string text = readPidTextAt(root, pid, "cgroup", CgroupFirstReadBytes, MaxCgroupBytes);
    keepWholeLines(text);
    return text;
}
