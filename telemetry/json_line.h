// One JSON object on one line, for JSON Lines records that log shippers and
// jq read. Strings are bytes from processes: made valid UTF-8 (one U+FFFD per
// byte that begins no well-formed sequence, as for the metrics labels), then
// escaped, control characters included, so a line is always valid JSON and
// never carries a terminal sequence. Pure.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// bytes as a JSON string, quotes included.
std::string jsonString(std::string_view bytes);

class JsonObject {
public:
    JsonObject& text(std::string_view key, std::string_view bytes);
    JsonObject& integer(std::string_view key, std::int64_t value);
    // A number with the given decimals; null when not finite.
    JsonObject& number(std::string_view key, double value, int decimals = 3);
    JsonObject& boolean(std::string_view key, bool value);
    JsonObject& null(std::string_view key);
    // "{...}" and a newline.
    std::string line() const;

private:
    void key(std::string_view name);
    std::string body_;
};
