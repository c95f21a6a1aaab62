// The one UTF-8 writer and reader, checked against glibc's iconv as an independent decoder.
#include <gtest/gtest.h>

#include <iconv.h>

#include <cstdint>
#include <optional>
#include <string>

#include "platform/utf8.h"

using namespace kv;

namespace {

// iconv's reading of bytes as exactly one UTF-8 character: its code point, or nothing when
// iconv refuses them or finds more or less than one character.
class IconvUtf8 {
public:
    // UTF-32LE fixes the byte order and writes no byte order mark, so each character comes out as
    // exactly four bytes. iconv_open reports failure as -1 cast to iconv_t, not as null.
    IconvUtf8() : m_cd(::iconv_open("UTF-32LE", "UTF-8")) {}
    ~IconvUtf8() {
        if (m_cd != reinterpret_cast<iconv_t>(-1)) ::iconv_close(m_cd);
    }
    // A copy would close the same descriptor twice.
    IconvUtf8(const IconvUtf8&) = delete;
    IconvUtf8& operator=(const IconvUtf8&) = delete;
    bool ok() const { return m_cd != reinterpret_cast<iconv_t>(-1); }

    // The first call, with null buffers, resets the converter, so a sequence refused earlier
    // cannot affect this one.
    std::optional<char32_t> One(const std::string& bytes) {
        ::iconv(m_cd, nullptr, nullptr, nullptr, nullptr);
        // iconv takes a pointer to non-const input and advances it, so it works on a copy.
        std::string in = bytes;
        char* from = in.data();
        std::size_t fromLeft = in.size();
        unsigned char out[16] = {};
        char* to = reinterpret_cast<char*>(out);
        std::size_t toLeft = sizeof out;
        // A malformed or cut sequence makes iconv return -1.
        if (::iconv(m_cd, &from, &fromLeft, &to, &toLeft) == std::size_t(-1) || fromLeft != 0) return std::nullopt;
        // Two characters would fill 8 bytes and none would fill 0; only 4 means exactly one.
        if (sizeof out - toLeft != 4) return std::nullopt;
        // Lowest byte first: U+20AC arrives as AC 20 00 00. The top byte is made unsigned before
        // the shift, so it cannot overflow an int.
        return char32_t(out[0] | (out[1] << 8) | (out[2] << 16) | (std::uint32_t(out[3]) << 24));
    }

private:
    iconv_t m_cd;
};

TEST(Utf8, EveryScalarValueIsWrittenAsIconvReadsItAndReadBack) {
    IconvUtf8 iconv;
    ASSERT_TRUE(iconv.ok());
    for (char32_t code = 0; code <= 0x10FFFF; ++code) {
        // Surrogates are not scalar values and have no UTF-8 form.
        if (code >= 0xD800 && code <= 0xDFFF) continue;
        std::string bytes;
        AppendUtf8(bytes, code);
        ASSERT_EQ(bytes.size(), code < 0x80 ? 1u : code < 0x800 ? 2u : code < 0x10000 ? 3u : 4u) << std::hex << std::uint32_t(code);
        ASSERT_EQ(iconv.One(bytes), std::optional<char32_t>(code)) << std::hex << std::uint32_t(code);
        char32_t back = 0;
        ASSERT_EQ(Utf8CharacterAt(bytes, 0, &back), bytes.size()) << std::hex << std::uint32_t(code);
        ASSERT_EQ(std::uint32_t(back), std::uint32_t(code));
    }
}

// Every sequence of two bytes, every three-byte sequence with a lead of 0xE0, 0xED or 0xEF,
// and four-byte ones around the edges: a character is read exactly where iconv reads one.
TEST(Utf8, WellFormedExactlyWhereIconvAgrees) {
    IconvUtf8 iconv;
    ASSERT_TRUE(iconv.ok());
    // An ASSERT in here leaves only the lambda, so the loops go on after a mismatch.
    auto check = [&](const std::string& bytes) {
        const std::optional<char32_t> expected = iconv.One(bytes);
        // A marker value that shows whether a refused sequence wrote to the output.
        char32_t code = 0xABCD;
        const std::size_t length = Utf8CharacterAt(bytes, 0, &code);
        const bool whole = length == bytes.size();
        ASSERT_EQ(whole, expected.has_value()) << testing::PrintToString(bytes);
        if (whole) ASSERT_EQ(std::uint32_t(code), std::uint32_t(*expected));
        if (length == 0) ASSERT_EQ(std::uint32_t(code), 0xABCDu) << "left alone";
    };
    // An ASCII lead would make two characters, so it is dropped and the second byte is tested
    // alone.
    for (int a = 0; a < 256; ++a)
        for (int b = 0; b < 256; ++b) check(std::string{char(a), char(b)}.substr(a < 0x80 ? 1 : 0));
    for (const int lead : {0xE0, 0xED, 0xEF})
        for (int b = 0x70; b < 0xD0; ++b)
            for (int c = 0x70; c < 0xD0; ++c) check(std::string{char(lead), char(b), char(c)});
    // 0xF0 needs a second byte from 0x90 and 0xF4 one up to 0x8F; the other leads never start a
    // character.
    for (const int lead : {0xF0, 0xF4, 0xF5, 0xF7, 0xF8, 0xFF})
        for (int b = 0x70; b < 0xD0; ++b) check(std::string{char(lead), char(b), char(0x80), char(0xBF)});
}

TEST(Utf8, CutAndStrayBytesStartNoCharacter) {
    // The characters start at offsets 0, 1, 3 and 6, and the text is 10 bytes long.
    const std::string text = "a\xC3\xA4\xE2\x82\xAC\xF0\x9F\x8E\xB5";  // a, U+00E4, U+20AC, U+1F3B5
    EXPECT_TRUE(IsWellFormedUtf8(text));
    EXPECT_EQ(Utf8CharacterAt(text, 0), 1u);
    EXPECT_EQ(Utf8CharacterAt(text, 1), 2u);
    EXPECT_EQ(Utf8CharacterAt(text, 2), 0u) << "a continuation byte";
    EXPECT_EQ(Utf8CharacterAt(text, 3), 3u);
    EXPECT_EQ(Utf8CharacterAt(text, 6), 4u);
    EXPECT_EQ(Utf8CharacterAt(text, text.size()), 0u) << "past the end";
    // Cuts at 7, 8 and 9 leave one, two or three bytes of the last character.
    for (std::size_t cut = 7; cut < text.size(); ++cut) {
        EXPECT_EQ(Utf8CharacterAt(std::string_view(text).substr(0, cut), 6), 0u) << cut;
        EXPECT_FALSE(IsWellFormedUtf8(std::string_view(text).substr(0, cut))) << cut;
    }
    EXPECT_TRUE(IsWellFormedUtf8(""));
    EXPECT_FALSE(IsWellFormedUtf8("\xC0\x80"));
    EXPECT_FALSE(IsWellFormedUtf8("\xED\xA0\x80"));
}

}  // namespace
