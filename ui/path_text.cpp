#include "ui/path_text.h"

#include <cstdint>

#include "platform/utf8.h"

namespace kv {

wxString PathText(const std::string& bytes) {
    wxString text;
    std::size_t run = 0;  // start of the well-formed bytes not yet added
    std::size_t i = 0;
    while (i < bytes.size()) {
        if (const std::size_t length = Utf8CharacterAt(bytes, i)) {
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
