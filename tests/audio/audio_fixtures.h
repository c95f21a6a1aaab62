/*
 * Builds AIFF files as byte strings, one big-endian field at a time, and measures MP3 files
 * through mpg123. Aiff collects chunks in its body through calls that can be chained, and Bytes
 * puts the FORM header in front last, since its size field depends on the finished body. SineAiff
 * joins tone, sample bytes and header in one call; WriteFile puts such strings on disk, usually
 * inside a TempDir that removes itself. In the other direction DecodeMp3 turns an MP3 into samples
 * by way of a WAV file, and ToneFrequency reads the pitch from them.
 */
#pragma once
// AIFF files built in code, scratch folders and an MP3 check through an independent decoder.
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace kvtest {

namespace fs = std::filesystem;

inline void PutBe16(std::string& s, std::uint16_t v) {
    s += char(v >> 8);
    s += char(v & 0xFF);
}

inline void PutBe32(std::string& s, std::uint32_t v) {
    PutBe16(s, std::uint16_t(v >> 16));
    PutBe16(s, std::uint16_t(v & 0xFFFF));
}

// 80-bit extended, big-endian, of a finite positive value (or zero).
inline std::string Extended(double v) {
    // frexp splits v into a fraction from 0.5 up to 1 and a power of two; scaling by 2^64 then
    // puts the leading one in the top mantissa bit, which this format stores explicitly. For
    // 44100, x is 16, so the exponent field is 15 + 16383 = 0x400E and the mantissa starts with
    // 0xAC44.
    std::string s;
    // Zero has no leading one bit, and the steps below would give it a non-zero exponent field.
    if (v == 0) return std::string(10, '\0');
    int x = 0;
    const double f = std::frexp(v, &x);
    const auto mantissa = std::uint64_t(std::ldexp(f, 64));
    PutBe16(s, std::uint16_t(x - 1 + 16383));
    PutBe32(s, std::uint32_t(mantissa >> 32));
    PutBe32(s, std::uint32_t(mantissa & 0xFFFFFFFF));
    return s;
}

// An AIFF or AIFF-C file, chunk by chunk; chunks get their pad byte when their size is odd.
struct Aiff {
    std::string formType = "AIFF";
    std::string body;

    // The size field counts the content without the pad byte: five bytes of content give size 5
    // and six bytes in the file. Passing pad as false leaves that sixth byte out.
    Aiff& Chunk(const std::string& id, const std::string& content, bool pad = true) {
        body += id;
        PutBe32(body, std::uint32_t(content.size()));
        body += content;
        if (pad && content.size() % 2) body += '\0';
        return *this;
    }
    // A chunk whose size field says something other than its content.
    Aiff& RawChunk(const std::string& id, std::uint32_t size, const std::string& content) {
        // No pad byte is added here, whatever the length of the content.
        body += id;
        PutBe32(body, size);
        body += content;
        return *this;
    }
    // The content is 2 + 4 + 2 + 10 = 18 bytes. A negative channel count keeps its 16-bit pattern,
    // so -1 is stored as 0xFFFF.
    Aiff& Comm(int channels, std::uint32_t frames, int bits, double rate) {
        std::string c;
        PutBe16(c, std::uint16_t(channels));
        PutBe32(c, frames);
        PutBe16(c, std::uint16_t(bits));
        c += Extended(rate);
        return Chunk("COMM", c);
    }
    Aiff& CommC(int channels, std::uint32_t frames, int bits, double rate, const std::string& type) {
        std::string c;
        PutBe16(c, std::uint16_t(channels));
        PutBe32(c, frames);
        PutBe16(c, std::uint16_t(bits));
        c += Extended(rate);
        c += type;
        // The name is a length byte of zero plus one byte that keeps the chunk even: 18 + 4 + 2 =
        // 24 bytes with a four-letter type.
        c += '\0';  // empty compression name
        c += '\0';
        return Chunk("COMM", c);
    }
    Aiff& Ssnd(const std::string& samples, std::uint32_t offset = 0) {
        std::string c;
        PutBe32(c, offset);
        PutBe32(c, 0);
        // The filler is non-zero, so a reader that ignores the offset field returns bytes that
        // differ from silence.
        c += std::string(offset, '\x55');
        c += samples;
        return Chunk("SSND", c);
    }
    std::string Bytes() const {
        std::string s = "FORM";
        // The FORM size covers the four bytes of the form type and the body, but not the eight
        // bytes of its own header.
        PutBe32(s, std::uint32_t(4 + body.size()));
        return s + formType + body;
    }
};

inline std::string Pcm16Be(const std::vector<std::int16_t>& samples) {
    std::string s;
    // The cast keeps the two's complement bits, so -2 becomes FF FE.
    for (auto v : samples) PutBe16(s, std::uint16_t(v));
    return s;
}

// Interleaved 16-bit sine, the same tone on every channel.
inline std::vector<std::int16_t> Sine(std::uint32_t frames, int channels, double rate, double hz) {
    std::vector<std::int16_t> out;
    out.reserve(std::size_t(frames) * channels);
    for (std::uint32_t i = 0; i < frames; ++i) {
        const auto v = std::int16_t(std::lround(12000 * std::sin(2 * std::numbers::pi * hz * i / rate)));
        for (int c = 0; c < channels; ++c) out.push_back(v);
    }
    return out;
}

inline std::string SineAiff(std::uint32_t frames, int channels, double rate, double hz) {
    return Aiff{}.Comm(channels, frames, 16, rate).Ssnd(Pcm16Be(Sine(frames, channels, rate, hz))).Bytes();
}

inline void WriteFile(const fs::path& path, const std::string& bytes) {
    // The stream is a temporary that closes at the end of this statement, so the bytes are flushed
    // before a caller opens the file.
    std::ofstream(path, std::ios::binary) << bytes;
}

inline std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Owns one scratch folder for its lifetime. Copying is deleted because two owners would both
// remove the same folder.
class TempDir {
public:
    TempDir() {
        // mkdtemp overwrites the six X characters in place, so it needs a writable buffer. If it
        // fails, path_ stays empty and the destructor removes nothing.
        std::string pattern = (fs::temp_directory_path() / "kv_audio_XXXXXX").string();
        if (::mkdtemp(pattern.data())) path_ = pattern;
    }
    ~TempDir() {
        // With an error code, a failed removal does not throw out of the destructor.
        std::error_code ec;
        if (!path_.empty()) fs::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const fs::path& path() const { return path_; }
    fs::path operator/(const std::string& name) const { return path_ / name; }

private:
    fs::path path_;
};

struct DecodedAudio {
    int channels = 0;
    int rate = 0;
    std::vector<std::int16_t> samples;  // interleaved
    std::size_t Frames() const { return channels ? samples.size() / std::size_t(channels) : 0; }
};

// The caller must make sure that four bytes exist from at on. The casts to uint8_t stop bytes
// above 0x7F from being sign-extended into the higher bits.
inline std::uint32_t Le32(const std::string& s, std::size_t at) {
    return std::uint32_t(std::uint8_t(s[at])) | std::uint32_t(std::uint8_t(s[at + 1])) << 8 |
           std::uint32_t(std::uint8_t(s[at + 2])) << 16 | std::uint32_t(std::uint8_t(s[at + 3])) << 24;
}

// Decodes with mpg123 into a WAV file and reads that back.
inline std::optional<DecodedAudio> DecodeMp3(const fs::path& mp3) {
    const fs::path wav = fs::path(mp3).replace_extension(".decoded.wav");
    const std::string cmd = "mpg123 -q -w '" + wav.string() + "' '" + mp3.string() + "' 2>/dev/null";
    if (std::system(cmd.c_str()) != 0) return std::nullopt;
    const std::string s = ReadFile(wav);
    fs::remove(wav);
    if (s.size() < 12 || s.compare(0, 4, "RIFF") != 0 || s.compare(8, 4, "WAVE") != 0) return std::nullopt;
    DecodedAudio out;
    // Chunks start after the 12-byte RIFF header, and a step is taken only when a full 8-byte
    // chunk header is left. That also keeps s.size() - body below from wrapping.
    for (std::size_t at = 12; at + 8 <= s.size();) {
        const std::string id = s.substr(at, 4);
        std::size_t size = Le32(s, at + 4);
        const std::size_t body = at + 8;
        if (id == "data") size = std::min(size, s.size() - body);  // streamed headers may overstate
        if (body + size > s.size()) return std::nullopt;
        if (id == "fmt " && size >= 16) {
            out.channels = std::uint8_t(s[body + 2]) | std::uint8_t(s[body + 3]) << 8;
            out.rate = int(Le32(s, body + 4));
            const int bits = std::uint8_t(s[body + 14]) | std::uint8_t(s[body + 15]) << 8;
            if (bits != 16) return std::nullopt;
        } else if (id == "data") {
            out.samples.resize(size / 2);
            for (std::size_t i = 0; i < out.samples.size(); ++i)
                out.samples[i] = std::int16_t(std::uint8_t(s[body + 2 * i]) | std::uint8_t(s[body + 2 * i + 1]) << 8);
        }
        // RIFF chunks start at even positions, so an odd size is followed by one byte that the
        // size leaves out.
        at = body + size + (size & 1);
    }
    if (out.channels == 0) return std::nullopt;
    return out;
}

// Frequency of a tone on one channel, from its rising crossings through a band around zero
// (the band keeps coding noise in quiet stretches from counting), measured between the
// first and the last crossing so that leading and trailing silence do not count.
inline double ToneFrequency(const DecodedAudio& a, int channel, int band = 2000) {
    const std::size_t frames = a.Frames();
    std::size_t rising = 0, first = 0, last = 0;
    bool low = false;
    for (std::size_t i = 0; i < frames; ++i) {
        const int v = a.samples[i * a.channels + channel];
        if (v < -band) low = true;
        // A crossing counts only after a swing below -band, so wobbling around the upper edge
        // counts once. Crossings at frames 100, 200 and 300 at 44100 Hz give 2 * 44100 / 200 = 441
        // Hz.
        if (v > band && low) {
            if (rising++ == 0) first = i;
            last = i;
            low = false;
        }
    }
    if (rising < 2 || last == first) return 0;
    return double(rising - 1) * a.rate / double(last - first);
}

}  // namespace kvtest
