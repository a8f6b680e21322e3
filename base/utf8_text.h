// Process-controlled bytes cut and inspected as UTF-8 without trusting them:
// a well-formed sequence is one character, any other byte one on its own.
// The one decoder every output and every cut uses.
#pragma once

#include <cstddef>
#include <string_view>

/* Decoding */
struct Utf8Char {
    char32_t code = 0;       // the code point; the byte itself when length is 0
    std::size_t length = 0;  // 1 to 4; 0 when no well-formed sequence begins here
};
// The character at text[i] (i < text.size()). Not well-formed: a stray byte,
// an overlong form, a surrogate, a value past U+10FFFF, a sequence cut by
// the end.
Utf8Char decodeUtf8(std::string_view text, std::size_t i);

// decodeUtf8(text, i).length.
std::size_t utf8Length(std::string_view text, std::size_t i);

/* Cuts */
// The longest start of text of at most maxBytes that does not end inside a
// well-formed sequence.
std::string_view utf8Prefix(std::string_view text, std::size_t maxBytes);

// text without its last character (a well-formed sequence, or else one
// byte); empty stays empty. For cutting a text down until it fits.
std::string_view utf8DropLast(std::string_view text);
