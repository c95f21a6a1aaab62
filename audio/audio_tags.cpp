/*
 * Makes the text that goes into audio tags: valid UTF-8 on one line and of bounded length,
 * whatever bytes the song held. CleanTagText decodes one character at a time with Utf8Length,
 * falls back to Windows-1252 for a byte that does not fit, and writes the code point back with
 * AppendUtf8. SongTitle picks which text to clean, and Utf16FromUtf8 converts the result for
 * formats that want UTF-16.
 */
#include "audio/audio_tags.h"

#include <array>
#include <cstdint>

#include "build_info.h"

namespace kv {

namespace {

// Windows-1252 at 0x80..0x9F; the five bytes it leaves undefined become U+FFFD.
constexpr std::array<char32_t, 32> kCp1252High = {
    0x20AC, 0xFFFD, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0xFFFD, 0x017D, 0xFFFD, 0xFFFD, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0xFFFD, 0x017E, 0x0178};

// Length of the well-formed UTF-8 character at s[at], or 0 when there is none.
std::size_t Utf8Length(std::string_view s, std::size_t at, char32_t* cp) {
    // Unsigned, because a plain char may be negative from 0x80 up and would fail the range checks.
    const auto b = [&](std::size_t i) { return std::uint8_t(s[at + i]); };
    const std::uint8_t lead = b(0);
    std::size_t n = 0;
    char32_t v = 0;
    if (lead < 0x80) {
        *cp = lead;
        return 1;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
        // 0xC0 and 0xC1 are left out as leads, since they could only start overlong forms of
        // ASCII.
        n = 2;
        v = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        n = 3;
        v = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        n = 4;
        v = lead & 0x07;
    } else {
        return 0;
    }
    // Must come before the loop, which reads the following bytes.
    if (at + n > s.size()) return 0;
    for (std::size_t i = 1; i < n; ++i) {
        if ((b(i) & 0xC0) != 0x80) return 0;
        // Each following byte adds six bits: C3 A9 starts with 3 and becomes (3 << 6) | 0x29 =
        // U+00E9.
        v = (v << 6) | (b(i) & 0x3F);
    }
    // No overlong forms, no surrogates, nothing past the last code point.
    if ((n == 3 && v < 0x800) || (n == 4 && (v < 0x10000 || v > 0x10FFFF)) ||
        (v >= 0xD800 && v <= 0xDFFF))
        return 0;
    *cp = v;
    return n;
}

void AppendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += char(cp);
    } else if (cp < 0x800) {
        out += char(0xC0 | (cp >> 6));
        out += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += char(0xE0 | (cp >> 12));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    } else {
        out += char(0xF0 | (cp >> 18));
        out += char(0x80 | ((cp >> 12) & 0x3F));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    }
}

bool IsControl(char32_t cp) { return cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp < 0xA0); }

}  // namespace

std::string SoftwareTag() { return std::string("Korvanto ") + KV_VERSION_STRING; }

std::string CleanTagText(std::string_view text, std::size_t maxBytes) {
    std::string out;
    std::size_t kept = 0;  // length of out up to its last character that is not a space
    for (std::size_t at = 0; at < text.size();) {
        char32_t cp = 0;
        std::size_t n = Utf8Length(text, at, &cp);
        if (n == 0) {
            const std::uint8_t byte = std::uint8_t(text[at]);
            // Utf8Length accepts every byte below 0x80, so the index cannot go negative. Byte 0x92
            // reads entry 18, U+2019; 0xE9 stands for U+00E9 itself.
            cp = byte < 0xA0 ? kCp1252High[byte - 0x80] : char32_t(byte);
            n = 1;
        }
        at += n;
        if (IsControl(cp)) cp = U' ';
        if (cp == U' ' && out.empty()) continue;
        const std::size_t before = out.size();
        AppendUtf8(out, cp);
        // The character is added whole and taken back whole: at 249 bytes with a limit of 250, a
        // two-byte one is dropped, not split.
        if (out.size() > maxBytes) {
            out.resize(before);
            break;
        }
        if (cp != U' ') kept = out.size();
    }
    out.resize(kept);
    return out;
}

std::string SongTitle(std::string_view sequenceName, const std::filesystem::path& source) {
    std::string title = CleanTagText(sequenceName);
    // A sequence name of nothing but spaces and control characters also ends up here.
    if (title.empty()) title = CleanTagText(source.stem().string());
    return title;
}

std::u16string Utf16FromUtf8(std::string_view utf8) {
    std::u16string out;
    out.reserve(utf8.size());
    for (std::size_t at = 0; at < utf8.size();) {
        char32_t cp = 0;
        std::size_t n = Utf8Length(utf8, at, &cp);
        if (n == 0) {
            cp = 0xFFFD;
            n = 1;
        }
        at += n;
        if (cp >= 0x10000) {
            // A surrogate pair carries ten bits in each half: U+1F3B5 leaves 0xF3B5, which gives
            // D83C DFB5.
            cp -= 0x10000;
            out += char16_t(0xD800 + (cp >> 10));
            out += char16_t(0xDC00 + (cp & 0x3FF));
        } else {
            out += char16_t(cp);
        }
    }
    return out;
}

}  // namespace kv
