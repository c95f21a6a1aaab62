#include "engine/midi_reader.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <new>
#include <numeric>
#include <string>
#include <utility>
#include <vector>

#include "engine/engine_alert.h"
#include "engine/engine_errors.h"
#include "engine/engine_state.h"
#include "engine/event_cell.h"
#include "engine/event_pool.h"
#include "engine/flat_track.h"
#include "engine/midi_byte_stream.h"
#include "engine/sequence.h"
#include "engine/track_repair.h"
#include "platform/mac_roman.h"

namespace kv {

namespace {

// The writer places nothing at or beyond file tick kEndOfTime, so an event that would land
// there cannot be kept; such a file is refused rather than cut short.
constexpr std::uint64_t kStoreTimeLimit = std::uint64_t(kSongStart) + kEndOfTime;
static_assert(kStoreTimeLimit <= kTimeLimit);
// Tick counts stop growing here: far beyond any storable time, and small enough that the
// conversion to engine time cannot overflow.
constexpr std::uint64_t kTickCap = std::uint64_t(1) << 40;
// A chunk whose End of Track lies later than the song can hold ends here.
constexpr std::uint64_t kLastStorableTime = kStoreTimeLimit - 1;

constexpr std::uint32_t kDefaultMicros = 500000;  // 120 BPM, before the first tempo event
// A chunk body is read in pieces of this size, so that a length field larger than the file
// costs no more memory than the file holds.
constexpr std::uint32_t kBodyPiece = 1u << 20;
// The longest channel event: a delta of five bytes, its status and two data bytes.
constexpr std::size_t kLongestChannelEvent = 8;

std::int32_t tempoFromMicros(std::uint32_t micros) {
    if (micros == 0) return 100;
    const double q = 6000000000.0 / double(micros);
    const double whole = std::floor(q);
    const auto v = std::int64_t(whole) + ((q - whole) > 0.5 ? 1 : 0);
    return std::int32_t(std::clamp<std::int64_t>(v, 100, 99999));
}

std::uint8_t meterDenominator(std::uint8_t dd) { return dd >= 5 ? 32 : std::uint8_t(1u << dd); }

std::uint32_t be32(const std::uint8_t* p) {
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}

enum class EventResult {
    Next,
    EndOfTrack,
    Cut,   // the event runs past the chunk's end
    Fail,  // a byte no event starts with, or a broken system exclusive message
};

// A tempo or time signature event, kept until every chunk is read: the conductor lists are
// built from all of them, in time order.
struct ConductorEntry {
    std::uint32_t time;
    std::int32_t value;       // tempo in hundredths of BPM, or numerator
    std::uint8_t denominator; // time signatures only
    std::uint32_t micros = 0;        // tempos: as the source wrote it
    std::uint8_t bytes[4] = {};      // time signatures: as the source wrote them
    std::uint8_t length = 0;         // time signatures: how many of the four the source had
};

// The tempo map read so far, as the result will hold it: from `tick` on the source plays at
// `micros` per quarter note, and so does the result from engine tick `start` (after the song
// start). A tempo change lands on the engine tick nearest to its time in seconds; what that
// rounding moved it by is carried into its segment as `offset` (engine ticks at the new tempo),
// so that every event lies within half an engine tick of its time in seconds, however many
// tempo changes come before it.
struct TempoSegment {
    std::uint64_t tick;
    std::uint64_t start;
    double offset;
    double residual;            // the rounding, in engine ticks of the tempo before
    std::uint32_t microsBefore;
    std::uint32_t micros;
};

class SongReader {
public:
    SongReader(EngineState& engine, MidiByteStream& stream, std::string fileName)
        : m_engine(engine), m_s(stream), m_fileName(std::move(fileName)) {}
    bool run();

private:
    // ---- The chunk body ----
    bool atEnd() const { return m_pos >= m_body.size(); }
    std::size_t remaining() const { return m_body.size() - m_pos; }
    // False when the chunk has no byte left.
    bool take(std::uint8_t& b) {
        if (atEnd()) return false;
        b = m_body[m_pos++];
        return true;
    }
    // Variable-length quantity of at most five bytes (the fifth ends it whatever its bit 7).
    bool varLen(std::uint32_t& v) {
        v = 0;
        for (int i = 0; i < 5; ++i) {
            std::uint8_t b = 0;
            if (!take(b)) return false;
            v = (v << 7) | (b & 0x7Fu);
            if (!(b & 0x80)) break;
        }
        return true;
    }
    // The engine time of the chunk's clock: the nearest engine tick to the time in seconds at
    // which the source plays it, over the tempo changes read so far (see TempoSegment).
    std::uint64_t engineTime() {
        while (m_segment + 1 < m_segments.size() && m_segments[m_segment + 1].tick <= m_tick) ++m_segment;
        const TempoSegment& s = m_segments[m_segment];
        const std::uint64_t ticks = offsetIn(s, m_tick - s.tick);
        m_subTick = subTickIn(s, m_tick - s.tick, ticks);
        return s.start + ticks + kSongStart;
    }
    // Where `ticks` source ticks into a segment lie around the engine tick `rounded` they
    // land on, in sixteenths of an engine tick from half a tick before it.
    std::uint8_t subTickIn(const TempoSegment& s, std::uint64_t ticks, std::uint64_t rounded) const {
        double exact = 0;
        if (s.offset == 0.0) {
            const std::uint64_t scaled = ticks * m_ticksTimes;
            if (scaled % m_ticksPer == 0) return 8;
            exact = double(scaled) / double(m_ticksPer);
        } else {
            exact = s.offset + double(ticks) * double(m_ticksTimes) / double(m_ticksPer);
        }
        const double at = std::floor((exact - double(rounded) + 0.5) * 16.0);
        return std::uint8_t(std::clamp(at, 0.0, 15.0));
    }
    // Engine ticks from a segment's start to `ticks` source ticks into it, rounded.
    std::uint64_t offsetIn(const TempoSegment& s, std::uint64_t ticks) const {
        if (s.offset == 0.0) {
            const std::uint64_t scaled = ticks * m_ticksTimes;
            return m_perShift >= 0 ? (scaled + (m_ticksPer >> 1)) >> m_perShift : (2 * scaled + m_ticksPer) / (2 * m_ticksPer);
        }
        const double x = std::floor(s.offset + double(ticks) * double(m_ticksTimes) / double(m_ticksPer) + 0.5);
        return x <= 0.0 ? 0 : std::uint64_t(x);
    }
    void addTempoSegment(std::uint64_t tick, std::uint32_t micros);
    // Moves the chunk's clock on by a delta; most deltas are 0 (chords, a controller with its
    // note) and leave the time as it is.
    void advance(std::uint32_t delta) {
        if (delta == 0) return;
        m_tick = std::min(m_tick + delta, kTickCap);
        m_time = engineTime();
    }
    bool setTimeBase(std::uint16_t division);
    void reduceTimeBase();
    [[noreturn]] void refuse(const std::string& why) const;

    enum class ChunkResult {
        Track,
        Skipped,     // a chunk of another type, passed over
        FileEnded,   // the file ends where a chunk should begin, after a track
        EndsInside,  // the file ends inside this track: what it holds is kept
        Fail,
    };
    ChunkResult readChunk();
    void readBody(std::uint32_t length);
    EventResult readEvent();
    EventResult readMeta(std::uint64_t time);
    EventResult readSysEx(std::uint64_t time);
    EventResult readEscape(std::uint64_t time);
    EventResult storeChannel(std::uint64_t time, std::uint8_t st, std::uint8_t d1, std::uint8_t d2);
    void readTempo(std::uint64_t time, const std::uint8_t* data, std::uint32_t length);
    void readTimeSignature(std::uint64_t time, const std::uint8_t* data, std::uint32_t length);
    void storeMeta(std::uint64_t time, std::uint8_t type, const std::uint8_t* data, std::uint32_t length,
                   bool toConductor);
    void setNameFromText(const std::uint8_t* data, std::uint32_t length);
    void checkTime(std::uint64_t time);
    void closeTrack();
    void buildConductorLists();

    EngineState& m_engine;
    MidiByteStream& m_s;
    std::int16_t m_format = 0;
    std::string m_fileName;  // the file's path, for messages
    // Engine time of a tick: tick * m_ticksTimes / m_ticksPer, after the song start.
    std::uint64_t m_ticksTimes = kTicksPerQuarter;
    std::uint64_t m_ticksPer = 1;
    // The fraction is kept in lowest terms: when m_ticksPer is a power of two (1 for the
    // engine's own 192 ticks a quarter) this shift takes the division's place; -1 otherwise.
    int m_perShift = 0;
    bool m_timeCode = false;  // the division is a time code: the clock alone counts
    int m_chunkIndex = 0;
    int m_slot = 0;
    std::vector<TempoSegment> m_segments{{0, 0, 0.0, 0.0, kDefaultMicros, kDefaultMicros}};
    std::size_t m_segment = 0;  // the chunk's clock lies in this segment
    std::vector<ConductorEntry> m_tempos;
    std::vector<ConductorEntry> m_meters;
    // Events of the conductor track, from every chunk: their cells, and where each one is.
    struct CellSpan {
        std::uint32_t time;
        std::size_t start;
        std::size_t count;
    };
    std::vector<EventCell> m_conductorCells;
    std::vector<CellSpan> m_conductorEvents;
    std::vector<std::uint8_t> m_sysex;

    // Per chunk.
    std::vector<std::uint8_t> m_body;
    std::size_t m_pos = 0;
    bool m_bodyShort = false;  // the file ended before the chunk's declared end
    std::uint64_t m_tick = 0;
    std::uint64_t m_time = kSongStart;  // engineTime() of m_tick
    std::uint8_t m_subTick = 8;         // and where within that engine tick it lies
    std::uint8_t m_running = 0;
    int m_runningLength = 0;
    std::vector<EventCell> m_cells;  // the track's cells, written to the pool when it closes
    std::vector<std::uint32_t> m_starts;  // where each of its events begins in m_cells
    std::vector<bool> m_repaired;    // per slot: repaired before it went to the pool
    std::uint8_t m_trackChannel = kSeveralChannels;
    bool m_seen[16] = {};
    std::string m_name;
    bool m_namePending = true;     // no name yet: an instrument name or a first text may give one
    bool m_nameFromSource = false; // the name is the chunk's own name event
    bool m_nameSeen = false;       // the chunk's first name event has been read
    std::uint32_t m_chunkEnd = 0;
};

bool SongReader::run() {
    std::uint8_t h[10];
    m_s.readBytes(h, 10);
    if (m_s.hitEnd()) return false;
    const auto headerLength = std::int32_t(be32(h));
    m_format = std::int16_t((h[4] << 8) | h[5]);
    const auto trackCount = std::uint16_t((h[6] << 8) | h[7]);
    const auto division = std::uint16_t((h[8] << 8) | h[9]);
    if (headerLength > 6) m_s.skipBytes(std::uint32_t(headerLength - 6));
    if (m_format == 2)
        refuse("it is a MIDI file of format 2, a set of separate patterns; only formats 0 and 1 can be converted.");
    if (m_format != 0 && m_format != 1)
        refuse("its header says format " + std::to_string(std::uint16_t(m_format)) +
               ", which no Standard MIDI File has; only formats 0 and 1 can be converted.");
    if (!setTimeBase(division)) return false;
    m_engine.sourceFormat = m_format;

    for (m_chunkIndex = 0; m_chunkIndex < trackCount;) {
        const ChunkResult r = readChunk();
        if (r == ChunkResult::Fail) return false;
        if (r == ChunkResult::Skipped) continue;
        if (r == ChunkResult::FileEnded) {
            // The header promised more tracks than the file holds: what it holds converts.
            m_engine.report.tracksDeclared = trackCount;
            m_engine.report.tracksMissing = std::size_t(trackCount - m_chunkIndex);
            break;
        }
        ++m_chunkIndex;
        if (r == ChunkResult::EndsInside) {
            m_engine.report.endsInsideTrack = std::size_t(m_chunkIndex);
            break;
        }
    }
    buildConductorLists();
    // The tracks not repaired yet have notes that no event of their own ends, or note-offs
    // that end nothing of their own: every track plays at once, and another may end them.
    bool waiting = false;
    for (int k = 0; k < kv::trackCount(m_engine, 0); ++k)
        waiting = waiting || (trackSlot(m_engine, 0, k).used && (std::size_t(k) >= m_repaired.size() || !m_repaired[std::size_t(k)]));
    if (waiting) {
        const std::vector<std::vector<bool>> ends = m_slot > 1 ? notesEndedAcrossTracks(m_engine, 0) : std::vector<std::vector<bool>>{};
        for (int k = 0; k < kv::trackCount(m_engine, 0); ++k)
            if (std::size_t(k) >= m_repaired.size() || !m_repaired[std::size_t(k)])
                repairTrack(m_engine, 0, k, std::size_t(k) < ends.size() ? &ends[std::size_t(k)] : nullptr);
    }
    abandonTrack(m_engine.pool);  // the pool's write position goes back to the free head
    return true;
}

// Sets how ticks become engine time. A division in ticks per quarter note keeps the beat; a
// time code (frames per second and ticks per frame) keeps the clock: every event lands at its
// second, at 120 BPM (384 engine ticks a second). Refuses what neither is.
bool SongReader::setTimeBase(std::uint16_t division) {
    if (!(division & 0x8000)) {
        if (division == 0) refuse("its time division is 0 ticks per quarter note.");
        m_ticksTimes = kTicksPerQuarter;
        m_ticksPer = division;
        reduceTimeBase();
        return true;
    }
    const int framesPerSecond = 256 - (division >> 8);
    const int ticksPerFrame = division & 0xFF;
    // Frames per second as a fraction: 29 stands for 29.97 (30000/1001).
    std::uint64_t frames = 0, per = 1;
    switch (framesPerSecond) {
    case 24: case 25: case 30: frames = std::uint64_t(framesPerSecond); break;
    case 29: frames = 30000; per = 1001; break;
    default:
        refuse("its time code runs at " + std::to_string(framesPerSecond) +
               " frames per second; only time codes of 24, 25, 29.97 and 30 frames per second can be converted.");
    }
    if (ticksPerFrame == 0) refuse("its time code has 0 ticks per frame.");
    constexpr std::uint64_t kEngineTicksPerSecond = 2 * kTicksPerQuarter;  // at 120 BPM
    m_ticksTimes = kEngineTicksPerSecond * per;
    m_ticksPer = frames * std::uint64_t(ticksPerFrame);
    m_timeCode = true;
    reduceTimeBase();
    return true;
}

// Lowest terms give the same quotient for every tick: t * (a/g) / (b/g) is t * a / b.
void SongReader::reduceTimeBase() {
    const std::uint64_t g = std::gcd(m_ticksTimes, m_ticksPer);
    m_ticksTimes /= g;
    m_ticksPer /= g;
    m_perShift = std::has_single_bit(m_ticksPer) ? std::countr_zero(m_ticksPer) : -1;
}

void SongReader::refuse(const std::string& why) const {
    resetSong(m_engine);
    throw MyShowInfoException(EngineCause::Refused,
                              ("Can't convert \"" + Utf8ToMacRoman(m_fileName) + "\": " + why).c_str(), why);
}

// Reads one track chunk within its declared length; a chunk of another type is passed over
// (readers skip what they do not know).
SongReader::ChunkResult SongReader::readChunk() {
    std::uint8_t ch[8];
    m_s.readBytes(ch, 8);
    // A file that ends where a chunk should begin holds fewer tracks than it declares: after a
    // track, what it holds converts.
    if (m_s.hitEnd() && m_chunkIndex > 0) return ChunkResult::FileEnded;
    const bool chunkType = std::all_of(ch, ch + 4, [](std::uint8_t b) { return b >= 0x20 && b <= 0x7E; });
    if (!m_s.hitEnd() && chunkType && std::memcmp(ch, "MTrk", 4) != 0) {
        m_s.skipBytes(be32(ch + 4));
        if (m_s.hitEnd() && m_chunkIndex == 0) {
            resetSong(m_engine);
            throw MyShowInfoException(EngineCause::MissingTrackHeader, kMissingTrackHeaderMessage);
        }
        ++m_engine.report.chunksSkipped;
        return ChunkResult::Skipped;
    }
    if (m_s.hitEnd() || std::memcmp(ch, "MTrk", 4) != 0) {
        resetSong(m_engine);
        throw MyShowInfoException(EngineCause::MissingTrackHeader, kMissingTrackHeaderMessage);
    }
    readBody(be32(ch + 4));
    // Every event takes two bytes at least: room for all of them at once, so that the track
    // is never copied while it grows (room not used is never touched).
    m_cells.reserve(m_body.size() / 2 + 1);
    m_starts.reserve(m_body.size() / 2 + 1);

    m_tick = 0;
    m_segment = 0;
    m_time = engineTime();
    m_running = 0;
    m_runningLength = 0;
    m_cells.clear();
    m_starts.clear();
    m_trackChannel = kSeveralChannels;
    std::fill(std::begin(m_seen), std::end(m_seen), false);
    m_name = kUnnamedTrack;
    m_namePending = true;
    m_nameFromSource = false;
    m_nameSeen = false;

    // A chunk ends at its End of Track or where its length says; the bytes after an End of
    // Track are passed over with the rest of the body.
    EventResult last = EventResult::Next;
    while (!atEnd()) {
        last = readEvent();
        if (last == EventResult::Fail) return ChunkResult::Fail;
        if (last == EventResult::EndOfTrack || last == EventResult::Cut) break;
    }
    if (last == EventResult::Cut) ++m_engine.report.eventsCutOff;
    // A file that ends inside a chunk before its End of Track keeps what it holds; the rest
    // of the file is missing.
    const bool endsInside = m_bodyShort && last != EventResult::EndOfTrack;
    // The chunk ends at its End of Track, or at the time its last delta reached.
    m_chunkEnd = std::uint32_t(std::min<std::uint64_t>(m_time, kLastStorableTime));
    if (m_chunkEnd == kEndOfTime) --m_chunkEnd;  // kEndOfTime stands for an open end
    m_engine.songEnd = std::max(m_engine.songEnd, m_chunkEnd);
    // A chunk that stored nothing takes no slot, unless it has a name of its own.
    if (!m_cells.empty() || m_nameFromSource) closeTrack();
    return endsInside ? ChunkResult::EndsInside : ChunkResult::Track;
}

// The chunk's bytes, as many of them as the file holds.
void SongReader::readBody(std::uint32_t length) {
    m_body.clear();
    // Room for the whole chunk at once, so that the body is not copied as it grows; a length
    // field far beyond the file reserves no more than this.
    constexpr std::uint32_t kReserveLimit = 64u << 20;
    m_body.reserve(std::min(length, kReserveLimit));
    m_pos = 0;
    m_bodyShort = false;
    for (std::uint32_t left = length; left > 0;) {
        const std::uint32_t piece = std::min(left, kBodyPiece);
        const std::size_t at = m_body.size();
        m_body.resize(at + piece);
        const std::uint32_t got = m_s.readAvailable(m_body.data() + at, piece);
        m_body.resize(at + got);
        if (got < piece) {
            m_bodyShort = true;
            break;
        }
        left -= piece;
    }
}

EventResult SongReader::readEvent() {
    std::uint32_t delta = 0;
    std::uint8_t b = 0;
    // Far from the chunk's end a channel event cannot be cut: its bytes are read unchecked.
    const bool room = remaining() >= kLongestChannelEvent;
    if (room) {
        const std::uint8_t* const from = m_body.data() + m_pos;
        const std::uint8_t* p = from;
        for (int i = 0; i < 5; ++i) {
            const std::uint8_t c = *p++;
            delta = (delta << 7) | (c & 0x7Fu);
            if (!(c & 0x80)) break;
        }
        b = *p++;
        m_pos += std::size_t(p - from);
    } else if (!varLen(delta) || !take(b)) {
        return EventResult::Cut;
    }
    advance(delta);
    const std::uint64_t time = m_time;
    if (b >= 0x80 && b <= 0xEF) {
        if (m_format == 0) m_trackChannel = kSeveralChannels;
        const int length = (b >= 0xC0 && b <= 0xDF) ? 2 : 3;
        std::uint8_t d1 = 0, d2 = 0;
        if (room) {
            d1 = m_body[m_pos];
            if (length == 3) d2 = m_body[m_pos + 1];
            m_pos += std::size_t(length - 1);
        } else if (!take(d1) || (length == 3 && !take(d2))) {
            return EventResult::Cut;
        }
        m_running = b;
        m_runningLength = length;
        m_seen[b & 0x0F] = true;
        return storeChannel(time, b, d1, d2);
    }
    if (b < 0x80 && m_running != 0) {
        std::uint8_t d2 = 0;
        if (room) {
            if (m_runningLength == 3) d2 = m_body[m_pos++];
        } else if (m_runningLength == 3 && !take(d2)) {
            return EventResult::Cut;
        }
        return storeChannel(time, m_running, b, d2);
    }
    if (b == 0xFF) return readMeta(time);
    if (b == 0xF0) return readSysEx(time);
    if (b == 0xF7) return readEscape(time);
    return EventResult::Fail;  // 0xF1-0xFE, or data without running status
}

// Raises when the event lies beyond the last time the song can hold.
void SongReader::checkTime(std::uint64_t time) {
    if (time >= kStoreTimeLimit) {
        resetSong(m_engine);
        throw MyShowInfoException(EngineCause::SongTooLong, kSongTooLongMessage);
    }
}

EventResult SongReader::storeChannel(std::uint64_t time, std::uint8_t st, std::uint8_t d1, std::uint8_t d2) {
    checkTime(time);
    m_starts.push_back(std::uint32_t(m_cells.size()));
    // clearCell, setData1, setData2 and setTime in one.
    const auto t = std::uint32_t(time);
    EventCell c{{std::uint8_t(d1 & 0x7F), std::uint8_t(d2 & 0x7F), std::uint8_t(t), std::uint8_t(t >> 8),
                 std::uint8_t((t >> 16) & 0x0F), st}};
    setSubTick(&c, m_subTick);  // the merge of tracks puts one tick's events in source time order
    m_cells.push_back(c);
    return EventResult::Next;
}

EventResult SongReader::readMeta(std::uint64_t time) {
    std::uint8_t type = 0;
    std::uint32_t length = 0;
    if (!take(type) || !varLen(length)) return EventResult::Cut;
    if (type == 0x2F) return EventResult::EndOfTrack;
    if (length > remaining()) return EventResult::Cut;
    const std::uint8_t* data = m_body.data() + m_pos;
    m_pos += length;
    // A format 1 file's first chunk is its conductor track: its meta events stay there.
    const bool conductorChunk = m_format == 1 && m_chunkIndex == 0;
    switch (type) {
    case 0x20:
        // The channel names the track's channel, and the event is kept where it is: in a merge
        // of tracks it still says which channel the events behind it concern. A prefix of more
        // bytes than its channel names nothing (the layouts and the writer take it for none),
        // nor does one that goes to the conductor track, away from the chunk's messages.
        if (length == 1 && !conductorChunk) m_trackChannel = data[0] > 15 ? kSeveralChannels : data[0];
        storeMeta(time, type, data, length, conductorChunk);
        return EventResult::Next;
    case 0x51:
        readTempo(time, data, length);
        return EventResult::Next;
    case 0x58:
        readTimeSignature(time, data, length);
        return EventResult::Next;
    case 0x54:
        // An SMPTE offset belongs to the conductor track, whichever chunk of a format 1 file
        // holds it; in format 0 it stays in place, and the split by channel moves it there.
        storeMeta(time, type, data, length, m_format == 1);
        return EventResult::Next;
    case 0x03:
        // A name later than the start is an event at its time.
        if (!m_nameSeen && time == kSongStart) {
            // The chunk's first name names the song (conductor chunk), the song and its track
            // (format 0) or the track; later ones are kept as events.
            m_nameSeen = true;
            if (conductorChunk || m_format == 0) sequenceAt(m_engine, 0).name.assign(reinterpret_cast<const char*>(data), length);
            if (!conductorChunk && length > 0) {
                m_name.assign(reinterpret_cast<const char*>(data), length);
                m_namePending = false;
                m_nameFromSource = true;
            } else if (m_format == 0) {
                // The song's empty name is its track's too: no text after it names the track.
                m_namePending = false;
            }
            return EventResult::Next;
        }
        storeMeta(time, type, data, length, conductorChunk);
        return EventResult::Next;
    case 0x04:
        // An instrument name is kept, and names a track that has no name yet.
        if (m_namePending) setNameFromText(data, length);
        storeMeta(time, type, data, length, conductorChunk);
        return EventResult::Next;
    case 0x01:
    case 0x02:
    case 0x05:
    case 0x06:
    case 0x07:
        // A text at the start names a track that has no name yet.
        if (!conductorChunk && m_namePending && time == kSongStart) setNameFromText(data, length);
        storeMeta(time, type, data, length, conductorChunk);
        return EventResult::Next;
    default:
        // Every other meta event is kept as it is: its type and its bytes.
        storeMeta(time, type, data, length, conductorChunk);
        return EventResult::Next;
    }
}

// A tempo change at a tick at or after the last one read starts a segment; one at that very
// tick replaces its tempo. A tempo of a later chunk that lies before changes nothing: the
// events before it are placed already (as they were by ticks alone).
void SongReader::addTempoSegment(std::uint64_t tick, std::uint32_t micros) {
    if (micros == 0) return;
    TempoSegment& last = m_segments.back();
    if (tick < last.tick) return;
    if (tick == last.tick) {
        last.micros = micros;
        last.offset = last.residual * double(last.microsBefore) / double(micros);
        return;
    }
    const double exact = last.offset + double(tick - last.tick) * double(m_ticksTimes) / double(m_ticksPer);
    const std::uint64_t ticks = offsetIn(last, tick - last.tick);
    const double residual = exact - double(ticks);
    m_segments.push_back({tick, last.start + ticks, residual * double(last.micros) / double(micros), residual,
                          last.micros, micros});
}

// Tempo and time signature events of every chunk count; they are kept in reading order and
// sorted by time once the last chunk is read.
void SongReader::readTempo(std::uint64_t time, const std::uint8_t* data, std::uint32_t length) {
    // A time-coded song keeps its clock: its tempo events change nothing and are not kept.
    if (length < 3 || m_timeCode) return;
    checkTime(time);
    const std::uint32_t micros = (std::uint32_t(data[0]) << 16) | (std::uint32_t(data[1]) << 8) | data[2];
    addTempoSegment(m_tick, micros);
    m_tempos.push_back({std::uint32_t(time), tempoFromMicros(micros), 0, micros});
}

void SongReader::readTimeSignature(std::uint64_t time, const std::uint8_t* data, std::uint32_t length) {
    // The meter list holds the numerator and note value; clocks per click and thirty-seconds
    // per quarter go beside it, for the writer.
    if (length < 2) return;
    checkTime(time);
    ConductorEntry m{std::uint32_t(time), std::clamp<int>(data[0], 1, 32), meterDenominator(data[1])};
    m.length = std::uint8_t(std::min<std::uint32_t>(length, 4));
    std::copy(data, data + m.length, m.bytes);
    m_meters.push_back(m);
}

// The name the engine makes from a text: its first characters up to a 0 byte, ten of them,
// filled with spaces; " Midifile " when that leaves only spaces.
void SongReader::setNameFromText(const std::uint8_t* data, std::uint32_t length) {
    char text[kEngineNameLength + 1] = {};
    for (std::uint32_t i = 0; i < length && i < kEngineNameLength && data[i] != 0; ++i) text[i] = char(data[i]);
    setEngineName(m_name, text);
    if (m_name == kDefaultTrackName) m_name = kUnnamedTrack;
    m_namePending = false;
}

// A meta event kept in the track (or the conductor track): a text head with the bytes as its
// payload. Texts and lyrics are held as such; every other type with its type byte in front.
void SongReader::storeMeta(std::uint64_t time, std::uint8_t type, const std::uint8_t* data, std::uint32_t length,
                           bool toConductor) {
    checkTime(time);
    std::vector<EventCell>& cells = toConductor ? m_conductorCells : m_cells;
    const std::size_t at = cells.size();
    if (!toConductor) m_starts.push_back(std::uint32_t(at));
    EventCell head{};
    setStatus(&head, kStatusText);
    setTime(&head, std::uint32_t(time));
    // An empty text or lyric is held typed: an untyped empty text writes nothing.
    const bool plain = (type == 0x01 || type == 0x05) && length > 0;
    setTextKind(&head, !plain ? kTextKindTyped : (type == 0x05 ? kTextKindLyric : kTextKindOther));
    cells.push_back(head);
    CellPayloadWriter payload(cells, at);
    if (!plain) payload.putTextByte(type);
    payload.putText(reinterpret_cast<const char*>(data), length);
    payload.endText();
    if (toConductor) m_conductorEvents.push_back({std::uint32_t(time), at, cells.size() - at});
}

EventResult SongReader::readSysEx(std::uint64_t time) {
    std::uint32_t n = 0;
    if (!varLen(n)) return EventResult::Cut;
    // An empty message carries nothing to keep and no continuation is expected.
    if (n == 0) return EventResult::Next;
    m_sysex.clear();
    for (;;) {
        // A packet never reaches past its chunk: one that the chunk's end cuts off keeps what
        // the chunk holds of it, closed with F7, and the chunk ends there.
        const bool cut = n > remaining();
        const std::size_t length = cut ? remaining() : n;
        m_sysex.insert(m_sysex.end(), m_body.begin() + std::ptrdiff_t(m_pos), m_body.begin() + std::ptrdiff_t(m_pos + length));
        m_pos += length;
        if (cut) {
            m_sysex.push_back(0xF7);
            ++m_engine.report.sysExClosed;
            break;
        }
        if (!m_sysex.empty() && m_sysex.back() == 0xF7) break;
        // The message goes on in an F7 packet; its time stays that of the first packet.
        std::uint32_t delta = 0;
        std::uint8_t b = 0;
        if (atEnd()) {  // the chunk ends after a packet: the message is closed there
            m_sysex.push_back(0xF7);
            ++m_engine.report.sysExClosed;
            break;
        }
        if (!varLen(delta) || !take(b)) return EventResult::Cut;
        advance(delta);
        if (b != 0xF7) return EventResult::Fail;
        if (!varLen(n)) return EventResult::Fail;
    }
    // Data bytes of a message are below 0x80; one that is not could be taken for an event in
    // the list, so such a message is left out.
    if (std::any_of(m_sysex.begin(), m_sysex.end() - 1, [](std::uint8_t b) { return b >= 0x80; })) {
        ++m_engine.report.sysExLeftOut;
        return EventResult::Next;
    }
    checkTime(time);

    const std::size_t at = m_cells.size();
    m_starts.push_back(std::uint32_t(at));
    EventCell head{};
    setStatus(&head, kStatusSysEx);
    setTime(&head, std::uint32_t(time));
    m_cells.push_back(head);
    CellPayloadWriter payload(m_cells, at);
    for (const std::uint8_t b : m_sysex) payload.put(b);
    return EventResult::Next;
}

// An F7 packet that continues no system exclusive message is an escape: bytes sent as they
// are, any of them a status byte. They are held in the text encoding, which keeps every byte.
EventResult SongReader::readEscape(std::uint64_t time) {
    std::uint32_t n = 0;
    if (!varLen(n) || n > remaining()) return EventResult::Cut;
    const std::uint8_t* data = m_body.data() + m_pos;
    m_pos += n;
    checkTime(time);
    const std::size_t at = m_cells.size();
    m_starts.push_back(std::uint32_t(at));
    EventCell head{};
    setStatus(&head, kStatusText);
    setTime(&head, std::uint32_t(time));
    setTextKind(&head, kTextKindEscape);
    m_cells.push_back(head);
    CellPayloadWriter payload(m_cells, at);
    payload.putText(reinterpret_cast<const char*>(data), n);
    payload.endText();
    return EventResult::Next;
}

void SongReader::closeTrack() {
    // The first repair pass on the cells as they are, before they go to the pool.
    std::size_t at = 0;
    noteOffFirstPassOver([this, &at]() -> EventCell* {
        return at < m_starts.size() ? &m_cells[m_starts[at++]] : nullptr;
    }, true);
    // In format 0 the messages say which channels the track holds; a channel prefix, kept
    // where it is, names only the events behind it.
    const bool anyMessage = std::find(std::begin(m_seen), std::end(m_seen), true) != std::end(m_seen);
    if (m_trackChannel == kSeveralChannels || (m_format == 0 && anyMessage)) {
        m_trackChannel = kSeveralChannels;
        int count = 0, only = 0;
        for (int c = 0; c < 16; ++c)
            if (m_seen[c]) {
                ++count;
                only = c;
            }
        if (count == 1) m_trackChannel = std::uint8_t(only);
    }
    // The rest of the repair too, unless it needs the meters of the whole song.
    FlatTrack flat{std::move(m_cells), std::move(m_starts)};
    flat.starts.push_back(std::uint32_t(flat.cells.size()));
    EventCell* first = nullptr;
    bool repaired = false;
    try {
        // In a song of several tracks a note-off may end a note of another track.
        first = writeRepairedIfComplete(m_engine, flat, m_trackChannel, m_format == 1);
        repaired = first != nullptr;
        if (!first) first = writeList(m_engine.pool, flat.cells.data(), flat.cells.size());
    } catch (...) {
        m_cells = std::move(flat.cells);
        m_starts = std::move(flat.starts);
        throw;
    }
    m_cells = std::move(flat.cells);
    m_starts = std::move(flat.starts);
    const int slotIndex = m_slot++;
    TrackSlot& slot = trackSlot(m_engine, 0, slotIndex);
    slot.setHead(first);
    slot.used = 1;
    slot.endTime = std::int32_t(m_chunkEnd);
    slot.channel = m_trackChannel;
    slot.name = m_name;
    slot.nameFromSource = m_nameFromSource;
    if (m_repaired.size() <= std::size_t(slotIndex)) m_repaired.resize(std::size_t(slotIndex) + 1, false);
    m_repaired[std::size_t(slotIndex)] = repaired;
}

// The tempo list holds an entry at time 0 with the tempo of the song start (120 BPM unless a
// tempo event stands there) and then every tempo event at its own time; a first tempo event
// after the song start does not move there. The meter list begins at the song start with the
// time signature found there (4/4 without one) and holds every time signature at its time.
void SongReader::buildConductorLists() {
    std::stable_sort(m_tempos.begin(), m_tempos.end(),
                     [](const ConductorEntry& a, const ConductorEntry& b) { return a.time < b.time; });
    std::stable_sort(m_meters.begin(), m_meters.end(),
                     [](const ConductorEntry& a, const ConductorEntry& b) { return a.time < b.time; });
    ConductorSet& set = conductorSet(m_engine, 0);

    std::int32_t initial = kDefaultTempo;
    for (const ConductorEntry& t : m_tempos)
        if (t.time <= kSongStart) initial = t.value;
    std::vector<EventCell> cells;
    cells.reserve(m_tempos.size() + 1);
    auto tempoCell = [&](std::uint32_t time, std::int32_t value) {
        EventCell& c = cells.emplace_back();
        clearCell(&c, kStatusTempo);
        setTime(&c, time);
        setTempo(&c, value);
    };
    tempoCell(0, initial);
    for (const ConductorEntry& t : m_tempos) tempoCell(t.time, t.value);
    freeList(set.tempoList);
    set.tempoList.setHead(writeList(m_engine.pool, cells.data(), cells.size()));
    m_engine.initialTempo = initial;
    m_engine.tempoChanges = m_tempos.size() > 1 || (m_tempos.size() == 1 && m_tempos[0].time > kSongStart);

    cells.clear();
    auto meterCell = [&](std::uint32_t time, std::int32_t numerator, std::uint8_t denominator) {
        EventCell& c = cells.emplace_back();
        clearCell(&c, kStatusMeter);
        setTime(&c, time);
        setData1(&c, std::uint8_t(numerator));
        setData2(&c, denominator);
    };
    std::size_t from = 0;
    if (!m_meters.empty() && m_meters[0].time <= kSongStart) {
        meterCell(kSongStart, m_meters[0].value, m_meters[0].denominator);
        from = 1;
    } else {
        meterCell(kSongStart, 4, 4);
    }
    for (std::size_t i = from; i < m_meters.size(); ++i)
        meterCell(m_meters[i].time, m_meters[i].value, m_meters[i].denominator);
    // The source's own bytes of each entry, for the writer (a time signature of two or three
    // bytes gets the usual 24 clocks and 8 thirty-seconds).
    m_engine.sourceTempos.clear();
    for (const ConductorEntry& t : m_tempos) m_engine.sourceTempos.push_back({t.time, t.value, t.micros});
    m_engine.sourceMeters.clear();
    for (const ConductorEntry& m : m_meters) {
        SourceMeter out{std::max(m.time, kSongStart), std::uint8_t(m.value), m.denominator, {0, 0, 24, 8}};
        std::copy(m.bytes, m.bytes + m.length, out.bytes);
        m_engine.sourceMeters.push_back(out);
    }
    EventCell* initialMeter = set.initialMeterList.head();
    setData1(initialMeter, data1(&cells[0]));
    setData2(initialMeter, data2(&cells[0]));
    freeList(set.meterList);
    set.meterList.setHead(writeList(m_engine.pool, cells.data(), cells.size()));
    m_engine.currentMeterList = cells.size() > 1 ? &set.meterList : &set.initialMeterList;

    // The conductor track's events in time order (those of one time in reading order).
    std::stable_sort(m_conductorEvents.begin(), m_conductorEvents.end(),
                     [](const CellSpan& a, const CellSpan& b) { return a.time < b.time; });
    cells.clear();
    cells.reserve(m_conductorCells.size());
    for (const CellSpan& e : m_conductorEvents)
        cells.insert(cells.end(), m_conductorCells.begin() + std::ptrdiff_t(e.start),
                     m_conductorCells.begin() + std::ptrdiff_t(e.start + e.count));
    freeList(set.events);
    if (!cells.empty()) {
        set.events.setHead(writeList(m_engine.pool, cells.data(), cells.size()));
        set.events.used = 1;
        set.events.channel = kSeveralChannels;
    }
}

}  // namespace

bool readMidiFile(EngineState& engine, const FileRef& file) {
    PlatformString name;
    engine.failure = {};
    if (FileRefName(file, nullptr, &name) != kNoErr) {
        engine.failure.cause = EngineCause::FileFailed;
        return false;
    }
    MidiByteStream stream(MidiByteStream::kReadMode);
    if (!stream.openRead(file)) {
        engine.failure = {EngineCause::FileFailed, stream.failure(), {}};
        return false;
    }
    return readMidiFile(engine, stream, file.path);
}

bool readMidiFile(EngineState& engine, MidiByteStream& stream, const std::string& fileName) {
    if (!stream.isOpen() || stream.isWriteStream()) {
        engine.failure = {EngineCause::Declined, {}, {}};
        return false;
    }
    engine.report = {};
    engine.sourceTempos.clear();
    engine.sourceMeters.clear();
    return runEngineEntry(engine, 0, [&] {
        try {
            resetSong(engine);
            if (!findHeaderTag(stream)) return false;
            SongReader reader(engine, stream, fileName);
            return reader.run();
        } catch (const std::bad_alloc&) {
            if (engine.pool.writing) abandonTrack(engine.pool);
            raiseFatalError();
        } catch (...) {
            if (engine.pool.writing) abandonTrack(engine.pool);
            throw;
        }
    });
}

}  // namespace kv
