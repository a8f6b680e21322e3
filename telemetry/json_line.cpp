/*
 * Builds one JSON object as text, member by member, and returns it as a finished line. Each adder
 * writes its name through key(), appends a value and returns the object, so calls chain. Names and
 * text values alike pass through jsonString, which escapes them piece by piece.
 */
#include "telemetry/json_line.h"

#include <cmath>
#include <cstdio>

#include "base/safe_text.h"

namespace {

constexpr std::string_view Replacement = "\xEF\xBF\xBD";  // U+FFFD

void appendControl(std::string& out, char32_t code) {
    switch (code) {
    case '\n': out += "\\n"; return;
    case '\r': out += "\\r"; return;
    case '\t': out += "\\t"; return;
    default: break;
    }
    // Every control character is at most U+2069: four hex digits.
    char escape[8];
    std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(code));
    out += escape;
}

}  // namespace

std::string jsonString(std::string_view bytes) {
    std::string out = "\"";
    out.reserve(bytes.size() + 2);
    forEachPiece(bytes, [&](const TextPiece& piece) {
        switch (piece.kind) {
        case PieceKind::Shown:
            for (char c : piece.bytes) {
                if (c == '"' || c == '\\') out += '\\';
                out += c;
            }
            break;
        case PieceKind::Control: appendControl(out, piece.code); break;
        case PieceKind::Malformed: out += Replacement; break;
        }
    });
    out += '"';
    return out;
}

void JsonObject::key(std::string_view name) {
    // A body that is not empty already holds a member, so no separate flag is needed: text "a" =
    // "x", then integer "n" = 3, gives "a":"x","n":3. Names are not checked for repeats.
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
    // JSON has no spelling for infinity or NaN, which printf would write as bare words.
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

// The braces go on a copy, so members can still be added afterwards and line() called again.
std::string JsonObject::line() const { return "{" + body_ + "}\n"; }
