#include "engine/midi_reader.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <vector>

#include "engine/engine_alert.h"
#include "engine/engine_errors.h"
#include "engine/engine_state.h"
#include "engine/event_cell.h"
#include "engine/event_pool.h"
#include "engine/midi_byte_stream.h"
#include "engine/sequence.h"
#include "engine/track_repair.h"

namespace {

// The writer places nothing at or beyond file tick kEndOfTime, so an event that would land
// there cannot be kept; such a file is refused rather than cut short.
constexpr std::uint64_t kStoreTimeLimit = std::uint64_t(kSongStart) + kEndOfTime;
static_assert(kStoreTimeLimit <= kTimeLimit);

constexpr std::size_t kMaxTextLength = 200;
constexpr int kLastSlot = 63;  // 64 tracks at most
constexpr int kMaxChunkIndex = 65;
constexpr char kUnnamedTrack[] = " Midifile ";

std::int32_t tempoFromMicros(std::uint32_t micros) {
    if (micros == 0) return 100;
    const double q = 6000000000.0 / double(micros);
    const double whole = std::floor(q);
    const auto v = std::int64_t(whole) + ((q - whole) > 0.5 ? 1 : 0);
    return std::int32_t(std::clamp<std::int64_t>(v, 100, 99999));
}

std::uint8_t meterDenominator(std::uint8_t dd) { return dd >= 5 ? 32 : std::uint8_t(1u << dd); }

enum class EventResult { next, endOfChunk, fail };
enum class ChunkResult { endOfTrack, ranOut, fail };

class SongReader {
public:
    SongReader(EngineState& engine, MidiByteStream& stream) : m_engine(engine), m_s(stream) { m_sysex.reserve(256); }
    bool run();

private:
    std::uint8_t byte() {
        ++m_used;
        return m_s.readByte();
    }
    std::uint32_t varLen() {
        std::uint32_t v = 0;
        for (int i = 0; i < 5; ++i) {
            const std::uint8_t b = byte();
            v = (v << 7) | (b & 0x7Fu);
            if (!(b & 0x80)) break;
        }
        return v;
    }
    void skip(std::uint32_t n) {
        m_used += n;
        m_s.skipBytes(n);
    }
    std::uint64_t remaining() const { return m_used >= m_length ? 0 : m_length - m_used; }
    bool firstChunk() const { return m_format == 0 || m_chunkIndex == 0; }
    std::uint64_t engineTime() const {
        return m_tick * kTicksPerQuarter / std::uint64_t(m_division) + kSongStart;
    }

    ChunkResult readChunk(std::uint32_t length);
    EventResult readEvent();
    EventResult readMeta(std::uint64_t time);
    EventResult readSysEx(std::uint64_t time);
    EventResult storeChannel(std::uint64_t time, std::uint8_t st, std::uint8_t d1, std::uint8_t d2);
    EventResult readTempo(std::uint64_t time);
    EventResult readTimeSignature(std::uint64_t time);
    EventResult readText(std::uint64_t time, std::uint8_t type, std::uint32_t length);
    void readSequenceName(std::uint32_t length);
    void readTrackName(std::uint32_t length);
    void setNameFromText(const char* text);
    bool mayStore(std::uint64_t time);
    EventCell* writePosition();
    void dropTrack();
    void closeTrack();
    bool moreTracksFollow();

    EngineState& m_engine;
    MidiByteStream& m_s;
    std::int16_t m_format = 0;
    std::int16_t m_division = 0;
    int m_chunkIndex = 0;
    int m_slot = 0;
    EventCell* m_lastTempo = nullptr;
    EventCell* m_lastMeter = nullptr;
    std::vector<std::uint8_t> m_sysex;

    // Per chunk.
    std::uint64_t m_length = 0;
    std::uint64_t m_used = 0;
    std::uint64_t m_tick = 0;
    bool m_firstTempoSeen = false;
    bool m_firstMeterSeen = false;
    std::uint8_t m_running = 0;
    int m_runningLength = 0;
    bool m_writing = false;
    bool m_stored = false;
    EventCell* m_first = nullptr;
    EventCell* m_pos = nullptr;
    std::uint8_t m_trackChannel = kSeveralChannels;
    bool m_seen[16] = {};
    std::string m_name;
    bool m_namePending = true;
};

bool SongReader::run() {
    std::uint8_t h[10];
    m_s.readBytes(h, 10);
    if (m_s.hitEnd()) return false;
    const auto headerLength =
        std::int32_t((std::uint32_t(h[0]) << 24) | (std::uint32_t(h[1]) << 16) | (std::uint32_t(h[2]) << 8) | h[3]);
    m_format = std::int16_t((h[4] << 8) | h[5]);
    const auto trackCount = std::int16_t((h[6] << 8) | h[7]);
    m_division = std::int16_t((h[8] << 8) | h[9]);
    if (headerLength > 6) m_s.skipBytes(std::uint32_t(headerLength - 6));
    if (m_division <= 0) return false;  // time-code division, or none

    int limit = 0;
    if (m_format == 1) {
        m_chunkIndex = 0;
        limit = trackCount;
    } else if (m_format == 0) {
        m_chunkIndex = 1;
        limit = trackCount + 1;
    } else {
        return false;
    }

    bool slotsFull = false;
    while (m_chunkIndex < limit && m_chunkIndex <= kMaxChunkIndex) {
        while (trackSlot(0, m_slot).used) {
            if (m_slot == kLastSlot) {
                slotsFull = true;
                break;
            }
            ++m_slot;
        }
        if (slotsFull) break;

        std::uint8_t ch[8];
        m_s.readBytes(ch, 8);
        if (m_s.hitEnd() || std::memcmp(ch, "MTrk", 4) != 0) {
            resetSong();
            throw MyShowInfoException(kMissingTrackHeaderMessage);
        }
        const std::uint32_t length =
            (std::uint32_t(ch[4]) << 24) | (std::uint32_t(ch[5]) << 16) | (std::uint32_t(ch[6]) << 8) | ch[7];
        const ChunkResult r = readChunk(length);
        if (r == ChunkResult::fail) return false;
        if (r == ChunkResult::ranOut) m_chunkIndex = limit;
        ++m_chunkIndex;
    }
    const bool cutShort = m_chunkIndex < limit && moreTracksFollow();

    repairSong();
    abandonTrack();  // the pool's write position goes back to the free head
    if (cutShort) engineAlert(m_engine, m_engine.alertContext, kTooManyTracksMessage, m_engine.alertCaption, 3);
    return true;
}

// Reading stopped at the track limit: tell the user only when another track chunk is there.
bool SongReader::moreTracksFollow() {
    std::uint8_t tag[4];
    m_s.readBytes(tag, 4);
    return !m_s.hitEnd() && std::memcmp(tag, "MTrk", 4) == 0;
}

ChunkResult SongReader::readChunk(std::uint32_t length) {
    m_length = length;
    m_used = 0;
    m_tick = 0;
    m_firstTempoSeen = false;
    m_firstMeterSeen = false;
    m_running = 0;
    m_runningLength = 0;
    m_writing = false;
    m_stored = false;
    m_first = m_pos = nullptr;
    m_trackChannel = kSeveralChannels;
    std::fill(std::begin(m_seen), std::end(m_seen), false);
    m_name = kUnnamedTrack;
    m_namePending = true;

    bool endMet = false;
    while (m_used < m_length) {
        const EventResult r = readEvent();
        if (r == EventResult::fail || m_s.hitEnd()) {
            // A stray byte, a broken message, or the file ended inside the chunk.
            dropTrack();
            return ChunkResult::fail;
        }
        if (r == EventResult::endOfChunk) {
            endMet = true;
            break;
        }
    }
    if (m_stored)
        closeTrack();
    else
        dropTrack();
    return endMet ? ChunkResult::endOfTrack : ChunkResult::ranOut;
}

EventResult SongReader::readEvent() {
    m_tick += varLen();
    const std::uint64_t time = engineTime();
    const std::uint8_t b = byte();
    if (m_s.hitEnd()) return EventResult::fail;
    if (b == 0xFF) return readMeta(time);
    if (b == 0xF0) return readSysEx(time);
    if (b >= 0x80 && b <= 0xEF) {
        if (m_format == 0) m_trackChannel = kSeveralChannels;
        const int length = (b >= 0xC0 && b <= 0xDF) ? 2 : 3;
        const std::uint8_t d1 = byte();
        const std::uint8_t d2 = length == 3 ? byte() : 0;
        m_running = b;
        m_runningLength = length;
        m_seen[b & 0x0F] = true;
        return storeChannel(time, b, d1, d2);
    }
    if (b < 0x80 && m_running != 0) {
        const std::uint8_t d2 = m_runningLength == 3 ? byte() : 0;
        return storeChannel(time, m_running, b, d2);
    }
    return EventResult::fail;  // 0xF1-0xFE (escapes included), or data without running status
}

// False when the event cannot be stored because the file ended under it. Raises when the
// event lies beyond the last time the song can hold.
bool SongReader::mayStore(std::uint64_t time) {
    if (m_s.hitEnd()) return false;
    if (time >= kStoreTimeLimit) {
        dropTrack();
        resetSong();
        throw MyShowInfoException(kSongTooLongMessage);
    }
    return true;
}

EventCell* SongReader::writePosition() {
    if (!m_writing) {
        m_first = m_pos = beginTrackWrite();
        m_writing = true;
    }
    return m_pos;
}

void SongReader::dropTrack() {
    if (m_writing) abandonTrack();
    m_writing = false;
    m_stored = false;
}

EventResult SongReader::storeChannel(std::uint64_t time, std::uint8_t st, std::uint8_t d1, std::uint8_t d2) {
    if (!mayStore(time)) return EventResult::fail;
    EventCell* c = writePosition();
    clearCell(c, st);
    setData1(c, d1);
    setData2(c, d2);
    setTime(c, std::uint32_t(time));
    m_pos = advanceCell(c);
    m_stored = true;
    return EventResult::next;
}

EventResult SongReader::readMeta(std::uint64_t time) {
    const std::uint8_t type = byte();
    const std::uint32_t length = varLen();
    if (m_s.hitEnd()) return EventResult::fail;
    if (length == 0xFFFFFFFFu) return EventResult::endOfChunk;
    switch (type) {
    case 0x2F:
        return EventResult::endOfChunk;
    case 0x20: {
        const std::uint8_t c = byte();
        m_trackChannel = c > 15 ? kSeveralChannels : c;
        return EventResult::next;
    }
    case 0x51:
        if (!firstChunk()) {
            skip(3);
            return EventResult::next;
        }
        return readTempo(time);
    case 0x58:
        if (!firstChunk()) {
            skip(4);
            return EventResult::next;
        }
        return readTimeSignature(time);
    case 0x03:
        if (m_format == 1 && m_chunkIndex == 0) {
            readSequenceName(length);
            return EventResult::next;
        }
        if (m_format == 0) {
            readSequenceName(length);
            const std::string& seqName = sequenceAt(0).name;
            m_name.assign(kEngineNameLength, ' ');
            for (std::size_t i = 0; i < kEngineNameLength && i < length && i < seqName.size(); ++i)
                m_name[i] = seqName[i];
            m_namePending = false;
            return EventResult::next;
        }
        readTrackName(length);
        return EventResult::next;
    case 0x04:
        readTrackName(length);
        return EventResult::next;
    case 0x01:
    case 0x02:
    case 0x05:
    case 0x06:
    case 0x07:
        if (m_format == 1 && m_chunkIndex == 0) {
            skip(length);
            return EventResult::next;
        }
        return readText(time, type, length);
    default:
        skip(length);
        return EventResult::next;
    }
}

EventResult SongReader::readTempo(std::uint64_t time) {
    const std::uint32_t u0 = byte(), u1 = byte(), u2 = byte();
    const std::int32_t v = tempoFromMicros((u0 << 16) | (u1 << 8) | u2);
    if (!mayStore(time)) return EventResult::fail;
    TrackSlot& list = conductorSet(0).tempoList;
    if (!m_firstTempoSeen) {
        freeList(list);
        newTempoList(list);
        setTempo(list.head(), v);
        EventCell* e = appendCell(list.head());
        clearCell(e, kStatusTempo);
        setTime(e, std::uint32_t(time));
        setTempo(e, v);
        m_engine.initialTempo = v;
        m_lastTempo = e;
        m_firstTempoSeen = true;
    } else {
        EventCell* e = insertAfter(m_lastTempo);
        setTime(e, std::uint32_t(time));
        setTempo(e, v);
        m_lastTempo = e;
        m_engine.tempoChanges = 1;
    }
    return EventResult::next;
}

EventResult SongReader::readTimeSignature(std::uint64_t time) {
    const std::uint8_t nn = byte(), dd = byte();
    byte();  // clocks per click
    byte();  // 32nd notes per quarter
    const auto numerator = std::uint8_t(std::clamp<int>(nn, 1, 32));
    const std::uint8_t denominator = meterDenominator(dd);
    if (m_s.hitEnd()) return EventResult::fail;
    ConductorSet& set = conductorSet(0);
    if (!m_firstMeterSeen) {
        // The first time signature applies from the song start, wherever it stands.
        freeList(set.meterList);
        newMeterList(set.meterList);
        for (EventCell* e : {set.meterList.head(), set.initialMeterList.head()}) {
            setData1(e, numerator);
            setData2(e, denominator);
        }
        m_lastMeter = set.meterList.head();
        m_firstMeterSeen = true;
    } else {
        if (!mayStore(time)) return EventResult::fail;
        EventCell* e = insertAfter(m_lastMeter);
        setTime(e, std::uint32_t(time));
        setData1(e, numerator);
        setData2(e, denominator);
        m_lastMeter = e;
        m_engine.currentMeterList = &set.meterList;
    }
    return EventResult::next;
}

void SongReader::readSequenceName(std::uint32_t length) {
    std::string& name = sequenceAt(0).name;
    const std::uint32_t n = std::min<std::uint32_t>(length, 31);
    name.clear();
    bool ended = false;
    for (std::uint32_t i = 0; i < n; ++i) {
        const char c = char(byte());
        ended = ended || c == 0;
        if (!ended) name.push_back(c);
    }
    skip(length - n);
}

void SongReader::setNameFromText(const char* text) {
    setEngineName(m_name, text);
    if (m_name == kDefaultTrackName) m_name = kUnnamedTrack;
    m_namePending = false;
}

void SongReader::readTrackName(std::uint32_t length) {
    if (!m_namePending) {
        skip(length);
        return;
    }
    const std::uint32_t n = std::min<std::uint32_t>(length, kEngineNameLength);
    char text[kEngineNameLength + 1];
    for (std::uint32_t i = 0; i < n; ++i) {
        const char c = char(byte());
        text[i] = c == 0 ? ' ' : c;
    }
    text[n] = 0;
    skip(length - n);
    setNameFromText(text);
}

EventResult SongReader::readText(std::uint64_t time, std::uint8_t type, std::uint32_t length) {
    char text[kMaxTextLength + 1];
    const std::uint32_t n = std::min<std::uint32_t>(length, kMaxTextLength);
    for (std::uint32_t i = 0; i < n; ++i) text[i] = char(byte());
    text[n] = 0;
    skip(length - n);
    if (!mayStore(time)) return EventResult::fail;
    if (m_namePending && time == kSongStart) setNameFromText(text);

    EventCell* head = writePosition();
    clearCell(head, kStatusText);
    setTime(head, std::uint32_t(time));
    setTextKind(head, type == 0x05 ? kTextKindLyric : kTextKindOther);
    PayloadWriter payload(head);
    payload.putText(text, std::strlen(text));
    payload.endText();
    m_pos = payload.finish();
    m_stored = true;
    return EventResult::next;
}

EventResult SongReader::readSysEx(std::uint64_t time) {
    std::uint32_t n = varLen();
    if (m_s.hitEnd()) return EventResult::fail;
    // An empty message carries nothing to keep and no continuation is expected.
    if (n == 0) return EventResult::next;
    m_sysex.clear();
    for (;;) {
        // A packet never reaches past its chunk.
        if (n > remaining()) return EventResult::fail;
        // Grows with the bytes the file really holds, whatever the length claims.
        for (std::uint32_t left = n; left > 0;) {
            const std::uint32_t take = std::min<std::uint32_t>(left, 65536);
            const std::size_t at = m_sysex.size();
            m_sysex.resize(at + take);
            m_s.readBytes(m_sysex.data() + at, std::int32_t(take));
            if (m_s.hitEnd()) return EventResult::fail;
            left -= take;
        }
        m_used += n;
        if (!m_sysex.empty() && m_sysex.back() == 0xF7) break;
        // The message goes on in an F7 packet; its time stays that of the first packet.
        if (remaining() == 0) return EventResult::fail;
        m_tick += varLen();
        if (byte() != 0xF7) return EventResult::fail;
        n = varLen();
        if (m_s.hitEnd()) return EventResult::fail;
    }
    // Data bytes of a message are below 0x80; one that is not could be taken for an event in
    // the list, so such a message is left out.
    if (std::any_of(m_sysex.begin(), m_sysex.end() - 1, [](std::uint8_t b) { return b >= 0x80; }))
        return EventResult::next;
    if (!mayStore(time)) return EventResult::fail;

    EventCell* head = writePosition();
    clearCell(head, kStatusSysEx);
    setTime(head, std::uint32_t(time));
    PayloadWriter payload(head);
    for (const std::uint8_t b : m_sysex) payload.put(b);
    m_pos = payload.finish();
    m_stored = true;
    return EventResult::next;
}

void SongReader::closeTrack() {
    writeEndMarker(m_pos);
    commitTrack();
    m_writing = false;
    TrackSlot& slot = trackSlot(0, m_slot);
    slot.setHead(m_first);
    slot.used = 1;
    slot.excluded = 0;
    slot.endTime = std::int32_t(kEndOfTime);
    if (m_trackChannel == kSeveralChannels) {
        int count = 0, only = 0;
        for (int c = 0; c < 16; ++c)
            if (m_seen[c]) {
                ++count;
                only = c;
            }
        if (count == 1) m_trackChannel = std::uint8_t(only);
    }
    slot.channel = m_trackChannel;
    slot.name = m_name;
    noteOffFirstPass(m_first);
}

}  // namespace

bool readMidiFile(EngineState& engine, const FileRef& file) {
    PlatformString name;
    if (FileRefName(file, nullptr, &name) != kNoErr) return false;
    MidiByteStream stream(MidiByteStream::kReadMode);
    if (!stream.openRead(file)) return false;
    return runEngineEntry(engine, engine.alertContext, [&] {
        try {
            resetSong();
            if (!findHeaderTag(stream)) return false;
            SongReader reader(engine, stream);
            return reader.run();
        } catch (const std::bad_alloc&) {
            if (engine.pool.writing) abandonTrack();
            raiseFatalError();
        } catch (...) {
            if (engine.pool.writing) abandonTrack();
            throw;
        }
    });
}
