// What a text from a process may show of itself: one policy for every output
// (console, window, JSON records, metrics labels). Characters that act
// instead of showing (C0, DEL, C1, bidirectional and line-breaking
// formatting marks) and bytes that begin no well-formed UTF-8 sequence never
// pass through as they are; each output says in its own way what was there.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/utf8_text.h"

/* Policy */
// C0 (U+0000-U+001F), DEL, C1 (U+0080-U+009F), the bidirectional marks and
// controls (U+061C, U+200E, U+200F, U+202A-U+202E, U+2066-U+2069: they
// reorder what follows, so a name could forge the rest of its line) and the
// line and paragraph separators U+2028, U+2029.
bool isControlCharacter(char32_t code);

/* Pieces */
enum class PieceKind {
    Shown,      // a run of characters that show as themselves
    Control,    // one character of isControlCharacter
    Malformed,  // one byte that begins no well-formed sequence
};
struct TextPiece {
    PieceKind kind = PieceKind::Shown;
    std::string_view bytes;
    char32_t code = 0;  // Control: the code point; Malformed: the byte
};

// Calls visit(const TextPiece&) for the pieces of text in order; together
// they are the text. Printable ASCII is taken a run at a time.
template <class Visit>
void forEachPiece(std::string_view text, Visit&& visit) {
    std::size_t shown = 0;  // start of the current run of shown characters
    std::size_t i = 0;
    auto flush = [&] {
        if (i > shown) visit(TextPiece{PieceKind::Shown, text.substr(shown, i - shown), 0});
    };
    while (i < text.size()) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte >= 0x20 && byte < 0x7F) {
            ++i;
            continue;
        }
        const Utf8Char c = decodeUtf8(text, i);
        if (c.length != 0 && !isControlCharacter(c.code)) {
            i += c.length;
            continue;
        }
        flush();
        const std::size_t n = c.length ? c.length : 1;
        visit(TextPiece{c.length ? PieceKind::Control : PieceKind::Malformed, text.substr(i, n), c.code});
        i += n;
        shown = i;
    }
    flush();
}

// True when text is all shown characters (safeText would return it as it is).
bool isSafeText(std::string_view text);

/* Console and window */
// text with every control character and every malformed byte replaced by
// one '?' (a C1 control, two bytes in UTF-8, becomes one '?').
std::string safeText(std::string_view text);

// safeText, in double quotes (with '"' and '\' escaped by a backslash) when
// it is empty or holds a space, a parenthesis, a quote or a backslash: such
// a name cannot pass for the text around it on a line ("a (count 999)"
// restarting once).
std::string quotedSafeText(std::string_view text);
