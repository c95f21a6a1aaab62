// Feeds arbitrary bytes to the tag text cleaning, as a song's sequence name may hold them,
// and checks what every tag writer relies on: valid UTF-8 (no replacement is needed to read
// it as UTF-16), no control characters, no spaces at the ends, within the size limit, and
// stable when cleaned again.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "audio/audio_tags.h"

using namespace kv;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view in(reinterpret_cast<const char*>(data), size);
    const std::size_t limit = size % 300;
    const std::string out = CleanTagText(in, limit);
    if (out.size() > limit) __builtin_trap();
    if (CleanTagText(out, limit) != out) __builtin_trap();
    if (!out.empty() && (out.front() == ' ' || out.back() == ' ')) __builtin_trap();
    for (const unsigned char c : out)
        if (c < 0x20 || c == 0x7F) __builtin_trap();
    // Re-encoding the UTF-16 form gives the same bytes back only for valid UTF-8.
    std::size_t units = 0;
    for (const char16_t u : Utf16FromUtf8(out)) {
        if (u == 0xFFFD && out.find("\xEF\xBF\xBD") == std::string::npos) __builtin_trap();
        ++units;
    }
    if (units > out.size()) __builtin_trap();
    (void)SongTitle(in, "/x/y.mid");
    return 0;
}
