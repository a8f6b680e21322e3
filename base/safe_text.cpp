/*
 * Builds both the check and the printable copies of a text on the walk of forEachPiece, so they
 * agree on what shows.
 */
#include "base/safe_text.h"

bool isControlCharacter(char32_t code) {
    if (code < 0x20 || (code >= 0x7F && code <= 0x9F)) return true;
    return code == 0x061C || code == 0x200E || code == 0x200F || (code >= 0x202A && code <= 0x202E) ||
           (code >= 0x2066 && code <= 0x2069) || code == 0x2028 || code == 0x2029;
}

bool isSafeText(std::string_view text) {
    bool safe = true;
    forEachPiece(text, [&](const TextPiece& piece) { safe = safe && piece.kind == PieceKind::Shown; });
    return safe;
}

std::string safeText(std::string_view text) {
    std::string safe;
    // A replaced piece has at least one byte and becomes exactly one, so the result cannot outgrow
    // this.
    safe.reserve(text.size());
    forEachPiece(text, [&](const TextPiece& piece) {
        if (piece.kind == PieceKind::Shown) safe.append(piece.bytes);
        else safe += '?';
    });
    return safe;
}

std::string quotedSafeText(std::string_view text) {
    std::string safe = safeText(text);
    // Tested after replacement: a newline is already '?' here and does not cause quoting by
    // itself.
    if (!safe.empty() && safe.find_first_of(" ()\"\\") == std::string::npos) return safe;
    std::string quoted = "\"";
    for (char c : safe) {
        if (c == '"' || c == '\\') quoted += '\\';
        quoted += c;
    }
    return quoted + "\"";
}
