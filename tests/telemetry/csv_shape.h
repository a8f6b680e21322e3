// Shape checks for the CSV log's rows, shared by the telemetry tests.
#pragma once

#include <cctype>
#include <string>

// "%Y-%m-%dT%H:%M:%SZ" in shape: digits and separators in their places.
inline bool isStamp(const std::string& s) {
    static const std::string Shape = "dddd-dd-ddTdd:dd:ddZ";
    if (s.size() != Shape.size()) return false;
    for (size_t i = 0; i < s.size(); ++i)
        if (Shape[i] == 'd' ? !std::isdigit(static_cast<unsigned char>(s[i])) : s[i] != Shape[i]) return false;
    return true;
}
