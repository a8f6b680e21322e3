// The one text policy: which characters never show as themselves, how a
// text splits into pieces, and the '?' rendering the console and the window
// share. The JSON and metrics renderings are tested beside their writers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/safe_text.h"

namespace {

using namespace std::string_literals;

TEST(IsControlCharacter, ControlsAndTheirNeighbours) {
    struct Case {
        char32_t code;
        bool control;
    } cases[] = {
        {0x00, true},   {0x09, true},   {0x1B, true},   {0x1F, true},   {0x20, false},  {0x7E, false},
        {0x7F, true},   {0x80, true},   {0x9B, true},   {0x9F, true},   {0xA0, false},  {0xE9, false},
        {0x061B, false}, {0x061C, true}, {0x200D, false}, {0x200E, true}, {0x200F, true}, {0x2029, true},
        {0x2028, true}, {0x2027, false}, {0x202A, true}, {0x202E, true},
        {0x202F, false}, {0x2065, false}, {0x2066, true}, {0x2069, true}, {0x206A, false}, {0xFFFD, false},
    };
    for (const Case& c : cases) EXPECT_EQ(isControlCharacter(c.code), c.control) << std::hex << static_cast<unsigned>(c.code);
}

std::string described(std::string_view text) {
    std::string out;
    forEachPiece(text, [&](const TextPiece& p) {
        // Appends, not concatenations: GCC 12 at -O3 warns of overlapping
        // copies in those (a false positive, -Wrestrict).
        if (p.kind == PieceKind::Shown) out.append("[").append(p.bytes).append("]");
        else if (p.kind == PieceKind::Control)
            out.append("C").append(std::to_string(p.code)).append("/").append(std::to_string(p.bytes.size()));
        else out.append("M").append(std::to_string(p.code));
    });
    return out;
}

TEST(ForEachPiece, RunsControlsAndMalformedBytesInOrder) {
    struct Case {
        std::string text, pieces;
    } cases[] = {
        {"", ""},
        {"plain", "[plain]"},
        {"caf\xc3\xa9 \xe2\x82\xac", "[caf\xc3\xa9 \xe2\x82\xac]"},   // shown characters stay one run
        {"a\x1b[2Jb", "[a]C27/1[[2Jb]"},
        {"\x7f\x7f", "C127/1C127/1"},
        {"x\xc2\x9b" "1m", "[x]C155/2[1m]"},                      // C1 CSI in UTF-8
        {"\xe2\x80\xae" "fdp.exe", "C8238/3[fdp.exe]"},            // U+202E
        {"bad\xff\xfeutf", "[bad]M255M254[utf]"},
        {"\x9b", "M155"},                                         // a stray C1 byte
        {"\xe2\x82", "M226M130"},                                 // a torn character, byte by byte
        {"\xed\xa0\x80", "M237M160M128"},                         // a surrogate
        {"a\0b"s, "[a]C0/1[b]"},
    };
    for (const Case& c : cases) EXPECT_EQ(described(c.text), c.pieces) << c.text;
}

TEST(SafeText, OneQuestionMarkPerControlOrMalformedByte) {
    struct Case {
        std::string text, safe;
    } cases[] = {
        {"a\0b\x1f\x20\x7e\x7f"s, "a?b? ~?"},              // C0 and DEL
        {"", ""},
        {"tab\there\r\n", "tab?here??"},
        {"x\xc2\x80y\xc2\x9b[2J", "x?y?[2J"},                // C1 in UTF-8: one '?' each
        {"\xc2\xa0\xc2\x7f", "\xc2\xa0??"},                // NBSP kept; a lead before DEL
        {"\x9b[31m\x85", "?[31m?"},                          // stray C1 bytes
        {"\xe2\x80\x94\xe2\x80", "\xe2\x80\x94??"},         // an em dash, then a torn one
        {"\xc3\xa9t\xff\xa0", "\xc3\xa9t??"},               // malformed bytes never pass raw
        {"bad\xff\xfeutf", "bad??utf"},
        {"\xe0\x80\x80", "???"},                             // overlong
        {"\xf0\x9f\x98\x80!", "\xf0\x9f\x98\x80!"},         // four bytes
        {"\xed\xa0\x80", "???"},                             // a surrogate is not UTF-8
        // Bidirectional controls: embeddings and overrides, isolates, marks.
        {"a\xe2\x80\xaa\xe2\x80\xab\xe2\x80\xac\xe2\x80\xad\xe2\x80\xaez", "a?????z"},
        {"\xe2\x81\xa6\xe2\x81\xa7\xe2\x81\xa8\xe2\x81\xa9", "????"},
        {"\xe2\x80\x8e\xe2\x80\x8f\xd8\x9c", "???"},
        {"\xe2\x80\xa8\xe2\x80\xa9", "??"},                  // line and paragraph separators
        {"\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa", "\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa"},  // neighbours stay
    };
    for (const Case& c : cases) {
        EXPECT_EQ(safeText(c.text), c.safe) << c.text;
        EXPECT_EQ(isSafeText(c.text), c.text == c.safe) << c.text;
    }
}

TEST(QuotedSafeText, QuotesWhatCouldPassForTheLineAroundIt) {
    struct Case {
        std::string text, shown;
    } cases[] = {
        {"crashy", "crashy"},
        {"", "\"\""},
        {"a (count 999)", "\"a (count 999)\""},
        {"say \"hi\"", "\"say \\\"hi\\\"\""},
        {"back\\slash", "\"back\\\\slash\""},
        {"esc\x1b[0m", "esc?[0m"},              // made safe first, then quoted if need be
        {"two words\xff", "\"two words?\""},
    };
    for (const Case& c : cases) EXPECT_EQ(quotedSafeText(c.text), c.shown) << c.text;
}

}  // namespace
