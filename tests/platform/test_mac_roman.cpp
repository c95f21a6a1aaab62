// Mac Roman, the 8-bit text of the engine's messages, to and from UTF-8.
#include <gtest/gtest.h>

#include <string>

#include "platform/mac_roman.h"

using namespace kv;

TEST(MacRoman, HighBytesReadAsTheirCharacters) {
    EXPECT_EQ(MacRomanToUtf8("abc"), "abc");
    // Capital and small a umlaut, the euro sign, the Apple logo (a private-use character).
    EXPECT_EQ(MacRomanToUtf8("\x80\x8A\xDB\xF0"), "\xC3\x84\xC3\xA4\xE2\x82\xAC\xEF\xA3\xBF");
}

TEST(MacRoman, EveryByteComesBackThroughUtf8) {
    std::string all;
    for (int b = 1; b < 256; ++b) all.push_back(char(b));
    EXPECT_EQ(Utf8ToMacRoman(MacRomanToUtf8(all)), all);
}

TEST(MacRoman, WhatMacRomanLacksBecomesAQuestionMark) {
    const struct {
        const char* utf8;
        const char* macRoman;
    } cases[] = {
        {"caf\xC3\xA9", "caf\x8E"},        // e acute
        {"\xE2\x82\xAC 5", "\xDB 5"},      // euro sign
        {"\xD0\x96", "?"},                 // Cyrillic Zhe: not in Mac Roman
        {"\xF0\x9F\x8E\xB5!", "?!"},       // a four-byte code point
        {"\xC3", "?"},                     // cut short
        {"\x80x", "?x"},                   // a continuation byte alone
    };
    for (const auto& c : cases) EXPECT_EQ(Utf8ToMacRoman(c.utf8), c.macRoman) << c.utf8;
}

// Only well-formed UTF-8 is read as characters: every byte of an overlong form, a surrogate, a
// cut sequence or a stray byte becomes the missing mark, so none of them turns into a NUL, a
// quote or a slash.
TEST(MacRoman, MalformedUtf8IsMissingByteByByte) {
    using namespace std::string_literals;
    const struct {
        std::string utf8;
        std::string macRoman;
    } cases[] = {
        {"a\xC0\x80" "b"s, "a??b"s},                 // overlong NUL
        {"\xC1\xBF"s, "??"s},                       // overlong DEL
        {"\xE0\x80\xA2"s, "???"s},                  // overlong quote
        {"\xF0\x80\x80\xAF"s, "????"s},             // overlong slash
        {"\xED\xA0\x80x"s, "???x"s},                // a surrogate half
        {"\xF4\x90\x80\x80"s, "????"s},             // past U+10FFFF
        {"\xE2\x82"s, "??"s},                       // euro sign cut short
        {"\xE2\x82 \xE2\x82\xAC"s, "?? \xDB"s},     // cut, then whole
        {"\xC3\xA9\xF0\x9F\x8E"s, "\x8E???"s},      // whole, then cut
        {"\xFF\xFE"s, "??"s},                       // bytes UTF-8 never uses
        {"\xC2\xA0\xE2\x80\xA0"s, "\xCA\xA0"s},     // valid: no-break space, dagger
        {"\x7F\x01"s, "\x7F\x01"s},                 // valid one-byte characters stay
    };
    for (const auto& c : cases) {
        const std::string got = Utf8ToMacRoman(c.utf8);
        EXPECT_EQ(got, c.macRoman) << testing::PrintToString(c.utf8);
        EXPECT_EQ(got.find('\0'), std::string::npos);
    }
    EXPECT_EQ(Utf8ToMacRoman("\xC0\x80"s, '_'), "__") << "the caller's mark is used";
}
