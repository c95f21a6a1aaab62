#pragma once
// Independent decoders for the audio results (sox, flac, oggdec, opusdec, mpg123) and tag
// readers (metaflac, vorbiscomment, opusinfo, exiftool, mid3v2), run as commands; WAV files
// they write are read here, and a tone's pitch is measured from its zero crossings.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include "audio/audio_fixtures.h"

namespace kvtest {

struct Sound {
    int channels = 0;
    int rate = 0;
    int bits = 0;  // of the decoder's WAV output
    std::vector<float> samples;  // interleaved, full scale 1.0

    std::size_t Frames() const { return channels ? samples.size() / std::size_t(channels) : 0; }
    float At(std::size_t frame, int channel) const { return samples[frame * std::size_t(channels) + std::size_t(channel)]; }
    float Peak(int channel = -1) const {
        float p = 0;
        for (std::size_t i = 0; i < samples.size(); ++i)
            if (channel < 0 || int(i % std::size_t(channels)) == channel) p = std::max(p, std::fabs(samples[i]));
        return p;
    }
};

inline std::string Quote(const fs::path& p) {
    std::string out = "'";
    for (const char c : p.string()) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// Standard output of a shell command; nullopt when it fails. The tools print tag text in the
// locale's character set (a '?' for each letter the C locale lacks), so they run in a UTF-8
// locale whatever the test was started with.
inline std::optional<std::string> CommandOutput(const std::string& cmd) {
    const std::string command = "export LC_ALL=C.UTF-8; " + cmd + " 2>/dev/null";
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
    if (!pipe) return std::nullopt;
    std::string out;
    std::array<char, 4096> buf{};
    for (std::size_t n; (n = std::fread(buf.data(), 1, buf.size(), pipe.get())) > 0;) out.append(buf.data(), n);
    if (::pclose(pipe.release()) != 0) return std::nullopt;
    return out;
}

// A RIFF WAVE file of 16, 24 or 32-bit integer or 32-bit float samples, plain or extensible.
inline std::optional<Sound> ReadWav(const fs::path& path) {
    const std::string s = ReadFile(path);
    if (s.size() < 12 || s.compare(0, 4, "RIFF") != 0 || s.compare(8, 4, "WAVE") != 0) return std::nullopt;
    Sound out;
    int tag = 0;
    const auto u8 = [&](std::size_t i) { return std::uint32_t(std::uint8_t(s[i])); };
    for (std::size_t at = 12; at + 8 <= s.size();) {
        const std::string id = s.substr(at, 4);
        std::size_t size = Le32(s, at + 4);
        const std::size_t body = at + 8;
        if (id == "data") size = std::min(size, s.size() - body);  // streamed headers may overstate
        if (body + size > s.size()) return std::nullopt;
        if (id == "fmt " && size >= 16) {
            tag = int(u8(body) | u8(body + 1) << 8);
            out.channels = int(u8(body + 2) | u8(body + 3) << 8);
            out.rate = int(Le32(s, body + 4));
            out.bits = int(u8(body + 14) | u8(body + 15) << 8);
            if (tag == 0xFFFE && size >= 26) tag = int(u8(body + 24) | u8(body + 25) << 8);
        } else if (id == "data" && out.channels > 0) {
            const std::size_t width = std::size_t(out.bits / 8);
            if (width < 2 || width > 4) return std::nullopt;
            out.samples.resize(size / width);
            for (std::size_t i = 0; i < out.samples.size(); ++i) {
                const std::size_t p = body + i * width;
                if (tag == 3 && width == 4) {
                    std::uint32_t bitsOf = Le32(s, p);
                    float f;
                    std::memcpy(&f, &bitsOf, 4);
                    out.samples[i] = f;
                } else {
                    std::uint32_t v = 0;
                    for (std::size_t b = 0; b < width; ++b) v |= u8(p + b) << (8 * (b + 4 - width));
                    out.samples[i] = float(double(std::int32_t(v)) / 2147483648.0);
                }
            }
        }
        at = body + size + (size & 1);
    }
    if (out.channels == 0) return std::nullopt;
    return out;
}

enum class Decoder { Sox, Flac, Oggdec, Opusdec, Mpg123 };

// Decodes with the format's own tool into a WAV file and reads that.
inline std::optional<Sound> DecodeWith(Decoder decoder, const fs::path& in) {
    const fs::path wav = fs::path(in).concat(".decoded.wav");
    std::string cmd;
    switch (decoder) {
    case Decoder::Sox: cmd = "sox " + Quote(in) + " -e floating-point -b 32 " + Quote(wav); break;
    case Decoder::Flac: cmd = "flac -d -s -f -o " + Quote(wav) + " " + Quote(in); break;
    case Decoder::Oggdec: cmd = "oggdec -Q -b 16 -o " + Quote(wav) + " " + Quote(in); break;
    case Decoder::Opusdec: cmd = "opusdec --quiet --float --force-wav " + Quote(in) + " " + Quote(wav); break;
    case Decoder::Mpg123: cmd = "mpg123 -q -w " + Quote(wav) + " " + Quote(in); break;
    }
    if (std::system((cmd + " >/dev/null 2>&1").c_str()) != 0) return std::nullopt;
    auto sound = ReadWav(wav);
    fs::remove(wav);
    return sound;
}

// Frequency of the tone on one channel, from its rising zero crossings (interpolated between
// samples) between the first and the last, counting only crossings of swings that reach a
// tenth of the channel's peak, so that quiet lead-in and coding noise do not count.
inline double Pitch(const Sound& a, int channel) {
    const float band = a.Peak(channel) * 0.1f;
    if (!(band > 0)) return 0;
    bool low = false;
    double first = -1, last = -1;
    std::size_t crossings = 0;
    for (std::size_t i = 1; i < a.Frames(); ++i) {
        const float prev = a.At(i - 1, channel), v = a.At(i, channel);
        if (v < -band) low = true;
        if (low && prev < 0 && v >= 0) {
            const double t = double(i - 1) + double(-prev) / double(v - prev);
            if (crossings++ == 0) first = t;
            last = t;
            low = false;
        }
    }
    if (crossings < 2 || last <= first) return 0;
    return double(crossings - 1) * a.rate / (last - first);
}

// Frequency of a steady tone on one channel between from and to seconds, from the shortest
// lag between the periods of maxHz and minHz whose autocorrelation peaks within a tenth of the
// strongest (interpolated between lags): a tone at twice the pitch shows its own, shorter
// period instead of two of them. Unlike counting zero crossings it holds up under coding noise,
// reverb and chorus.
inline double SteadyPitch(const Sound& a, int channel, double from, double to, double minHz = 100,
                          double maxHz = 1000) {
    const std::size_t begin = std::size_t(from * a.rate);
    const std::size_t end = std::min(a.Frames(), std::size_t(to * a.rate));
    const std::size_t shortest = std::size_t(a.rate / maxHz);
    const std::size_t longest = std::size_t(a.rate / minHz) + 1;
    if (end <= begin + 2 * longest || shortest < 2) return 0;
    // The channel on its own, so that the products below run over one plain array.
    std::vector<float> x(end - begin);
    for (std::size_t i = 0; i < x.size(); ++i) x[i] = a.At(begin + i, channel);
    const std::size_t n = x.size() - longest - 1;
    std::vector<double> r(longest + 2, 0.0);
    double strongest = 0;
    for (std::size_t lag = shortest - 1; lag <= longest + 1; ++lag) {
        double sum = 0;
        const float* p = x.data();
        const float* q = x.data() + lag;
        for (std::size_t i = 0; i < n; ++i) sum += double(p[i]) * q[i];
        r[lag] = sum;
        if (lag >= shortest && lag <= longest) strongest = std::max(strongest, sum);
    }
    if (!(strongest > 0)) return 0;
    std::size_t best = 0;
    for (std::size_t lag = shortest; lag <= longest && best == 0; ++lag)
        if (r[lag] >= 0.9 * strongest && r[lag] >= r[lag - 1] && r[lag] >= r[lag + 1]) best = lag;
    if (best == 0) return 0;
    const double denominator = r[best - 1] - 2 * r[best] + r[best + 1];
    const double shift = denominator != 0 ? 0.5 * (r[best - 1] - r[best + 1]) / denominator : 0;
    return a.rate / (double(best) + shift);
}

// A two-channel test signal: hz on the left, otherHz on the right (or the same tone once
// for one channel), at amplitude, as floats.
inline std::vector<float> TwoTones(std::size_t frames, int channels, double rate, double hz, double otherHz,
                                   double amplitude = 0.5) {
    std::vector<float> out(frames * std::size_t(channels));
    for (std::size_t i = 0; i < frames; ++i) {
        out[i * std::size_t(channels)] = float(amplitude * std::sin(2 * std::numbers::pi * hz * double(i) / rate));
        if (channels > 1)
            out[i * std::size_t(channels) + 1] =
                float(amplitude * std::sin(2 * std::numbers::pi * otherHz * double(i) / rate));
    }
    return out;
}

// Value of a "key=value" line (any case of key, any indent) in a tool's listing; nullopt if none.
inline std::optional<std::string> TagLine(const std::string& listing, const std::string& key, char sep = '=') {
    std::size_t at = 0;
    while (at < listing.size()) {
        std::size_t end = listing.find('\n', at);
        if (end == std::string::npos) end = listing.size();
        std::string line = listing.substr(at, end - at);
        at = end + 1;
        line.erase(0, line.find_first_not_of(" \t"));
        const std::size_t eq = line.find(sep);
        if (eq == std::string::npos) continue;
        std::string k = line.substr(0, eq);
        while (!k.empty() && k.back() == ' ') k.pop_back();
        std::string v = line.substr(eq + 1);
        v.erase(0, v.find_first_not_of(' '));
        if (!v.empty() && v.back() == '\r') v.pop_back();
        if (k.size() == key.size() &&
            std::equal(k.begin(), k.end(), key.begin(), [](char a, char b) { return std::tolower(a) == std::tolower(b); }))
            return v;
    }
    return std::nullopt;
}

}  // namespace kvtest
