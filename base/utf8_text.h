// Process-controlled bytes cut and inspected as UTF-8 without trusting them:
// a well-formed sequence is one character, any other byte one on its own.
#pragma once

#include <cstddef>
#include <string_view>

// The length of the well-formed UTF-8 sequence at text[i] (1 to 4), or 0
// when none begins there (a stray byte, an overlong form, a surrogate, a
// value past U+10FFFF, a sequence cut by the end).
std::size_t utf8Length(std::string_view text, std::size_t i);

// The longest start of text of at most maxBytes that does not end inside a
// well-formed sequence.
std::string_view utf8Prefix(std::string_view text, std::size_t maxBytes);
