// The width cache on its own: exact keys, the bound, and refilling after it
// was emptied.
#include <gtest/gtest.h>

#include <string>

#include "toolkit/width_cache.h"

namespace {

using namespace std::string_literals;

std::string keyNumber(int i) { return "4194305\0w"s + std::to_string(i); }

TEST(WidthCache, KeysMatchByteForByte) {
    WidthCache cache;
    EXPECT_EQ(cache.find("anything"), std::nullopt);  // empty, nothing allocated yet
    const std::string keys[] = {""s, "a"s, "a\0"s, "\0a"s, "ab"s, "b"s, "7\0(x y) %s\xff"s};
    for (size_t i = 0; i < std::size(keys); ++i) cache.insert(keys[i], int32_t(10 + i));
    EXPECT_EQ(cache.size(), std::size(keys));
    for (size_t i = 0; i < std::size(keys); ++i) EXPECT_EQ(cache.find(keys[i]), int32_t(10 + i)) << i;
    for (const std::string& absent : {"a\0\0"s, "ba"s, "A"s, "7\0(x y) %s"s})
        EXPECT_EQ(cache.find(absent), std::nullopt);
    cache.insert("a", 99);  // already there: not a second entry, width kept
    EXPECT_EQ(cache.size(), std::size(keys));
    EXPECT_EQ(cache.find("a"), 11);
}

TEST(WidthCache, HoldsAtMost8193AndEmptiesBeforeTheNextInsert) {
    WidthCache cache;
    for (int i = 0; i < 8193; ++i) cache.insert(keyNumber(i), i);
    ASSERT_EQ(cache.size(), 8193u);
    int wrong = 0;
    for (int i = 0; i < 8193; ++i) wrong += cache.find(keyNumber(i)) != i;
    EXPECT_EQ(wrong, 0);

    cache.insert("one more", -1);
    EXPECT_EQ(cache.size(), 1u);
    EXPECT_EQ(cache.find("one more"), -1);
    EXPECT_EQ(cache.find(keyNumber(0)), std::nullopt);
    EXPECT_EQ(cache.find(keyNumber(8192)), std::nullopt);

    // Refilled after being emptied: no slot may still point at an old entry.
    for (int i = 0; i < 8192; ++i) cache.insert(keyNumber(i + 20000), 2 * i);
    ASSERT_EQ(cache.size(), 8193u);
    wrong = 0;
    for (int i = 0; i < 8192; ++i) {
        wrong += cache.find(keyNumber(i + 20000)) != 2 * i;
        wrong += cache.find(keyNumber(i)).has_value();
    }
    EXPECT_EQ(wrong, 0);
}

TEST(WidthCache, ClearForgetsEverything) {
    WidthCache cache;
    cache.insert("x", 1);
    cache.clear();
    EXPECT_EQ(cache.size(), 0u);
    EXPECT_EQ(cache.find("x"), std::nullopt);
    cache.insert("x", 2);
    EXPECT_EQ(cache.find("x"), 2);
}

}  // namespace
