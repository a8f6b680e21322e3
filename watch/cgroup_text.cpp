#include "watch/cgroup_text.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string_view>

void keepWholeLines(std::string& text) {
    if (text.size() < MaxCgroupBytes) return;
    std::string_view all(text);
    std::size_t at = all.rfind("\n0::");
    // A match after a newline starts one byte later, a text that opens with the line at 0. With
    // npos, end stays npos too and the text is emptied.
    at = all.substr(0, 3) == "0::" ? 0 : at == std::string_view::npos ? at : at + 1;
    std::size_t end = at == std::string_view::npos ? at : all.find('\n', at);
    if (end == std::string_view::npos) {
        text.clear();
        return;
    }
    text = std::string(all.substr(at, end + 1 - at));
}

std::string readCgroupFd(int fd) {
    std::string text(CgroupFirstReadBytes, '\0');
    std::size_t got = 0;
    for (;;) {
        if (got == text.size()) {
            if (text.size() == MaxCgroupBytes) break;
            text.resize(std::min(MaxCgroupBytes, text.size() * 4));
        }
        ssize_t n = pread(fd, text.data() + got, text.size() - got, static_cast<off_t>(got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    text.resize(got);
    keepWholeLines(text);
    // Sightings keep their text until the tick: not the buffer's capacity.
    return std::string(text);
}
