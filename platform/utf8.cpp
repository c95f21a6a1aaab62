/*
 * Converts between code points and UTF-8 bytes. The encoder trusts its caller's value, while the
 * decoder checks each sequence in full, and the whole-text check simply steps through the text
 * with that decoder.
 */
#include "platform/utf8.h"

namespace kv {

void AppendUtf8(std::string& out, char32_t code) {
    if (code < 0x80) {
        out += char(code);
    } else if (code < 0x800) {
        out += char(0xC0 | (code >> 6));
        out += char(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        // The top bits go into the lead byte, then six bits into each following byte: U+20AC
        // becomes E2 82 AC.
        out += char(0xE0 | (code >> 12));
        out += char(0x80 | ((code >> 6) & 0x3F));
        out += char(0x80 | (code & 0x3F));
    } else {
        out += char(0xF0 | (code >> 18));
        out += char(0x80 | ((code >> 12) & 0x3F));
        out += char(0x80 | ((code >> 6) & 0x3F));
        out += char(0x80 | (code & 0x3F));
    }
}

std::size_t Utf8CharacterAt(std::string_view text, std::size_t at, char32_t* code) {
    if (at >= text.size()) return 0;
    const auto lead = static_cast<unsigned char>(text[at]);
    std::size_t length = 0;
    char32_t value = 0;
    if (lead < 0x80) {
        length = 1;
        value = lead;
    } else if (lead >= 0xC2 && lead <= 0xDF) {  // 0xC0 and 0xC1 only start overlong forms
        length = 2;
        value = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        value = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {  // beyond 0xF4 lies past U+10FFFF
        length = 4;
        value = lead & 0x07;
    } else {
        return 0;
    }
    // Subtracting is safe from wrap-around because at is already known to be below the size.
    if (length > text.size() - at) return 0;
    for (std::size_t i = 1; i < length; ++i) {
        const auto next = static_cast<unsigned char>(text[at + i]);
        if ((next & 0xC0) != 0x80) return 0;
        value = (value << 6) | (next & 0x3F);
    }
    // Two-byte forms need no test here, as a lead of 0xC2 or more gives at least 0x80. E0 80 AF
    // would give 0x2F and is refused.
    const bool overlong = (length == 3 && value < 0x800) || (length == 4 && value < 0x10000);
    const bool surrogate = value >= 0xD800 && value <= 0xDFFF;
    // Lead 0xF4 can still pass the limit: F4 90 80 80 gives 0x110000.
    if (overlong || surrogate || value > 0x10FFFF) return 0;
    if (code) *code = value;
    return length;
}

bool IsWellFormedUtf8(std::string_view text) {
    // Empty text counts as well-formed.
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t length = Utf8CharacterAt(text, at);
        if (length == 0) return false;
        at += length;
    }
    return true;
}

}  // namespace kv
