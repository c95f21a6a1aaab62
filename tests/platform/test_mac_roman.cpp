// Mac Roman, the 8-bit text of the engine's messages, to and from UTF-8.
#include <gtest/gtest.h>

#include <string>

#include "platform/mac_roman.h"

using namespace kv;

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
