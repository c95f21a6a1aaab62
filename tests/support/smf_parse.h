/*
 * Turns the bytes of a Standard MIDI File into tracks of events at absolute ticks, which the small
 * lookup methods then search in file order. The parser makes one forward pass with a single
 * position through header, chunks and events, and stops at the first framing problem with a
 * message in the error field. Callers need to look at that field first, because tracks completed
 * before the problem stay in the result.
 */
#pragma once
// A small Standard MIDI File parser for checking written files in tests: strict framing (exact
// chunk lengths, End of Track last), events as absolute ticks with their bytes.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace smf_parse {

struct Event {
    std::uint32_t tick = 0;
    std::uint8_t status = 0;     // channel status, 0xF0, 0xF7 or 0xFF
    std::uint8_t type = 0;       // meta events: the type byte
    std::vector<std::uint8_t> data;  // channel: data bytes; meta and sysex: the bytes after the length

    std::string text() const { return std::string(data.begin(), data.end()); }
    bool isMeta(std::uint8_t t) const { return status == 0xFF && type == t; }
};

struct Track {
    std::vector<Event> events;  // without the End of Track
    std::uint32_t endTick = 0;  // tick of the End of Track

    // The first event of a meta type, if any.
    const Event* firstMeta(std::uint8_t t) const {
        for (const Event& e : events)
            if (e.isMeta(t)) return &e;
        return nullptr;
    }
    // The pointers, like the one from firstMeta, point into events, so they dangle once the track
    // is destroyed or its vector reallocates.
    std::vector<const Event*> metas(std::uint8_t t) const {
        std::vector<const Event*> out;
        for (const Event& e : events)
            if (e.isMeta(t)) out.push_back(&e);
        return out;
    }
};

struct File {
    int format = -1;
    int division = 0;
    std::vector<Track> tracks;
    std::string error;  // empty when the file parsed

    std::uint32_t endTick() const {
        std::uint32_t end = 0;
        for (const Track& t : tracks) end = t.endTick > end ? t.endTick : end;
        return end;
    }
};

inline File parse(const std::vector<std::uint8_t>& b) {
    File f;
    auto be = [&](std::size_t p, int n) {
        std::uint32_t v = 0;
        for (int i = 0; i < n; ++i) v = (v << 8) | b[p + std::size_t(i)];
        return v;
    };
    // The size test comes first because the tag and length reads after it do no bounds checks of
    // their own.
    if (b.size() < 14 || std::string(b.begin(), b.begin() + 4) != "MThd" || be(4, 4) != 6) {
        f.error = "header";
        return f;
    }
    f.format = int(be(8, 2));
    const std::uint32_t count = be(10, 2);
    f.division = int(be(12, 2));
    std::size_t p = 14;
    for (std::uint32_t c = 0; c < count; ++c) {
        if (p + 8 > b.size() || std::string(b.begin() + long(p), b.begin() + long(p) + 4) != "MTrk") {
            f.error = "chunk " + std::to_string(c) + " missing";
            return f;
        }
        // A chunk at 14 with length 20 ends at 14 + 8 + 20 = 42. Event reads stop at this limit,
        // so a truncated event cannot take bytes from the next chunk.
        const std::size_t end = p + 8 + be(p + 4, 4);
        if (end > b.size()) {
            f.error = "chunk " + std::to_string(c) + " runs past the file";
            return f;
        }
        p += 8;
        Track t;
        std::uint32_t tick = 0;
        bool ended = false;
        // Takes seven bits per byte until one has its top bit clear: 81 48 gives (1 << 7) | 0x48 =
        // 200. Fails at the chunk end or when a fourth byte still has the top bit set.
        auto varLen = [&](std::uint32_t& v) {
            v = 0;
            for (int i = 0; i < 4 && p < end; ++i) {
                const std::uint8_t x = b[p++];
                v = (v << 7) | (x & 0x7Fu);
                if (!(x & 0x80)) return true;
            }
            return false;
        };
        // Each break leaves ended false, so the check after the loop reports a cut-off event.
        // Bytes after an End of Track leave p short of end and fail there too.
        while (p < end && !ended) {
            std::uint32_t delta = 0;
            if (!varLen(delta) || p >= end) break;
            tick += delta;
            Event e;
            e.tick = tick;
            e.status = b[p++];
            std::uint32_t n = 0;
            if (e.status == 0xFF) {
                if (p >= end) break;
                e.type = b[p++];
                if (!varLen(n) || p + n > end) break;
            } else if (e.status == 0xF0 || e.status == 0xF7) {
                if (!varLen(n) || p + n > end) break;
            } else if (e.status >= 0x80 && e.status <= 0xEF) {
                // Program change and channel pressure carry one data byte, the other channel
                // messages two.
                n = (e.status >= 0xC0 && e.status <= 0xDF) ? 1 : 2;
                if (p + n > end) break;
            } else {
                f.error = "running status or a stray byte in chunk " + std::to_string(c);
                return f;
            }
            e.data.assign(b.begin() + long(p), b.begin() + long(p + n));
            p += n;
            if (e.isMeta(0x2F)) {
                ended = true;
                t.endTick = tick;
            } else {
                t.events.push_back(std::move(e));
            }
        }
        if (!ended || p != end) {
            f.error = "chunk " + std::to_string(c) + " does not end with its End of Track";
            return f;
        }
        f.tracks.push_back(std::move(t));
    }
    if (p != b.size()) f.error = "bytes after the last chunk";
    return f;
}

}  // namespace smf_parse
