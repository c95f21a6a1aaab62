#include "ui/path_text.h"

#include <cstdint>

namespace kv {

namespace {

// Length of the well-formed UTF-8 sequence at bytes[i], or 0 when there is none.
std::size_t SequenceAt(const std::string& bytes, std::size_t i) {
    const auto b0 = std::uint8_t(bytes[i]);
    if (b0 < 0x80) return 1;
    const std::size_t length = (b0 >> 5) == 6 ? 2 : (b0 >> 4) == 14 ? 3 : (b0 >> 3) == 30 ? 4 : 0;
    if (length == 0 || i + length > bytes.size()) return 0;
    char32_t c = length == 2 ? (b0 & 0x1F) : length == 3 ? (b0 & 0x0F) : (b0 & 0x07);
    for (std::size_t k = 1; k < length; ++k) {
        const auto b = std::uint8_t(bytes[i + k]);
        if ((b & 0xC0) != 0x80) return 0;
        c = (c << 6) | (b & 0x3F);
    }
    constexpr char32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
    if (c < kLeast[length] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0;
    return length;
}

}  // namespace

wxString PathText(const std::string& bytes) {
    wxString text;
    std::size_t run = 0;  // start of the well-formed bytes not yet added
    std::size_t i = 0;
    while (i < bytes.size()) {
        if (const std::size_t length = SequenceAt(bytes, i)) {
            i += length;
            continue;
        }
        text += wxString::FromUTF8(bytes.data() + run, i - run);
        text += wxString::Format("\\x%02X", unsigned(std::uint8_t(bytes[i])));
        run = ++i;
    }
    text += wxString::FromUTF8(bytes.data() + run, bytes.size() - run);
    return text;
}

std::filesystem::path PathFromToolkit(const wxString& path) {
    // The toolkit's file name conversion keeps undecodable bytes in a form it turns back into them.
    const wxCharBuffer bytes = path.fn_str();
    if (bytes.data() && (bytes.length() > 0 || path.empty())) return std::string(bytes.data(), bytes.length());
    return path.utf8_string();
}

}  // namespace kv
