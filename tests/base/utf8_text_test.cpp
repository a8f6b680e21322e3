// The one UTF-8 decoder and the cuts built on it, as tables: every kind of
// sequence the kernel may hand over in a name, well-formed or not.
#include <gtest/gtest.h>

#include <string>

#include "base/utf8_text.h"

namespace {

TEST(DecodeUtf8, CodePointOrNoSequence) {
    struct Case {
        std::string bytes;
        char32_t code;
        std::size_t length;
    } cases[] = {
        {"a", U'a', 1},
        {std::string(1, '\0'), 0, 1},
        {"\x7f", 0x7F, 1},
        {"\xc2\x80", 0x80, 2},              // the first two-byte character, C1
        {"\xc3\xa9", 0xE9, 2},
        {"\xdf\xbf", 0x7FF, 2},
        {"\xe0\xa0\x80", 0x800, 3},
        {"\xe2\x80\xae", 0x202E, 3},        // a bidi override
        {"\xef\xbf\xbd", 0xFFFD, 3},
        {"\xf0\x9f\x98\x80", 0x1F600, 4},
        {"\xf4\x8f\xbf\xbf", 0x10FFFF, 4},  // the last code point
        // No sequence begins here: the byte itself, length 0.
        {"\x80", 0x80, 0},                  // a stray continuation
        {"\xc3", 0xC3, 0},                  // cut by the end
        {"\xe2\x82", 0xE2, 0},
        {"\xe2\x82x", 0xE2, 0},             // cut by an ASCII byte
        {"\xc0\xaf", 0xC0, 0},              // overlong '/'
        {"\xc1\xbf", 0xC1, 0},
        {"\xe0\x80\xaf", 0xE0, 0},          // overlong, three bytes
        {"\xf0\x8f\xbf\xbf", 0xF0, 0},      // overlong, four bytes
        {"\xed\xa0\x80", 0xED, 0},          // a surrogate
        {"\xf4\x90\x80\x80", 0xF4, 0},      // past U+10FFFF
        {"\xf5\x80\x80\x80", 0xF5, 0},
        {"\xff", 0xFF, 0},
    };
    for (const Case& c : cases) {
        const Utf8Char got = decodeUtf8(c.bytes, 0);
        EXPECT_EQ(static_cast<unsigned>(got.code), static_cast<unsigned>(c.code)) << c.bytes;
        EXPECT_EQ(got.length, c.length) << c.bytes;
        EXPECT_EQ(utf8Length(c.bytes, 0), c.length) << c.bytes;
    }
    // Decoding starts where it is asked to, and never reads past the end.
    EXPECT_EQ(decodeUtf8("ab\xc3\xa9", 2).code, 0xE9u);
    EXPECT_EQ(decodeUtf8(std::string_view("\xc3\xa9", 1), 0).length, 0u);
}

TEST(Utf8Prefix, EndsBetweenCharacters) {
    struct Case {
        std::string text;
        std::size_t max;
        std::string prefix;
    } cases[] = {
        {"abc", 5, "abc"},
        {"ab\xe2\x82\xac", 4, "ab"},
        {"ab\xe2\x82\xac", 5, "ab\xe2\x82\xac"},
        {"\xf0\x9f\x98\x80x", 3, ""},
        {"a\xe2\x82", 2, "a\xe2"},  // a torn sequence is stray bytes
        {"", 0, ""},
    };
    for (const Case& c : cases) EXPECT_EQ(utf8Prefix(c.text, c.max), c.prefix) << c.text << " " << c.max;
}

TEST(Utf8DropLast, DropsOneWholeCharacter) {
    struct Case {
        std::string text, rest;
    } cases[] = {
        {"", ""},
        {"a", ""},
        {"ab", "a"},
        {"a\xc3\xa9", "a"},
        {"\xe2\x82\xac\xe2\x82\xac", "\xe2\x82\xac"},
        {"x\xf0\x9f\x98\x80", "x"},
        {"a\xe2\x82", "a\xe2"},      // torn: its bytes go one by one
        {"\xc3\xa9\xa9", "\xc3\xa9"},  // a continuation too many is a byte of its own
        {"\xff\xfe", "\xff"},
    };
    for (const Case& c : cases) EXPECT_EQ(utf8DropLast(c.text), c.rest) << c.text;
}

}  // namespace
