/*
 * Turns raw name bytes into text fit to show. PrintableText steps through them by the lengths
 * Utf8CharacterAt gives, copying printable characters whole and escaping the rest through
 * AppendOctal, while HexBytes keeps every byte exactly.
 */
#include "batch/printable_text.h"

#include <cstdint>

#include "platform/utf8.h"

namespace kv {

namespace {

// Three digits are written even for small values, so a digit that follows cannot be read as part
// of the escape: 0x1B gives 0, 3, 3.
void AppendOctal(std::string& out, unsigned char byte) {
    out += '\\';
    out += char('0' + (byte >> 6));
    out += char('0' + ((byte >> 3) & 7));
    out += char('0' + (byte & 7));
}

}  // namespace

bool IsUtf8(std::string_view text) { return IsWellFormedUtf8(text); }

std::string PrintableText(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t length = Utf8CharacterAt(text, i);
        const auto lead = static_cast<unsigned char>(text[i]);
        // No character starts here: one byte is escaped and the next one tried, as adding a zero
        // length would loop forever.
        if (length == 0) {
            AppendOctal(out, lead);
            ++i;
            continue;
        }
        // U+0080..U+009F, the C1 controls, are 0xC2 0x80..0x9F.
        const bool c1 = length == 2 && lead == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0;
        // U+009B, bytes 0xC2 0x9B, comes out as \302\233.
        if (lead < 0x20 || lead == 0x7F || c1) {
            switch (lead) {
                case '\n': out += "\\n"; break;
                case '\r': out += "\\r"; break;
                case '\t': out += "\\t"; break;
                default:
                    for (std::size_t k = 0; k < length; ++k) AppendOctal(out, static_cast<unsigned char>(text[i + k]));
            }
        } else {
            out.append(text.substr(i, length));
        }
        i += length;
    }
    return out;
}

std::string HexBytes(std::string_view text) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size() * 2);
    for (const char c : text) {
        // char may be signed, and a negative value would index before kDigits.
        const auto byte = static_cast<unsigned char>(c);
        out += kDigits[byte >> 4];
        out += kDigits[byte & 15];
    }
    return out;
}

}  // namespace kv
