/*
 * Reads a MIDI file held in memory and merges its tracks into one stream of events in time order,
 * each stamped with its sample frame. Open checks the header, notes where each track lies, plays
 * the song through once to measure it and rewinds. Next takes the track with the earliest tick
 * from a heap, moves the shared clock there, reads one event and puts the track back at its next
 * tick. Time is kept as an integer, ticks times m_tickLength, and becomes seconds when divided by
 * m_ticksDen times a million.
 */
#include "audio/smf_player.h"

#include <algorithm>
#include <utility>

namespace kv {

namespace {

constexpr std::uint64_t kDefaultTempo = 500000;  // 120 beats per minute

std::uint32_t Be32(const std::uint8_t* p) {
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) |
           (std::uint32_t(p[2]) << 8) | std::uint32_t(p[3]);
}

std::uint16_t Be16(const std::uint8_t* p) {
    return std::uint16_t((p[0] << 8) | p[1]);
}

bool IsChunk(const std::uint8_t* p, const char (&id)[5]) {
    return std::equal(p, p + 4, id);
}

// Variable-length quantity of at most four bytes inside [pos, end).
bool ReadVarLen(const std::vector<std::uint8_t>& b, std::size_t& pos, std::size_t end,
                std::uint32_t* value) {
    std::uint32_t v = 0;
    // Seven bits come from each byte, high ones first: 81 48 gives 1 x 128 + 72 = 200. A fourth
    // byte that still has its top bit set is refused.
    for (int i = 0; i < 4; ++i) {
        if (pos >= end) return false;
        const std::uint8_t c = b[pos++];
        v = (v << 7) | (c & 0x7F);
        if (!(c & 0x80)) {
            *value = v;
            return true;
        }
    }
    return false;
}

// The standard heap keeps its largest entry on top, so this order is reversed to bring up the
// earliest tick. On a tie the lower track wins, and a tempo change in the first track takes effect
// before the other tracks' events at that tick.
bool HeapAfter(const auto& a, const auto& b) {
    return a.tick != b.tick ? a.tick > b.tick : a.track > b.track;
}

}  // namespace

SmfOpenResult SmfPlayer::Open(std::vector<std::uint8_t> bytes, unsigned sampleRate,
                              double maxSeconds) {
    // Cleared before any check, so after NotMidi there are no tracks and Next returns false.
    m_tracks.clear();
    m_heap.clear();
    m_durationFrames = 0;
    m_ports = 1;
    m_bytes = std::move(bytes);
    m_sampleRate = sampleRate == 0 ? 44100 : sampleRate;

    const std::size_t size = m_bytes.size();
    // Fourteen bytes are the chunk's head of 8 and the 6 bytes of fields read below; with them
    // present, size - 8 cannot wrap.
    if (size < 14 || !IsChunk(m_bytes.data(), "MThd"))
        return SmfOpenResult::NotMidi;
    const std::uint32_t headerLength = Be32(&m_bytes[4]);
    if (headerLength < 6 || headerLength > size - 8) return SmfOpenResult::NotMidi;
    m_format = Be16(&m_bytes[8]);
    if (m_format > 2) return SmfOpenResult::NotMidi;

    const std::uint16_t division = Be16(&m_bytes[12]);
    // For example E728 is -25 and 40: 25 frames of 40 ticks give m_ticksDen 100000, and a tick of
    // 100000000 units then lasts one millisecond.
    if (division & 0x8000) {
        // SMPTE time: frames per second (negated) and ticks per frame; tempo does not apply.
        const int fps = -static_cast<std::int8_t>(division >> 8);
        const std::uint64_t ticksPerFrame = division & 0xFF;
        // Counted in hundredths of a frame, so that 29.97 stays a whole number.
        std::uint64_t fps100 = 0;
        switch (fps) {
        case 24: fps100 = 2400; break;
        case 25: fps100 = 2500; break;
        case 29: fps100 = 2997; break;  // 30 drop-frame
        case 30: fps100 = 3000; break;
        default: return SmfOpenResult::NotMidi;
        }
        if (ticksPerFrame == 0) return SmfOpenResult::NotMidi;
        m_smpte = true;
        m_ticksDen = fps100 * ticksPerFrame;
    } else {
        if (division == 0) return SmfOpenResult::NotMidi;
        m_smpte = false;
        m_ticksDen = division;
    }

    // Track chunks; chunks of any other kind are skipped, a chunk running past the end of the
    // file is cut at the end.
    for (std::size_t pos = 8 + std::size_t(headerLength); pos <= size && size - pos >= 8;) {
        const std::size_t body = pos + 8;
        const std::size_t length = Be32(&m_bytes[pos + 4]);
        const std::size_t end = length > size - body ? size : body + length;
        if (IsChunk(&m_bytes[pos], "MTrk")) m_tracks.push_back(Track{body, end, body, 0, 0, 0, false});
        if (length > size - body) break;
        pos = body + length;
    }
    if (m_tracks.empty()) return SmfOpenResult::NotMidi;

    // The limit is in the clock's own units. It is capped just below 2^64, because converting a
    // larger double to the integer would be undefined.
    const double limit = std::max(0.0, maxSeconds) * 1e6 * double(m_ticksDen);
    m_elapsedLimit = limit >= 1.8e19 ? UINT64_MAX : std::uint64_t(limit);

    // One pass to measure the song.
    Rewind();
    SmfEvent ignored;
    // The time before an end-of-track event counts too, since Next moves the clock before it reads
    // the event. This pass also finds the highest port, which Rewind leaves in place.
    while (Next(&ignored)) {
    }
    if (m_overLimit) return SmfOpenResult::TooLong;
    m_durationFrames = FrameNow();
    Rewind();
    return SmfOpenResult::Ok;
}

void SmfPlayer::Rewind() {
    m_heap.clear();
    m_tickLength = m_smpte ? 100'000'000 : kDefaultTempo;
    m_lastTick = 0;
    m_elapsed = 0;
    m_overLimit = false;
    for (std::size_t i = 0; i < m_tracks.size(); ++i) {
        Track& t = m_tracks[i];
        t.pos = t.begin;
        t.tick = 0;
        t.running = 0;
        t.port = 0;
        t.done = false;
        // A track without a readable first delta never enters the heap.
        if (ReadDelta(t)) PushTrack(i);
    }
}

bool SmfPlayer::ReadDelta(Track& t) {
    std::uint32_t delta = 0;
    if (!ReadVarLen(m_bytes, t.pos, t.end, &delta)) {
        t.done = true;
        return false;
    }
    t.tick += delta;
    return true;
}

// True means out holds an event to play. False means either that the event was skipped or that the
// track is over; t.done tells which, and out is then untouched.
bool SmfPlayer::ReadEvent(Track& t, SmfEvent* out) {
    const auto& b = m_bytes;
    if (t.pos >= t.end) {
        t.done = true;
        return false;
    }
    const std::uint8_t first = b[t.pos];

    if (first == 0xFF) {  // meta event
        std::size_t p = t.pos + 1;
        if (p >= t.end) {
            t.done = true;
            return false;
        }
        const std::uint8_t type = b[p++];
        std::uint32_t length = 0;
        if (!ReadVarLen(b, p, t.end, &length) || length > t.end - p || type == 0x2F) {
            t.done = true;  // end of track, or a meta event cut short
            return false;
        }
        // The new tempo holds for the ticks after this one, in all tracks, as the clock already
        // stands at this event. The bytes 07 A1 20 give 500000.
        if (type == 0x51 && length == 3 && !m_smpte)
            m_tickLength = (std::uint64_t(b[p]) << 16) | (std::uint64_t(b[p + 1]) << 8) | b[p + 2];
        if (type == 0x21 && length == 1 && b[p] < 0x80) t.port = b[p];
        t.pos = p + length;
        // Meta and system exclusive events cancel running status, so a data byte straight after
        // one ends the track.
        t.running = 0;
        return false;
    }

    if (first == 0xF0 || first == 0xF7) {  // system exclusive, or an escaped packet
        std::size_t p = t.pos + 1;
        std::uint32_t length = 0;
        if (!ReadVarLen(b, p, t.end, &length) || length > t.end - p) {
            t.done = true;
            return false;
        }
        t.pos = p + length;
        t.running = 0;
        // Only a whole message is played: seven-bit body closed by F7.
        if (first != 0xF0 || length == 0 || b[p + length - 1] != 0xF7) return false;
        // A view into m_bytes, without the closing F7.
        const auto body = std::span<const std::uint8_t>(b).subspan(p, length - 1);
        if (std::any_of(body.begin(), body.end(), [](std::uint8_t c) { return c & 0x80; }))
            return false;
        out->status = 0xF0;
        out->data1 = out->data2 = 0;
        out->sysex = body;
        return true;
    }

    if (first > 0xF0) {  // system common or real-time bytes have no place in a track
        t.done = true;
        return false;
    }

    std::size_t p = t.pos;
    std::uint8_t status = t.running;
    if (first & 0x80) {
        status = first;
        ++p;
    } else if (status == 0) {  // data byte with no running status
        t.done = true;
        return false;
    }
    const std::size_t dataBytes = ((status & 0xE0) == 0xC0) ? 1 : 2;  // Cn, Dn take one
    // Under running status p still points at first, which is then the first data byte.
    if (dataBytes > t.end - p || (b[p] & 0x80) || (dataBytes == 2 && (b[p + 1] & 0x80))) {
        t.done = true;
        return false;
    }
    t.running = status;
    out->status = status;
    out->data1 = b[p];
    out->data2 = dataBytes == 2 ? b[p + 1] : 0;
    out->sysex = {};
    t.pos = p + dataBytes;
    return true;
}

void SmfPlayer::AdvanceTo(std::uint64_t tick) {
    if (tick <= m_lastTick) return;
    const std::uint64_t ticks = tick - m_lastTick;
    // Moved on even when no time is added, so that ticks passed at a tempo of 0 are not charged
    // later at another tempo.
    m_lastTick = tick;
    if (m_overLimit || m_tickLength == 0) return;
    const std::uint64_t room = m_elapsedLimit - m_elapsed;
    // Dividing the room avoids a product that could overflow. With room for 1000000 units at
    // 500000 a tick, 2 ticks fit and 3 go over. m_elapsed thus never exceeds the limit, and room
    // cannot wrap.
    if (ticks > room / m_tickLength) {
        m_overLimit = true;
        m_elapsed = m_elapsedLimit;
        return;
    }
    m_elapsed += ticks * m_tickLength;
}

// Worked out from the whole elapsed time, so rounding down does not add up from event to event. At
// 480 ticks a beat and the default tempo, 960 ticks are 480000000 units, one second, or frame
// 44100 at 44100 Hz. The product with the rate can outgrow 64 bits.
std::uint64_t SmfPlayer::FrameNow() const {
    const unsigned __int128 units = static_cast<unsigned __int128>(m_elapsed) * m_sampleRate;
    return static_cast<std::uint64_t>(units / (static_cast<unsigned __int128>(m_ticksDen) * 1000000u));
}

void SmfPlayer::PushTrack(std::size_t index) {
    m_heap.push_back(HeapEntry{m_tracks[index].tick, index});
    std::push_heap(m_heap.begin(), m_heap.end(),
                   [](const HeapEntry& a, const HeapEntry& b) { return HeapAfter(a, b); });
}

bool SmfPlayer::PopTrack(std::size_t* index) {
    if (m_heap.empty()) return false;
    std::pop_heap(m_heap.begin(), m_heap.end(),
                  [](const HeapEntry& a, const HeapEntry& b) { return HeapAfter(a, b); });
    *index = m_heap.back().track;
    m_heap.pop_back();
    return true;
}

bool SmfPlayer::Next(SmfEvent* out) {
    std::size_t index = 0;
    while (PopTrack(&index)) {
        Track& t = m_tracks[index];
        AdvanceTo(t.tick);
        const bool play = ReadEvent(t, out);
        // Reading the next delta changes t.tick but not the clock, so the frame stamped below is
        // still this event's.
        if (!t.done && ReadDelta(t)) PushTrack(index);
        if (play) {
            out->frame = FrameNow();
            out->port = t.port;
            m_ports = std::max(m_ports, unsigned(t.port) + 1);
            return true;
        }
    }
    return false;
}

}  // namespace kv
