/*
 * Builds one JSON object as text. The body string holds the members without their outer braces,
 * and line() puts those on at the end. A member method has key() place the comma and the name,
 * then appends its value and returns the object so that calls can be chained. Names and text
 * values both go through jsonString, so neither can break the syntax. Names are not compared: one
 * given twice appears twice.
 */
#include "telemetry/json_line.h"

#include <cmath>
#include <cstdio>

#include "telemetry/metrics_text.h"

std::string jsonString(std::string_view bytes) {
    std::string out = "\"";
    // The repair comes first, so the loop can rely on complete sequences when it looks at the byte
    // after a lead.
    std::string valid = validUtf8(bytes);
    out.reserve(valid.size() + 2);
    for (std::size_t i = 0; i < valid.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(valid[i]);
        char escape[8];
        switch (c) {
        // Inside the switch, continue moves on to the next byte of the string, past the checks
        // below.
        case '"': out += "\\\""; continue;
        case '\\': out += "\\\\"; continue;
        case '\n': out += "\\n"; continue;
        case '\r': out += "\\r"; continue;
        case '\t': out += "\\t"; continue;
        default: break;
        }
        if (c < 0x20 || c == 0x7f) {
            std::snprintf(escape, sizeof escape, "\\u%04x", c);
            out += escape;
        } else if (c == 0xC2 && i + 1 < valid.size() && static_cast<unsigned char>(valid[i + 1]) <= 0x9F) {
            // C1 controls (U+0080-U+009F): valid as they are, but a terminal
            // showing the line would act on them.
            std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned char>(valid[i + 1]));
            out += escape;
            ++i;
        } else {
            out += static_cast<char>(c);
        }
    }
    out += '"';
    return out;
}

void JsonObject::key(std::string_view name) {
    // An empty body means this is the first member, which takes no comma.
    if (!body_.empty()) body_ += ',';
    body_ += jsonString(name);
    body_ += ':';
}

JsonObject& JsonObject::text(std::string_view name, std::string_view bytes) {
    key(name);
    body_ += jsonString(bytes);
    return *this;
}

JsonObject& JsonObject::integer(std::string_view name, std::int64_t value) {
    key(name);
    body_ += std::to_string(value);
    return *this;
}

JsonObject& JsonObject::number(std::string_view name, double value, int decimals) {
    key(name);
    // JSON has no spelling for NaN or infinity.
    if (!std::isfinite(value)) {
        body_ += "null";
        return *this;
    }
    char digits[64];
    std::snprintf(digits, sizeof digits, "%.*f", decimals, value);
    body_ += digits;
    return *this;
}

JsonObject& JsonObject::boolean(std::string_view name, bool value) {
    key(name);
    body_ += value ? "true" : "false";
    return *this;
}

JsonObject& JsonObject::null(std::string_view name) {
    key(name);
    body_ += "null";
    return *this;
}

std::string JsonObject::line() const { return "{" + body_ + "}\n"; }
