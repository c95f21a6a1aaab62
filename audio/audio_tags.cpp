#include "audio/audio_tags.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <vector>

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
    const auto b = [&](std::size_t i) { return std::uint8_t(s[at + i]); };
    const std::uint8_t lead = b(0);
    std::size_t n = 0;
    char32_t v = 0;
    if (lead < 0x80) {
        *cp = lead;
        return 1;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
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
    if (at + n > s.size()) return 0;
    for (std::size_t i = 1; i < n; ++i) {
        if ((b(i) & 0xC0) != 0x80) return 0;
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

// Reads a variable-length quantity at p[at..end); false when it runs past end or beyond 4 bytes.
bool ReadVlq(const std::vector<std::uint8_t>& p, std::size_t& at, std::uint32_t& value) {
    value = 0;
    for (int i = 0; i < 4; ++i) {
        if (at >= p.size()) return false;
        const std::uint8_t b = p[at++];
        value = (value << 7) | (b & 0x7F);
        if (!(b & 0x80)) return true;
    }
    return false;
}

std::uint32_t Be32(const std::uint8_t* p) {
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}

// The first copyright event of one track's events.
std::string CopyrightInTrack(const std::vector<std::uint8_t>& t) {
    std::size_t at = 0;
    std::uint8_t running = 0;
    while (at < t.size()) {
        std::uint32_t delta = 0;
        if (!ReadVlq(t, at, delta) || at >= t.size()) return {};
        std::uint8_t status = t[at];
        if (status & 0x80) {
            ++at;
        } else if (running) {
            status = running;
        } else {
            return {};
        }
        if (status == 0xFF) {
            if (at >= t.size()) return {};
            const std::uint8_t type = t[at++];
            std::uint32_t length = 0;
            if (!ReadVlq(t, at, length) || length > t.size() - at) return {};
            if (type == 0x02) {
                return CleanTagText(std::string_view(reinterpret_cast<const char*>(t.data() + at), length));
            }
            if (type == 0x2F) return {};
            at += length;
            running = 0;
        } else if (status == 0xF0 || status == 0xF7) {
            std::uint32_t length = 0;
            if (!ReadVlq(t, at, length) || length > t.size() - at) return {};
            at += length;
            running = 0;
        } else if (status >= 0xF1) {
            return {};  // not an event a file holds
        } else {
            const std::size_t data = (status & 0xF0) == 0xC0 || (status & 0xF0) == 0xD0 ? 1 : 2;
            if (data > t.size() - at) return {};
            at += data;
            running = status;
        }
    }
    return {};
}

}  // namespace

double ReplayGainDb(const MeasuredLoudness& loudness) { return kReplayGainReferenceLufs - loudness.integratedLufs; }

int OpusR128Gain(const MeasuredLoudness& loudness) {
    const double steps = std::round((kOpusR128ReferenceLufs - loudness.integratedLufs) * 256.0);
    return int(std::clamp(steps, -32768.0, 32767.0));
}

std::string ReplayGainText(double db) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f dB", db);
    return text;
}

std::string ReplayGainPeakText(double peak) {
    char text[32];
    std::snprintf(text, sizeof text, "%.6f", peak);
    return text;
}

std::string SongCopyright(const std::filesystem::path& smf) {
    std::ifstream in(smf, std::ios::binary);
    std::uint8_t head[8];
    if (!in.read(reinterpret_cast<char*>(head), 8) || std::string_view(reinterpret_cast<char*>(head), 4) != "MThd")
        return {};
    std::uint64_t skip = Be32(head + 4);
    // Chunks before the first track are passed over; a file holds only a few of them.
    for (int chunk = 0; chunk < 64; ++chunk) {
        if (!in.seekg(std::streamoff(skip), std::ios::cur) || !in.read(reinterpret_cast<char*>(head), 8)) return {};
        const std::uint32_t length = Be32(head + 4);
        if (std::string_view(reinterpret_cast<char*>(head), 4) != "MTrk") {
            skip = length;
            continue;
        }
        // A length that claims more than the file holds reads what there is.
        const std::streamoff here = in.tellg();
        in.seekg(0, std::ios::end);
        const std::streamoff size = in.tellg();
        in.seekg(here);
        std::vector<std::uint8_t> track(std::size_t(std::min<std::streamoff>(length, std::max<std::streamoff>(0, size - here))));
        if (!in.read(reinterpret_cast<char*>(track.data()), std::streamsize(track.size()))) return {};
        return CopyrightInTrack(track);
    }
    return {};
}

std::string ArtistFromCopyright(std::string_view copyright) {
    const std::string text = CleanTagText(copyright);
    std::string_view rest = text;
    const auto dropSpace = [&rest] {
        while (!rest.empty() && (rest.front() == ' ' || rest.front() == ',' || rest.front() == '-' || rest.front() == '.'))
            rest.remove_prefix(1);
    };
    const auto dropWord = [&rest](std::string_view word) {
        if (rest.size() < word.size()) return false;
        for (std::size_t i = 0; i < word.size(); ++i)
            if (std::tolower(static_cast<unsigned char>(rest[i])) != static_cast<unsigned char>(word[i])) return false;
        rest.remove_prefix(word.size());
        return true;
    };
    for (bool dropped = true; dropped;) {
        dropSpace();
        dropped = dropWord("copyright") || dropWord("(c)") || dropWord("(p)") || dropWord("\xC2\xA9") ||
                  dropWord("\xE2\x84\x97");
        if (!dropped && !rest.empty() && std::isdigit(static_cast<unsigned char>(rest.front()))) {
            while (!rest.empty() && (std::isdigit(static_cast<unsigned char>(rest.front())) || rest.front() == '-' ||
                                     rest.front() == ',' || rest.front() == ' '))
                rest.remove_prefix(1);
            dropped = true;
        }
    }
    if (dropWord("by ")) dropSpace();
    return rest.empty() ? text : std::string(rest);
}

std::string SoftwareTag() { return std::string("Korvanto ") + KV_VERSION_STRING; }

std::string CleanTagText(std::string_view text, std::size_t maxBytes) {
    std::string out;
    std::size_t kept = 0;  // length of out up to its last character that is not a space
    for (std::size_t at = 0; at < text.size();) {
        char32_t cp = 0;
        std::size_t n = Utf8Length(text, at, &cp);
        if (n == 0) {
            const std::uint8_t byte = std::uint8_t(text[at]);
            cp = byte < 0xA0 ? kCp1252High[byte - 0x80] : char32_t(byte);
            n = 1;
        }
        at += n;
        if (IsControl(cp)) cp = U' ';
        if (cp == U' ' && out.empty()) continue;
        const std::size_t before = out.size();
        AppendUtf8(out, cp);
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
