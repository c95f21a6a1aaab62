/*
 * Converts text between Mac Roman and UTF-8 with one table for the upper 128 bytes; bytes below
 * 0x80 mean the same in both. One direction indexes the table by byte, the other searches it by
 * code point. No code point occurs twice in it, so a byte converted to UTF-8 comes back as itself.
 */
#include "platform/mac_roman.h"

#include <cstddef>

#include "platform/utf8.h"

namespace kv {

namespace {

// Unicode code points of the bytes 0x80-0xFF in Mac Roman.
constexpr char16_t kMacRomanHigh[128] = {
    0x00C4, 0x00C5, 0x00C7, 0x00C9, 0x00D1, 0x00D6, 0x00DC, 0x00E1,
    0x00E0, 0x00E2, 0x00E4, 0x00E3, 0x00E5, 0x00E7, 0x00E9, 0x00E8,
    0x00EA, 0x00EB, 0x00ED, 0x00EC, 0x00EE, 0x00EF, 0x00F1, 0x00F3,
    0x00F2, 0x00F4, 0x00F6, 0x00F5, 0x00FA, 0x00F9, 0x00FB, 0x00FC,
    0x2020, 0x00B0, 0x00A2, 0x00A3, 0x00A7, 0x2022, 0x00B6, 0x00DF,
    0x00AE, 0x00A9, 0x2122, 0x00B4, 0x00A8, 0x2260, 0x00C6, 0x00D8,
    0x221E, 0x00B1, 0x2264, 0x2265, 0x00A5, 0x00B5, 0x2202, 0x2211,
    0x220F, 0x03C0, 0x222B, 0x00AA, 0x00BA, 0x03A9, 0x00E6, 0x00F8,
    0x00BF, 0x00A1, 0x00AC, 0x221A, 0x0192, 0x2248, 0x2206, 0x00AB,
    0x00BB, 0x2026, 0x00A0, 0x00C0, 0x00C3, 0x00D5, 0x0152, 0x0153,
    0x2013, 0x2014, 0x201C, 0x201D, 0x2018, 0x2019, 0x00F7, 0x25CA,
    0x00FF, 0x0178, 0x2044, 0x20AC, 0x2039, 0x203A, 0xFB01, 0xFB02,
    0x2021, 0x00B7, 0x201A, 0x201E, 0x2030, 0x00C2, 0x00CA, 0x00C1,
    0x00CB, 0x00C8, 0x00CD, 0x00CE, 0x00CF, 0x00CC, 0x00D3, 0x00D4,
    0xF8FF, 0x00D2, 0x00DA, 0x00DB, 0x00D9, 0x0131, 0x02C6, 0x02DC,
    0x00AF, 0x02D8, 0x02D9, 0x02DA, 0x00B8, 0x02DD, 0x02DB, 0x02C7,
};

}  // namespace

std::string MacRomanToUtf8(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (unsigned char c : text) {
        if (c < 0x80) {
            out.push_back(char(c));
            continue;
        }
        // Byte 0x8A takes entry 10, which is U+00E4. Such characters need two or three bytes, so
        // out may outgrow the reserved size.
        AppendUtf8(out, kMacRomanHigh[c - 0x80]);
    }
    return out;
}

std::string Utf8ToMacRoman(const std::string& text, char missing) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        // The code point and the length of its sequence; anything malformed counts as missing.
        char32_t u = 0;
        std::size_t length = 1;
        if (c < 0x80) {
            u = c;
        } else if ((c & 0xE0) == 0xC0) {
            u = c & 0x1F;
            length = 2;
        } else if ((c & 0xF0) == 0xE0) {
            u = c & 0x0F;
            length = 3;
        } else if ((c & 0xF8) == 0xF0) {
            u = c & 0x07;
            length = 4;
        } else {
            // A stray continuation byte, or one from 0xF8 up. U+FFFD is not in the table, so it
            // ends up as missing.
            u = 0xFFFD;
        }
        if (length > 1) {
            // A sequence the text ends inside is malformed as a whole.
            const bool cut = i + length > text.size();
            // Shortened so that the loop below cannot read past the text.
            if (cut) length = text.size() - i;
            for (std::size_t k = 1; k < length; ++k) {
                const auto next = static_cast<unsigned char>(text[i + k]);
                if ((next & 0xC0) != 0x80) {
                    // The sequence ends before the byte that does not belong, which then starts
                    // the next round: E2 41 gives missing, then "A".
                    length = k;
                    u = 0xFFFD;
                    break;
                }
                // Each continuation byte adds six bits: C3 A4 starts with 3 and becomes 0xE4,
                // found at entry 10 and written as 0x8A.
                u = (u << 6) | (next & 0x3F);
            }
            // Without this a lone C3 at the end would leave u at 3 and come out as a control
            // character.
            if (cut) u = 0xFFFD;
        }
        i += length;
        if (u < 0x80) {
            out.push_back(char(u));
            continue;
        }
        char byte = missing;
        for (std::size_t b = 0; b < 128; ++b) {
            if (kMacRomanHigh[b] == u) {
                byte = char(0x80 + b);
                break;
            }
        }
        out.push_back(byte);
    }
    return out;
}

}  // namespace kv
