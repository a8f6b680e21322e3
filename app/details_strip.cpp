#include "app/details_strip.h"

#include <vector>

#include "base/utf8_text.h"
#include "toolkit/text.h"

namespace {

// The first character boundary at or after byte i: not inside a
// well-formed sequence that starts before it.
std::size_t boundaryFrom(std::string_view text, std::size_t i) {
    for (; i < text.size(); ++i) {
        bool inside = false;
        for (std::size_t back = 1; back <= 3 && back <= i && !inside; ++back)
            inside = utf8Length(text, i - back) > back;
        if (!inside) return i;
    }
    return text.size();
}

std::vector<std::string_view> splitParts(std::string_view text) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (;;) {
        std::size_t at = text.find(DetailsPartSeparator, start);
        parts.push_back(text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
        if (at == std::string_view::npos) return parts;
        start = at + DetailsPartSeparator.size();
    }
}

std::string joinParts(const std::vector<std::string_view>& parts, std::size_t from, std::size_t to) {
    std::string line;
    for (std::size_t i = from; i < to; ++i) {
        if (i > from) line += DetailsPartSeparator;
        line += parts[i];
    }
    return line;
}

}  // namespace

std::string cutMiddle(XFontStruct* font, std::string_view text, int limit) {
    if (textWidth(font, text) <= limit) return std::string(text);
    // The most bytes kept, split evenly between the two ends: a binary
    // search, as the strip is fitted on every frame.
    auto fitted = [&](std::size_t keep) {
        std::string_view head = utf8Prefix(text, (keep + 1) / 2);
        std::size_t tailStart = boundaryFrom(text, text.size() - keep / 2);
        return std::string(head) + ".." + std::string(text.substr(tailStart));
    };
    std::size_t lo = 0, hi = text.size();  // fitted(lo) fits or lo is 0
    while (lo < hi) {
        std::size_t mid = (lo + hi + 1) / 2;
        if (textWidth(font, fitted(mid)) <= limit) lo = mid;
        else hi = mid - 1;
    }
    return lo > 0 ? fitted(lo) : "..";
}

std::string fitDetails(XFontStruct* font, std::string_view text, int width, int lines) {
    if (textWidth(font, text) <= width || lines < 2) return cutMiddle(font, text, width);
    std::vector<std::string_view> parts = splitParts(text);
    if (parts.size() < 2) return cutMiddle(font, text, width);
    // The longest first line that fits, at least one part on each line.
    std::size_t split = 1;
    while (split + 1 < parts.size() && textWidth(font, joinParts(parts, 0, split + 1)) <= width) ++split;
    return cutMiddle(font, joinParts(parts, 0, split), width) + "\n" +
           cutMiddle(font, joinParts(parts, split, parts.size()), width);
}
