/*
 * Decodes one UTF-8 sequence at a time and shortens text at the borders that decoding finds. A
 * length of 0 marks a byte that begins no sequence; utf8Prefix counts it as one byte, so its walk
 * moves on over malformed input too.
 */
#include "base/utf8_text.h"

Utf8Char decodeUtf8(std::string_view text, std::size_t i) {
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    if (lead < 0x80) return {lead, 1};
    const Utf8Char stray{lead, 0};
    // C0 and C1 could begin only overlong forms, and F5 and above would pass U+10FFFF, so they get
    // no length.
    std::size_t length = lead >= 0xC2 && lead <= 0xDF ? 2 : lead >= 0xE0 && lead <= 0xEF ? 3
                       : lead >= 0xF0 && lead <= 0xF4 ? 4 : 0;
    if (length == 0 || i + length > text.size()) return stray;
    // The second byte's range excludes overlong forms, surrogates and values past U+10FFFF.
    unsigned char low = lead == 0xE0 ? 0xA0 : lead == 0xF0 ? 0x90 : 0x80;
    unsigned char high = lead == 0xED ? 0x9F : lead == 0xF4 ? 0x8F : 0xBF;
    // Keeps the lead's payload bits. For E2 82 AC the mask 0x7F >> 3 is 0x0F, which leaves 2; the
    // loop then makes 0x82 and 0x20AC.
    char32_t code = lead & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k) {
        const unsigned char next = byte(i + k);
        if (next < low || next > high) return stray;
        code = code << 6 | (next & 0x3F);
        low = 0x80;
        high = 0xBF;
    }
    return {code, length};
}

std::size_t utf8Length(std::string_view text, std::size_t i) { return decodeUtf8(text, i).length; }

std::string_view utf8Prefix(std::string_view text, std::size_t maxBytes) {
    if (text.size() <= maxBytes) return text;
    std::size_t end = 0;
    while (end < text.size()) {
        std::size_t length = utf8Length(text, end);
        std::size_t next = end + (length ? length : 1);
        if (next > maxBytes) break;
        end = next;
    }
    return text.substr(0, end);
}

std::string_view utf8DropLast(std::string_view text) {
    if (text.empty()) return text;
    // A character is at most four bytes: look for the one that ends the text.
    const std::size_t from = text.size() > 4 ? text.size() - 4 : 0;
    // For 'a' followed by E2 82 AC, start 0 has length 1 of 4 left; start 1 has 3 of 3, so "a"
    // remains.
    for (std::size_t start = from; start < text.size(); ++start) {
        if (utf8Length(text, start) == text.size() - start) return text.substr(0, start);
    }
    return text.substr(0, text.size() - 1);
}
