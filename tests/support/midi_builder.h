#pragma once
// Builds Standard MIDI File bytes in code for tests and benchmarks, and writes them to
// temporary files.
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/paths.h"

namespace midi_builder {

using namespace kv;

using Bytes = std::vector<std::uint8_t>;

// Variable-length quantity, most significant group first (values up to 2^28 - 1 need at most 4 bytes).
inline Bytes varLen(std::uint32_t value) {
    Bytes groups{std::uint8_t(value & 0x7F)};
    while ((value >>= 7) != 0) groups.push_back(std::uint8_t(0x80 | (value & 0x7F)));
    return Bytes(groups.rbegin(), groups.rend());
}

inline Bytes be32(std::uint32_t v) {
    return {std::uint8_t(v >> 24), std::uint8_t(v >> 16), std::uint8_t(v >> 8), std::uint8_t(v)};
}
inline Bytes be16(std::uint16_t v) { return {std::uint8_t(v >> 8), std::uint8_t(v)}; }

inline void append(Bytes& to, const Bytes& more) { to.insert(to.end(), more.begin(), more.end()); }
inline Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) append(out, p);
    return out;
}
inline Bytes bytesOf(std::string_view text) { return Bytes(text.begin(), text.end()); }

// "MThd" chunk. headerLength above 6 adds that many extra zero bytes after the division.
inline Bytes header(std::uint16_t format, std::uint16_t tracks, std::uint16_t division,
                    std::uint32_t headerLength = 6) {
    Bytes out = concat({bytesOf("MThd"), be32(headerLength), be16(format), be16(tracks), be16(division)});
    if (headerLength > 6) out.resize(out.size() + (headerLength - 6), 0);
    return out;
}

// Any chunk: tag, big-endian length of body (or declaredLength when given), body.
inline Bytes chunk(std::string_view tag, const Bytes& body, std::int64_t declaredLength = -1) {
    const auto length = std::uint32_t(declaredLength < 0 ? body.size() : std::uint64_t(declaredLength));
    return concat({bytesOf(tag), be32(length), body});
}

// The body of one track chunk: each call appends a delta time and an event.
class TrackBuilder {
public:
    // Delta time followed by raw event bytes (any bytes: running status, stray statuses ...).
    TrackBuilder& event(std::uint32_t delta, const Bytes& bytes) {
        append(m_body, varLen(delta));
        append(m_body, bytes);
        return *this;
    }
    // Raw bytes without a delta time.
    TrackBuilder& raw(const Bytes& bytes) {
        append(m_body, bytes);
        return *this;
    }

    TrackBuilder& noteOn(std::uint32_t delta, int channel, int key, int velocity = 100) {
        return event(delta, {std::uint8_t(0x90 | channel), std::uint8_t(key), std::uint8_t(velocity)});
    }
    TrackBuilder& noteOff(std::uint32_t delta, int channel, int key, int velocity = 64) {
        return event(delta, {std::uint8_t(0x80 | channel), std::uint8_t(key), std::uint8_t(velocity)});
    }
    TrackBuilder& control(std::uint32_t delta, int channel, int controller, int value) {
        return event(delta, {std::uint8_t(0xB0 | channel), std::uint8_t(controller), std::uint8_t(value)});
    }
    TrackBuilder& program(std::uint32_t delta, int channel, int program) {
        return event(delta, {std::uint8_t(0xC0 | channel), std::uint8_t(program)});
    }
    TrackBuilder& pitchBend(std::uint32_t delta, int channel, int lsb, int msb) {
        return event(delta, {std::uint8_t(0xE0 | channel), std::uint8_t(lsb), std::uint8_t(msb)});
    }

    // Meta event with its data; declaredLength replaces the true length in the length field.
    TrackBuilder& meta(std::uint32_t delta, std::uint8_t type, const Bytes& data, std::int64_t declaredLength = -1) {
        const auto length = std::uint32_t(declaredLength < 0 ? data.size() : std::uint64_t(declaredLength));
        Bytes e{0xFF, type};
        append(e, varLen(length));
        append(e, data);
        return event(delta, e);
    }
    TrackBuilder& text(std::uint32_t delta, std::uint8_t type, std::string_view text) {
        return meta(delta, type, bytesOf(text));
    }
    TrackBuilder& trackName(std::uint32_t delta, std::string_view name) { return text(delta, 0x03, name); }
    TrackBuilder& instrumentName(std::uint32_t delta, std::string_view name) { return text(delta, 0x04, name); }
    TrackBuilder& lyric(std::uint32_t delta, std::string_view words) { return text(delta, 0x05, words); }
    TrackBuilder& tempo(std::uint32_t delta, std::uint32_t microsPerQuarter) {
        return meta(delta, 0x51, {std::uint8_t(microsPerQuarter >> 16), std::uint8_t(microsPerQuarter >> 8),
                                  std::uint8_t(microsPerQuarter)});
    }
    // nn/2^dd
    TrackBuilder& timeSignature(std::uint32_t delta, int nn, int dd, int cc = 24, int bb = 8) {
        return meta(delta, 0x58, {std::uint8_t(nn), std::uint8_t(dd), std::uint8_t(cc), std::uint8_t(bb)});
    }
    TrackBuilder& channelPrefix(std::uint32_t delta, int channel) {
        return meta(delta, 0x20, {std::uint8_t(channel)});
    }
    TrackBuilder& endOfTrack(std::uint32_t delta = 0) { return meta(delta, 0x2F, {}); }

    // F0 <length> payload (payload normally ends with F7).
    TrackBuilder& sysex(std::uint32_t delta, const Bytes& payload) {
        Bytes e{0xF0};
        append(e, varLen(std::uint32_t(payload.size())));
        append(e, payload);
        return event(delta, e);
    }
    // F7 <length> payload: a continuation packet (or an escape at the top level).
    TrackBuilder& sysexPacket(std::uint32_t delta, const Bytes& payload) {
        Bytes e{0xF7};
        append(e, varLen(std::uint32_t(payload.size())));
        append(e, payload);
        return event(delta, e);
    }

    const Bytes& body() const { return m_body; }
    // The body as an "MTrk" chunk.
    Bytes chunk(std::int64_t declaredLength = -1) const {
        return midi_builder::chunk("MTrk", m_body, declaredLength);
    }

private:
    Bytes m_body;
};

// A whole file: header plus track chunks (the track count is the number of chunks added
// unless declaredTracks is set).
class FileBuilder {
public:
    FileBuilder(std::uint16_t format, std::uint16_t division) : m_format(format), m_division(division) {}

    FileBuilder& track(const TrackBuilder& t) {
        m_chunks.push_back(t.chunk());
        ++m_count;
        return *this;
    }
    // Any chunk bytes (counts as a track for the header).
    FileBuilder& rawChunk(const Bytes& bytes) {
        m_chunks.push_back(bytes);
        ++m_count;
        return *this;
    }
    FileBuilder& declaredTracks(std::uint16_t n) {
        m_declared = n;
        m_hasDeclared = true;
        return *this;
    }
    FileBuilder& headerLength(std::uint32_t n) {
        m_headerLength = n;
        return *this;
    }
    // Bytes in front of "MThd" (a RIFF wrapper, junk ...).
    FileBuilder& prefix(const Bytes& bytes) {
        m_prefix = bytes;
        return *this;
    }

    Bytes build() const {
        Bytes out = m_prefix;
        append(out, header(m_format, m_hasDeclared ? m_declared : m_count, m_division, m_headerLength));
        for (const Bytes& c : m_chunks) append(out, c);
        return out;
    }

private:
    std::uint16_t m_format;
    std::uint16_t m_division;
    std::uint16_t m_count = 0;
    std::uint16_t m_declared = 0;
    bool m_hasDeclared = false;
    std::uint32_t m_headerLength = 6;
    Bytes m_prefix;
    std::vector<Bytes> m_chunks;
};

struct LargeSongOptions {
    std::uint16_t format = 1;          // 0: one track with all channels; 1: conductor + one track per channel
    std::uint16_t division = 480;
    std::uint32_t notesPerChannel = 4000;
    bool runningStatus = true;
    std::uint32_t seed = 12345;
    std::uint32_t maxStep = 0;    // note starts of a channel are 1 to 1 + maxStep ticks apart; 0: division / 2
    std::uint32_t maxLength = 0;  // longest note; 0: division
    bool noRestrikes = false;     // no key is struck again while its note sounds
};

// A multi-channel song: 16 channels of program changes, controllers, pitch bends and notes
// (each closed by a note-off or a velocity-0 note-on), with tempo, meter and names.
inline Bytes largeSong(const LargeSongOptions& o) {
    std::uint32_t state = o.seed ? o.seed : 1;
    auto next = [&state](std::uint32_t range) {
        state = state * 1664525u + 1013904223u;
        return (state >> 8) % range;
    };
    auto conductor = [&](TrackBuilder& t) {
        t.trackName(0, "Large song").tempo(0, 500000).timeSignature(0, 4, 2);
    };
    // One channel's events as (absolute tick, bytes), already in time order.
    struct Ev {
        std::uint32_t tick;
        Bytes bytes;
    };
    auto channelEvents = [&](int ch) {
        std::vector<Ev> evs;
        evs.push_back({0, {std::uint8_t(0xC0 | ch), std::uint8_t(next(128))}});
        evs.push_back({0, {std::uint8_t(0xB0 | ch), 7, 100}});
        const std::uint32_t step = o.maxStep ? o.maxStep : o.division / 2u;
        const std::uint32_t length = o.maxLength ? o.maxLength : o.division;
        std::uint32_t tick = 0;
        std::vector<Ev> offs;
        std::uint32_t soundsUntil[128] = {};
        for (std::uint32_t i = 0; i < o.notesPerChannel; ++i) {
            tick += 1 + next(step);
            auto key = std::uint8_t(36 + next(60));
            // The next key up (round the same 60) whose last note has ended.
            for (int tries = 0; o.noRestrikes && tries < 60 && soundsUntil[key] >= tick; ++tries)
                key = std::uint8_t(36 + (key - 36 + 1) % 60);
            evs.push_back({tick, {std::uint8_t(0x90 | ch), key, std::uint8_t(1 + next(127))}});
            if (i % 16 == 0) evs.push_back({tick, {std::uint8_t(0xE0 | ch), 0, std::uint8_t(next(128))}});
            const std::uint32_t end = tick + 1 + next(length);
            soundsUntil[key] = end;
            if (i % 2)
                offs.push_back({end, {std::uint8_t(0x80 | ch), key, 64}});
            else
                offs.push_back({end, {std::uint8_t(0x90 | ch), key, 0}});
        }
        evs.insert(evs.end(), offs.begin(), offs.end());
        std::stable_sort(evs.begin(), evs.end(), [](const Ev& a, const Ev& b) { return a.tick < b.tick; });
        return evs;
    };
    auto emit = [&](TrackBuilder& t, const std::vector<Ev>& evs) {
        std::uint32_t last = 0;
        std::uint8_t running = 0;
        for (const Ev& e : evs) {
            const std::uint32_t delta = e.tick - last;
            last = e.tick;
            if (o.runningStatus && e.bytes[0] == running)
                t.event(delta, Bytes(e.bytes.begin() + 1, e.bytes.end()));
            else
                t.event(delta, e.bytes);
            running = e.bytes[0];
        }
        t.endOfTrack(0);
    };

    if (o.format == 0) {
        std::vector<Ev> all;
        for (int ch = 0; ch < 16; ++ch) {
            std::vector<Ev> evs = channelEvents(ch);
            all.insert(all.end(), evs.begin(), evs.end());
        }
        std::stable_sort(all.begin(), all.end(), [](const Ev& a, const Ev& b) { return a.tick < b.tick; });
        TrackBuilder t;
        conductor(t);
        emit(t, all);
        return FileBuilder(0, o.division).track(t).build();
    }
    FileBuilder f(1, o.division);
    TrackBuilder c;
    conductor(c);
    c.endOfTrack(0);
    f.track(c);
    for (int ch = 0; ch < 16; ++ch) {
        TrackBuilder t;
        t.trackName(0, "Channel " + std::to_string(ch + 1));
        emit(t, channelEvents(ch));
        f.track(t);
    }
    return f.build();
}

// Reads a whole file (for checking written output).
inline Bytes readFileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline std::filesystem::path tempRoot() {
    std::error_code ec;
    std::filesystem::path p = std::filesystem::temp_directory_path(ec);
    return ec ? std::filesystem::path("/tmp") : p;
}

// A temporary file holding the given bytes; removed when the object goes.
class TempFile {
public:
    explicit TempFile(const Bytes& bytes, const std::string& suffix = ".mid") {
        std::string templ = (tempRoot() / ("kvtest-XXXXXX" + suffix)).string();
        const int fd = mkstemps(templ.data(), int(suffix.size()));
        if (fd < 0) throw std::runtime_error("cannot create a temporary file");
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
            if (n <= 0) {
                ::close(fd);
                ::unlink(templ.c_str());
                throw std::runtime_error("cannot write a temporary file");
            }
            done += std::size_t(n);
        }
        ::close(fd);
        m_path = templ;
    }
    ~TempFile() {
        if (!m_path.empty()) ::unlink(m_path.c_str());
    }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    const std::string& path() const { return m_path; }
    FileRef ref() const { return FileRef{m_path}; }

private:
    std::string m_path;
};

// A temporary folder, removed with its content when the object goes.
class TempDir {
public:
    TempDir() {
        std::string templ = (tempRoot() / "kvtest-XXXXXX").string();
        if (!mkdtemp(templ.data())) throw std::runtime_error("cannot create a temporary folder");
        m_path = templ;
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(m_path, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return m_path; }
    FileRef ref() const { return FileRef{m_path}; }
    std::string file(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

}  // namespace midi_builder
