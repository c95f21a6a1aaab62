#include "audio/audio_tags.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>
#include <vector>

#include "build_info.h"
#include "platform/utf8.h"

namespace kv {

namespace {

// Windows-1252 at 0x80..0x9F; the five bytes it leaves undefined become U+FFFD.
constexpr std::array<char32_t, 32> kCp1252High = {
    0x20AC, 0xFFFD, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0xFFFD, 0x017D, 0xFFFD, 0xFFFD, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0xFFFD, 0x017E, 0x0178};

bool IsControl(char32_t cp) { return cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp < 0xA0); }

// Reads a variable-length quantity at p[at..end); false when it runs past end or beyond 4 bytes.
bool ReadVlq(const std::vector<std::uint8_t>& p, std::size_t& at, std::uint32_t& value) {
    value = 0;
    for (int i = 0; i < 4; ++i) {
        if (at >= p.size()) return false;
        const std::uint8_t b = p[at++];
        // Each byte adds seven bits, high ones first, and a set top bit says that more follow:
        // 0x81 0x48 gives 1 * 128 + 72 = 200.
        value = (value << 7) | (b & 0x7F);
        if (!(b & 0x80)) return true;
    }
    return false;
}

std::uint32_t Be32(const std::uint8_t* p) {
    // The casts come before the shifts because a byte promoted to int could be shifted into the
    // sign bit. Four bytes must be readable at p.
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
        // A byte without the top bit is already data of an event that reuses the last channel
        // status, so the position stays on it. Without such a status the track cannot be followed
        // further.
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
            // The length is compared with what is left rather than added to the position, so a
            // huge length cannot wrap the sum. The same form guards the other skips in this
            // function.
            if (!ReadVlq(t, at, length) || length > t.size() - at) return {};
            if (type == 0x02) {
                return CleanTagText(std::string_view(reinterpret_cast<const char*>(t.data() + at), length));
            }
            if (type == 0x2F) return {};
            at += length;
            // Meta and system exclusive events cancel running status; the next event must bring
            // its own status byte.
            running = 0;
        } else if (status == 0xF0 || status == 0xF7) {
            std::uint32_t length = 0;
            if (!ReadVlq(t, at, length) || length > t.size() - at) return {};
            at += length;
            running = 0;
        } else if (status >= 0xF1) {
            return {};  // not an event a file holds
        } else {
            // Program change (0xC0) and channel pressure (0xD0) carry one data byte, the other
            // channel messages two: status 0xC3 skips one, 0x93 skips two.
            const std::size_t data = (status & 0xF0) == 0xC0 || (status & 0xF0) == 0xD0 ? 1 : 2;
            if (data > t.size() - at) return {};
            at += data;
            running = status;
        }
    }
    return {};
}

}  // namespace

// A render louder than the reference gets a negative gain, a quieter one a positive gain.
double ReplayGainDb(const MeasuredLoudness& loudness) { return kReplayGainReferenceLufs - loudness.integratedLufs; }

int OpusR128Gain(const MeasuredLoudness& loudness) {
    // The gain is counted in steps of 1/256 dB, so 1.5 dB becomes 384.
    const double steps = std::round((kOpusR128ReferenceLufs - loudness.integratedLufs) * 256.0);
    // Limited to the signed 16-bit range while still a double, as converting a double too large
    // for int is undefined.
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

std::string SongCopyrightIn(std::span<const std::uint8_t> smf) {
    if (smf.size() < 8 || std::string_view(reinterpret_cast<const char*>(smf.data()), 4) != "MThd") return {};
    // 64-bit positions let up to 64 chunk lengths of 32 bits add up without wrapping. A header
    // length of 6 puts the first chunk at 8 + 6 = 14.
    std::uint64_t at = 8;
    std::uint64_t skip = Be32(smf.data() + 4);
    // Chunks before the first track are passed over; a file holds only a few of them.
    for (int chunk = 0; chunk < 64; ++chunk) {
        at += skip;
        // The first test must come before the subtraction, which would wrap for a position past
        // the end.
        if (at > smf.size() || smf.size() - at < 8) return {};
        const std::uint8_t* head = smf.data() + at;
        const std::uint32_t length = Be32(head + 4);
        at += 8;
        if (std::string_view(reinterpret_cast<const char*>(head), 4) != "MTrk") {
            skip = length;
            continue;
        }
        // A length that claims more than the file holds reads what there is.
        const std::size_t size = std::size_t(std::min<std::uint64_t>(length, smf.size() - at));
        return CopyrightInTrack(std::vector<std::uint8_t>(smf.begin() + std::ptrdiff_t(at),
                                                          smf.begin() + std::ptrdiff_t(at + size)));
    }
    return {};
}

std::string ArtistFromCopyright(std::string_view copyright) {
    const std::string text = CleanTagText(copyright);
    // A view into text, which therefore has to stay unchanged until the return.
    std::string_view rest = text;
    const auto dropSpace = [&rest] {
        while (!rest.empty() && (rest.front() == ' ' || rest.front() == ',' || rest.front() == '-' || rest.front() == '.'))
            rest.remove_prefix(1);
    };
    const auto dropWord = [&rest](std::string_view word) {
        if (rest.size() < word.size()) return false;
        // Only the notice's side is lowered, so the words passed in must be in lower case.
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
            // Another round follows the years, as a mark may stand behind them.
            dropped = true;
        }
    }
    // The space in "by " keeps a name such as "Byline" whole.
    if (dropWord("by ")) dropSpace();
    // A notice of nothing but marks and years, such as "(c) 1998", is returned entire instead of
    // empty.
    return rest.empty() ? text : std::string(rest);
}

std::string SoftwareTag() { return std::string("Korvanto ") + KV_VERSION_STRING; }

std::string CleanTagText(std::string_view text, std::size_t maxBytes) {
    std::string out;
    std::size_t kept = 0;  // length of out up to its last character that is not a space
    for (std::size_t at = 0; at < text.size();) {
        char32_t cp = 0;
        std::size_t n = Utf8CharacterAt(text, at, &cp);
        // Zero means that no valid UTF-8 character starts here. ASCII is always valid, so the byte
        // is at least 0x80 and the table index cannot go below zero.
        if (n == 0) {
            const std::uint8_t byte = std::uint8_t(text[at]);
            // Windows-1252 matches Unicode from 0xA0 up, so only the bytes below need the table:
            // 0x93 becomes U+201C, 0xE9 stays U+00E9.
            cp = byte < 0xA0 ? kCp1252High[byte - 0x80] : char32_t(byte);
            n = 1;
        }
        at += n;
        if (IsControl(cp)) cp = U' ';
        // Leading spaces are never stored; spaces between words stay as they are, runs included.
        if (cp == U' ' && out.empty()) continue;
        const std::size_t before = out.size();
        AppendUtf8(out, cp);
        // The character is appended before it is measured and taken back whole when it goes over,
        // so the limit never splits one. With a limit of 4, "café" (5 bytes) becomes "caf".
        if (out.size() > maxBytes) {
            out.resize(before);
            break;
        }
        if (cp != U' ') kept = out.size();
    }
    // Cuts trailing spaces, including those left when the limit ended the loop.
    out.resize(kept);
    return out;
}

namespace {

// The General MIDI instrument names: a track named for its sound says nothing of the song.
constexpr std::array<const char*, 128> kGeneralMidiNames{
    "Acoustic Grand Piano",
    "Bright Acoustic Piano",
    "Electric Grand Piano",
    "Honky-tonk Piano",
    "Electric Piano 1",
    "Electric Piano 2",
    "Harpsichord",
    "Clavinet",
    "Celesta",
    "Glockenspiel",
    "Music Box",
    "Vibraphone",
    "Marimba",
    "Xylophone",
    "Tubular Bells",
    "Dulcimer",
    "Drawbar Organ",
    "Percussive Organ",
    "Rock Organ",
    "Church Organ",
    "Reed Organ",
    "Accordion",
    "Harmonica",
    "Tango Accordion",
    "Acoustic Guitar (nylon)",
    "Acoustic Guitar (steel)",
    "Electric Guitar (jazz)",
    "Electric Guitar (clean)",
    "Electric Guitar (muted)",
    "Overdriven Guitar",
    "Distortion Guitar",
    "Guitar Harmonics",
    "Acoustic Bass",
    "Electric Bass (finger)",
    "Electric Bass (pick)",
    "Fretless Bass",
    "Slap Bass 1",
    "Slap Bass 2",
    "Synth Bass 1",
    "Synth Bass 2",
    "Violin",
    "Viola",
    "Cello",
    "Contrabass",
    "Tremolo Strings",
    "Pizzicato Strings",
    "Orchestral Harp",
    "Timpani",
    "String Ensemble 1",
    "String Ensemble 2",
    "Synth Strings 1",
    "Synth Strings 2",
    "Choir Aahs",
    "Voice Oohs",
    "Synth Voice",
    "Orchestra Hit",
    "Trumpet",
    "Trombone",
    "Tuba",
    "Muted Trumpet",
    "French Horn",
    "Brass Section",
    "Synth Brass 1",
    "Synth Brass 2",
    "Soprano Sax",
    "Alto Sax",
    "Tenor Sax",
    "Baritone Sax",
    "Oboe",
    "English Horn",
    "Bassoon",
    "Clarinet",
    "Piccolo",
    "Flute",
    "Recorder",
    "Pan Flute",
    "Blown Bottle",
    "Shakuhachi",
    "Whistle",
    "Ocarina",
    "Lead 1 (square)",
    "Lead 2 (sawtooth)",
    "Lead 3 (calliope)",
    "Lead 4 (chiff)",
    "Lead 5 (charang)",
    "Lead 6 (voice)",
    "Lead 7 (fifths)",
    "Lead 8 (bass + lead)",
    "Pad 1 (new age)",
    "Pad 2 (warm)",
    "Pad 3 (polysynth)",
    "Pad 4 (choir)",
    "Pad 5 (bowed)",
    "Pad 6 (metallic)",
    "Pad 7 (halo)",
    "Pad 8 (sweep)",
    "FX 1 (rain)",
    "FX 2 (soundtrack)",
    "FX 3 (crystal)",
    "FX 4 (atmosphere)",
    "FX 5 (brightness)",
    "FX 6 (goblins)",
    "FX 7 (echoes)",
    "FX 8 (sci-fi)",
    "Sitar",
    "Banjo",
    "Shamisen",
    "Koto",
    "Kalimba",
    "Bagpipe",
    "Fiddle",
    "Shanai",
    "Tinkle Bell",
    "Agogo",
    "Steel Drums",
    "Woodblock",
    "Taiko Drum",
    "Melodic Tom",
    "Synth Drum",
    "Reverse Cymbal",
    "Guitar Fret Noise",
    "Breath Noise",
    "Seashore",
    "Bird Tweet",
    "Telephone Ring",
    "Helicopter",
    "Applause",
    "Gunshot"};

// Letters and digits only, in lower case: "Acoustic Guitar (nylon)" and "acoustic guitar nylon"
// are one name.
std::string Folded(std::string_view text) {
    std::string out;
    for (const char c : text)
        if (std::isalnum(static_cast<unsigned char>(c))) out += char(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

bool OnlyDigits(std::string_view text) {
    // Empty text is not a number here, so IsPlaceholderTitle tests separately for a bare
    // placeholder word.
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

bool IsPlaceholderTitle(std::string_view title) {
    const std::string folded = Folded(title);
    // Nothing but digits, punctuation and spaces (a byte above 7F is a letter of some script).
    const bool anyLetter = std::any_of(title.begin(), title.end(), [](char c) {
        return std::isalpha(static_cast<unsigned char>(c)) || static_cast<unsigned char>(c) >= 0x80;
    });
    // An empty title also counts as a placeholder.
    if (!anyLetter) return true;
    for (const char* placeholder : {"controltrack", "untitled", "noname", "tempotrack", "conductortrack",
                                    "tempomap", "sequence", "track", "song"}) {
        const std::string_view p(placeholder);
        // The word may stand alone or with a number behind it: "Track 12" folds to "track12" and
        // is a placeholder, "Trackside" is not.
        if (folded.rfind(p, 0) == 0 && (folded.size() == p.size() || OnlyDigits(std::string_view(folded).substr(p.size()))))
            return true;
    }
    // The whole folded title must match, so "Violin" is refused as a title but "Violin Concerto"
    // is kept.
    return std::any_of(kGeneralMidiNames.begin(), kGeneralMidiNames.end(),
                       [&](const char* name) { return Folded(name) == folded; });
}

namespace {

// A variable-length quantity at smf[at]; false past the end or after four bytes.
bool ReadVarLen(std::string_view smf, std::size_t& at, std::uint32_t& value) {
    value = 0;
    for (int i = 0; i < 4; ++i) {
        if (at >= smf.size()) return false;
        const auto byte = std::uint8_t(smf[at++]);
        value = (value << 7) | (byte & 0x7F);
        if ((byte & 0x80) == 0) return true;
    }
    return false;
}

std::uint32_t Be32(std::string_view s, std::size_t at) {
    // Each char goes through uint8_t first; where char is signed, a byte above 0x7F would
    // otherwise spread its sign over the higher bits. The caller must make sure of four bytes from
    // at.
    return std::uint32_t(std::uint8_t(s[at])) << 24 | std::uint32_t(std::uint8_t(s[at + 1])) << 16 |
           std::uint32_t(std::uint8_t(s[at + 2])) << 8 | std::uint32_t(std::uint8_t(s[at + 3]));
}

// The first "@T" text in one track's events, or nothing.
std::optional<std::string_view> KaraokeTitleIn(std::string_view track) {
    std::size_t at = 0;
    std::uint8_t running = 0;
    std::uint32_t value = 0;
    while (at < track.size()) {
        if (!ReadVarLen(track, at, value) || at >= track.size()) return std::nullopt;  // the delta time
        std::uint8_t status = std::uint8_t(track[at]);
        if (status & 0x80) ++at;
        else if (running) status = running;
        else return std::nullopt;
        if (status == 0xFF) {
            if (at >= track.size()) return std::nullopt;
            const auto type = std::uint8_t(track[at++]);
            if (!ReadVarLen(track, at, value) || value > track.size() - at) return std::nullopt;
            const std::string_view data = track.substr(at, value);
            // The result is a view into the caller's bytes without the "@T" mark, so it is valid
            // only as long as they are.
            if (type == 0x01 && data.substr(0, 2) == "@T") return data.substr(2);
            if (type == 0x2F) return std::nullopt;
            at += value;
            running = 0;
        } else if (status == 0xF0 || status == 0xF7) {
            if (!ReadVarLen(track, at, value) || value > track.size() - at) return std::nullopt;
            at += value;
            running = 0;
        } else if (status >= 0xF1) {
            return std::nullopt;  // not an event a file holds
        } else {
            running = status;
            // This may step past the end of a track that was cut short; the loop condition then
            // ends the search.
            at += (status & 0xF0) == 0xC0 || (status & 0xF0) == 0xD0 ? 1 : 2;
        }
    }
    return std::nullopt;
}

}  // namespace

std::string KaraokeTitle(std::string_view smf) {
    if (smf.size() < 14 || smf.substr(0, 4) != "MThd") return {};
    // The header length is capped at the file's size, which keeps the sum small; a position past
    // the end just skips the loop.
    std::size_t at = 8 + std::size_t(std::min<std::uint32_t>(Be32(smf, 4), std::uint32_t(smf.size())));
    while (at + 8 <= smf.size()) {
        const std::string_view id = smf.substr(at, 4);
        // The loop condition guarantees the eight bytes subtracted here. A chunk claiming more
        // than is left, as when only the start of a file was read, is searched as far as it goes.
        const std::size_t length = std::min<std::size_t>(Be32(smf, at + 4), smf.size() - at - 8);
        // Tracks are tried in turn until one has a title, unlike in SongCopyrightIn, which stops
        // at the first track.
        if (id == "MTrk")
            if (const auto title = KaraokeTitleIn(smf.substr(at + 8, length))) return std::string(*title);
        // At least the eight header bytes are passed each time, so the loop ends even on chunks of
        // length zero.
        at += 8 + length;
    }
    return {};
}

std::string SongTitleOf(std::string_view sequenceName, const std::filesystem::path& source) {
    constexpr std::size_t kMostRead = 4 << 20;  // karaoke titles come at the start of a song
    std::string bytes(kMostRead, '\0');
    std::ifstream in(source, std::ios::binary);
    in.read(bytes.data(), std::streamsize(bytes.size()));
    // A file shorter than the buffer puts the stream in a failed state, and gcount then tells how
    // much arrived. A file that cannot be opened gives zero bytes, hence no karaoke title.
    bytes.resize(in ? bytes.size() : std::size_t(std::max<std::streamsize>(0, in.gcount())));
    const std::string title = CleanTagText(KaraokeTitle(bytes));
    if (!title.empty() && !IsPlaceholderTitle(title)) return title;
    return SongTitle(sequenceName, source);
}

std::string SongTitle(std::string_view sequenceName, const std::filesystem::path& source) {
    std::string_view name = sequenceName;
    // A Soft Karaoke title: "@T" before the song's name.
    const std::size_t first = name.find_first_not_of(' ');
    if (first != std::string_view::npos && name.substr(first, 2) == "@T") name.remove_prefix(first + 2);
    std::string title = CleanTagText(name);
    if (IsPlaceholderTitle(title)) title.clear();
    // Reached for an empty name as well as a placeholder. The file's stem is taken without the
    // placeholder test, so "track01.mid" gives "track01".
    if (title.empty()) title = CleanTagText(source.stem().string());
    return title;
}

std::u16string Utf16FromUtf8(std::string_view utf8) {
    std::u16string out;
    // Enough for any input: UTF-8 of one to three bytes becomes one unit, and four bytes become
    // two.
    out.reserve(utf8.size());
    for (std::size_t at = 0; at < utf8.size();) {
        char32_t cp = 0;
        std::size_t n = Utf8CharacterAt(utf8, at, &cp);
        if (n == 0) {
            // A byte that starts no valid character becomes one replacement character; it is not
            // read as Windows-1252 as in CleanTagText.
            cp = 0xFFFD;
            n = 1;
        }
        at += n;
        if (cp >= 0x10000) {
            // Code points above U+FFFF need a surrogate pair: U+1D11E less 0x10000 is 0xD11E,
            // whose upper bits 0x34 give 0xD834 and lower ten bits 0x11E give 0xDD1E.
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
