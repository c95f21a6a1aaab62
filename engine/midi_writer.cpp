#include "engine/midi_writer.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <new>
#include <string>
#include <vector>

#include "engine/engine_errors.h"
#include "engine/engine_state.h"
#include "engine/event_cell.h"
#include "engine/midi_byte_stream.h"
#include "engine/midi_port.h"
#include "engine/midi_reader.h"
#include "engine/sequence.h"
#include "engine/track_layout.h"
#include "platform/file_access.h"

namespace kv {

namespace {

constexpr std::uint16_t kDivision = 192;
constexpr int kMaxChunks = 65535;  // the header's track count is 16 bits
constexpr std::int32_t kMinTempo = 100;                  // hundredths of BPM
constexpr std::int32_t kMaxTempo = 99999;
constexpr float kMaxBeatsPerMinute = 999.99f;
constexpr float kMinBeatsPerMinute = 4.0f;

// File tick of an engine time: the song start is tick 0, the end-of-time mark the limit.
std::uint32_t outputTime(const EventCell* c) {
    const std::uint32_t t = timeOf(c);
    if (t <= kSongStart) return 0;
    const std::uint32_t tick = t - kSongStart;
    return tick < kEndOfTime ? tick : kEndOfTime;
}

// The end marker; a list cut off without one ends at its last block's null forward link.
bool isEnd(const EventCell* c) {
    return c == nullptr || status(c) == kStatusEndMarker || status(c) == kStatusForwardLink;
}

// Microseconds per quarter note for a tempo in hundredths of BPM: the nearest whole number,
// which reads back as the same hundredths, so that a result converted again keeps its tempo
// (cutting the fraction off drifted it by a microsecond on every conversion).
std::uint32_t microsPerQuarter(std::int32_t tempo) {
    const double bpm = double(tempo) / 100.0;
    const double clamped = std::clamp(bpm, double(kMinBeatsPerMinute), double(kMaxBeatsPerMinute));
    const double micros = clamped == bpm ? 6000000000.0 / double(tempo) : 60000000.0 / clamped;
    return std::uint32_t(std::llround(micros));
}

std::uint8_t log2Of(std::uint8_t denominator) {
    std::uint8_t n = 0;
    while (denominator > 1) {
        denominator >>= 1;
        ++n;
    }
    return n;
}

// Walks the payload bytes behind a text or system exclusive head cell and stops where the
// payload cells end, so that a damaged payload never leads into the next event.
class PayloadCursor {
public:
    PayloadCursor(EventCell* head, bool sysEx) : m_cell(head), m_sysEx(sysEx) {}
    bool next(std::uint8_t& byte) {
        if (m_pos == 6 || (m_inHead && m_pos == 2)) {
            EventCell* n = nextCell(m_cell);
            const std::uint8_t s = status(n);
            if (!(s < 0x80 || (m_sysEx && s == kStatusSysExEnd))) return false;
            m_cell = n;
            m_pos = 0;
            m_inHead = false;
        }
        byte = m_cell->bytes[m_pos++];
        return true;
    }

private:
    EventCell* m_cell;
    int m_pos = 0;
    bool m_inHead = true;
    bool m_sysEx;
};

// Releases the tempo list the writer builds for a song without tempo changes.
struct OwnedTempoList {
    TrackSlot list{};
    ~OwnedTempoList() { freeList(list); }
};

struct ChunkLength {
    std::int32_t fieldPosition = 0;
    std::int32_t length = 0;
};

bool holdsEvents(const TrackSlot& t);

class SongWriter {
public:
    SongWriter(const EngineState& engine, MidiByteStream& stream, EventCell* tempo, EventCell* meter,
               EventCell* conductor)
        : m_engine(engine), m_out(stream), m_tempo(tempo), m_meter(meter), m_conductor(conductor) {}

    // One track chunk; track is the source slot (null for the conductor track). The chunk ends
    // at engine time `end` when that lies after its last event (0: right after it).
    // With endsWithTrack, the chunk ends no earlier than the track's last event when the
    // track has an end of its own (what songEndOf finds for it, taken on the way).
    ChunkLength writeChunk(int chunk, const TrackSlot* track, bool conductorEvents, const std::string* chunkName,
                           std::uint32_t end, bool endsWithTrack = false) {
        ChunkLength result;
        m_out.writeBytes("MTrk", 4);
        result.fieldPosition = m_out.writtenCount();
        static constexpr std::uint8_t kPlaceholder[4] = {0, 0, 0, 0};
        m_out.writeBytes(kPlaceholder, 4);
        m_out.resetChunkCount();
        m_last = 0;
        m_ownPrefix = kNoPrefix;
        bool prologueWritten = false;
        EventCell* cursor = track ? track->head() : nullptr;
        EventCell* lastVisited = nullptr;
        // The cursor's block link, kept for the walk rather than worked out at every event.
        EventCell* cursorLink = cursor ? &blockOf(cursor)->cells[kForwardLinkCell] : nullptr;

        if (chunkName) writeName(*chunkName);

        enum class Kind { None, Tempo, Meter, Conductor, Event };
        // The next conductor entry; it changes only when one is written.
        std::uint32_t conductorTime = kEndOfTime;
        Kind conductorKind = Kind::None;
        const auto nextConductorEntry = [&]() {
            conductorTime = kEndOfTime;
            conductorKind = Kind::None;
            if (!conductorEvents) return;
            if (!isEnd(m_tempo)) {
                conductorTime = outputTime(m_tempo);
                conductorKind = Kind::Tempo;
            }
            if (!isEnd(m_meter) && outputTime(m_meter) < conductorTime) {
                conductorTime = outputTime(m_meter);
                conductorKind = Kind::Meter;
            }
            if (!isEnd(m_conductor) && outputTime(m_conductor) < conductorTime) {
                conductorTime = outputTime(m_conductor);
                conductorKind = Kind::Conductor;
            }
        };
        nextConductorEntry();
        for (;;) {
            std::uint32_t c = conductorTime;
            Kind kind = conductorKind;
            if (!isEnd(cursor) && outputTime(cursor) < c) {
                c = outputTime(cursor);
                kind = Kind::Event;
            }
            if (kind == Kind::None) break;
            if (kind == Kind::Tempo) {
                writeTempo(c);
                nextConductorEntry();
            } else if (kind == Kind::Meter) {
                writeMeter(c);
                nextConductorEntry();
            } else if (kind == Kind::Conductor) {
                writeTrackEvent(m_conductor, c);
                m_conductor = nextEvent(m_conductor);
                nextConductorEntry();
            } else {
                if (!prologueWritten) {
                    writePrologue(chunk, *track);
                    prologueWritten = true;
                }
                // The track's events up to the next conductor entry, in one run.
                for (;;) {
                    writeTrackEvent(cursor, c);
                    lastVisited = cursor;
                    cursor = nextEvent(cursor, cursorLink);
                    if (isEnd(cursor)) break;
                    c = outputTime(cursor);
                    if (c >= conductorTime) break;
                }
            }
        }
        // A track of nothing but its name still carries its name.
        if (!prologueWritten && track && chunk != 0) writePrologue(chunk, *track);
        if (endsWithTrack && track && track->endTime != std::int32_t(kEndOfTime)) {
            // Every event was written: the last one is the track's last event.
            EventCell* last = isEnd(cursor) ? lastVisited : (holdsEvents(*track) ? lastEvent(track->head()) : nullptr);
            if (last && status(last) != kStatusEndMarker) end = std::max(end, timeOf(last));
        }
        writeVarLen(m_out, end > kSongStart ? takeDelta(std::min(end - kSongStart, kEndOfTime - 1)) : 0);
        static constexpr std::uint8_t kEndOfTrack[3] = {0xFF, 0x2F, 0x00};
        m_out.writeBytes(kEndOfTrack, 3);
        result.length = m_out.chunkCount();
        return result;
    }

private:
    // Deltas count from the last event written to the chunk; a list out of order never
    // makes one negative.
    std::int32_t takeDelta(std::uint32_t c) {
        const std::int32_t delta = std::int32_t(c > m_last ? c - m_last : 0);
        if (c > m_last) m_last = c;
        return delta;
    }
    void writeDelta(std::uint32_t c) { writeVarLen(m_out, takeDelta(c)); }

    void writeTempo(std::uint32_t c) {
        EventCell* e = m_tempo;
        EventCell* n = nextCell(e);
        // Of the entries at or before the song start only the last counts.
        if (!isEnd(n) && timeOf(n) <= kSongStart) {
            m_tempo = n;
            return;
        }
        std::uint32_t u = microsPerQuarter(tempoOf(e));
        // The source's microseconds, where this entry came from them.
        const std::vector<SourceTempo>& source = m_engine.sourceTempos;
        const std::uint32_t at = std::max(timeOf(e), kSongStart);
        while (m_sourceTempo < source.size() && source[m_sourceTempo].time < at) ++m_sourceTempo;
        for (std::size_t i = m_sourceTempo; i < source.size() && source[i].time == at; ++i) {
            if (source[i].value != tempoOf(e)) continue;
            u = source[i].micros;
            m_sourceTempo = i + 1;
            break;
        }
        writeDelta(c);
        const std::uint8_t bytes[6] = {0xFF, 0x51, 0x03, std::uint8_t(u >> 16), std::uint8_t(u >> 8),
                                       std::uint8_t(u)};
        m_out.writeBytes(bytes, 6);
        m_tempo = n;
    }

    void writeMeter(std::uint32_t c) {
        writeDelta(c);
        std::uint8_t bytes[7] = {0xFF, 0x58, 0x04, data1(m_meter), log2Of(data2(m_meter)), 0x18, 0x08};
        // The source's four bytes, where this entry came from them.
        const std::vector<SourceMeter>& source = m_engine.sourceMeters;
        const std::uint32_t at = timeOf(m_meter);
        while (m_sourceMeter < source.size() && source[m_sourceMeter].time < at) ++m_sourceMeter;
        for (std::size_t i = m_sourceMeter; i < source.size() && source[i].time == at; ++i) {
            const SourceMeter& m = source[i];
            if (m.numerator != data1(m_meter) || m.denominator != data2(m_meter)) continue;
            std::copy(m.bytes, m.bytes + 4, bytes + 3);
            m_sourceMeter = i + 1;
            break;
        }
        m_out.writeBytes(bytes, 7);
        m_meter = nextCell(m_meter);
    }

    void writePrologue(int chunk, const TrackSlot& track) {
        const std::uint8_t channel = chunk == 0 ? channelOfOnlyChunk(track) : track.channel;
        // The writer's own prefix names the one channel of the track's messages. A track whose
        // channel only a prefix of the source's gives (no messages, or messages of other
        // channels) keeps that prefix at its own time: one of the writer's in front would add a
        // second, and a second conversion would find it.
        if (channel < 16 && messagesAllOn(track, channel) && (chunk == 0 || lastPrefixAllows(track, channel))) {
            const std::uint8_t prefix[5] = {0x00, 0xFF, 0x20, 0x01, channel};
            m_out.writeBytes(prefix, 5);
            m_ownPrefix = channel;
            m_ownPrefixTime = m_last;
        }
        if (chunk != 0) writeName(track.name);
    }

    static bool messagesAllOn(const TrackSlot& track, std::uint8_t channel) {
        bool any = false;
        for (EventCell* e = track.head(); !isEnd(e); e = nextEvent(e)) {
            const std::uint8_t s = status(e);
            if (s < 0x80 || s > 0xEF) continue;
            if ((s & 0x0F) != channel) return false;
            any = true;
        }
        return any;
    }

    // A format 1 file's reader takes a track's last channel prefix for the track's channel: a
    // kept one behind the writer's own that names another channel would make that the track's.
    static bool lastPrefixAllows(const TrackSlot& track, std::uint8_t channel) {
        std::uint8_t last = channel;
        for (EventCell* e = track.head(); !isEnd(e); e = nextEvent(e)) {
            std::uint8_t named = 0;
            if (status(e) == kStatusText && oneByteMetaValue(e, nextCell(e), 0x20, named)) last = named;
        }
        return last == channel || last > 15;  // a prefix above 15 names no channel
    }

    // The channel of a format 0 file's track, as a reader of the file finds it: the one channel
    // its channel messages use, several when they use more; the track's own without any.
    static std::uint8_t channelOfOnlyChunk(const TrackSlot& track) {
        int seen = -1;
        for (EventCell* e = track.head(); !isEnd(e); e = nextEvent(e)) {
            const std::uint8_t s = status(e);
            if (s < 0x80 || s > 0xEF) continue;
            if (seen >= 0 && seen != (s & 0x0F)) return kSeveralChannels;
            seen = s & 0x0F;
        }
        return seen < 0 ? track.channel : std::uint8_t(seen);
    }

    // In line: it runs once per event, and its channel-message case is a few stores.
    [[gnu::always_inline]] void writeTrackEvent(EventCell* e, std::uint32_t c) {
        const std::uint8_t s = status(e);
        if (s >= 0x80 && s <= 0xEF) {
            // Delta and message in one piece.
            std::uint8_t bytes[8];
            int n = putVarLen(bytes, takeDelta(c));
            bytes[n++] = s;
            bytes[n++] = data1(e);
            if (!(s >= 0xC0 && s <= 0xDF)) bytes[n++] = data2(e);
            m_out.writeFirst(bytes, n);
        } else if (s == kStatusSysEx) {
            writeSysEx(e, c);
        } else if (s == kStatusText) {
            writeText(e, c);
        }
    }

    void writeSysEx(EventCell* head, std::uint32_t c) {
        std::int32_t n = 0;
        bool terminated = false;
        {
            PayloadCursor p(head, true);
            std::uint8_t b = 0;
            while (p.next(b)) {
                ++n;
                if (b == kStatusSysExEnd) {
                    terminated = true;
                    break;
                }
            }
        }
        writeDelta(c);
        m_out.writeByte(kStatusSysEx);
        writeVarLen(m_out, terminated ? n : n + 1);
        PayloadCursor p(head, true);
        std::uint8_t b = 0;
        for (std::int32_t i = 0; i < n && p.next(b); ++i) m_out.writeByte(b);
        // A payload that lost its end still makes a well-formed message.
        if (!terminated) m_out.writeByte(kStatusSysExEnd);
    }

    // A meta event kept in a track: a text or lyric, or any other type held with its type byte.
    void writeText(EventCell* head, std::uint32_t c) {
        if (textKind(head) == kTextKindEscape) return writeEscape(head, c);
        const bool typed = textKind(head) == kTextKindTyped;
        std::uint8_t type = textKind(head) == kTextKindLyric ? 0x05 : 0x01;
        std::int32_t n = 0;
        {
            TextPayloadDecoder t(head);
            std::uint8_t b = 0;
            if (typed && !t.next(type)) return;  // a typed text without its type holds nothing
            while (t.next(b)) ++n;
        }
        // An untyped empty text says nothing; a typed one is an event of its own.
        if (n == 0 && !typed) return;
        if (typed && type == 0x20 && n == 1 && sameAsOwnPrefix(head, c)) return;
        writeMetaHeader(m_out, takeDelta(c), 0xFF, type, n);
        TextPayloadDecoder t(head);
        std::uint8_t b = 0;
        if (typed) t.next(b);
        for (std::int32_t i = 0; i < n && t.next(b); ++i) m_out.writeByte(b);
    }

    // An escape packet goes out as it came: F7, its length, its bytes.
    void writeEscape(EventCell* head, std::uint32_t c) {
        std::int32_t n = 0;
        {
            TextPayloadDecoder t(head);
            std::uint8_t b = 0;
            while (t.next(b)) ++n;
        }
        writeDelta(c);
        m_out.writeByte(kStatusSysExEnd);
        writeVarLen(m_out, n);
        TextPayloadDecoder t(head);
        std::uint8_t b = 0;
        for (std::int32_t i = 0; i < n && t.next(b); ++i) m_out.writeByte(b);
    }

    // A kept channel prefix that says what the chunk's own prefix says, at its instant, is
    // that prefix: written once, so that a result read and written again keeps its bytes.
    bool sameAsOwnPrefix(EventCell* head, std::uint32_t c) {
        if (m_ownPrefix == kNoPrefix || c != m_ownPrefixTime) return false;
        TextPayloadDecoder t(head);
        std::uint8_t type = 0, channel = 0;
        if (!t.next(type) || !t.next(channel) || channel != m_ownPrefix) return false;
        m_ownPrefix = kNoPrefix;
        return true;
    }

    void writeName(const std::string& name) {
        writeMetaHeader(m_out, 0, 0xFF, 0x03, std::int32_t(name.size()));
        m_out.writeBytes(name.data(), std::int32_t(name.size()));
    }

    const EngineState& m_engine;
    MidiByteStream& m_out;
    EventCell* m_tempo;
    std::size_t m_sourceTempo = 0;  // the first source tempo not yet written
    std::size_t m_sourceMeter = 0;  // likewise for time signatures
    EventCell* m_meter;
    EventCell* m_conductor;  // the conductor track's own events
    std::uint32_t m_last = 0;
    // The chunk's own channel prefix and its output time, until a kept one stands for it.
    static constexpr std::uint8_t kNoPrefix = 0xFF;
    std::uint8_t m_ownPrefix = kNoPrefix;
    std::uint32_t m_ownPrefixTime = 0;
};

// Format 0 merges every track into one; format 1 splits a single-track song by channel.
void reshapeSong(EngineState& engine, bool format0) {
    if (format0)
        mergeTracks(engine, 0);
    else
        splitTrackByChannel(engine, 0, 0);
}

// The slots that get a chunk, in slot order: used tracks holding at least one event, and
// tracks that only have a name of their own.
struct WrittenTracks {
    Song* song = nullptr;  // the song they are tracks of
    std::vector<int> slots;
    int count = 0;
    bool conductorEvents = false;  // the conductor track has events of its own
    bool loneTrackApart = false;   // the one track needs a chunk of its own (see tracksToWrite)
};

bool holdsEvents(const TrackSlot& t) {
    EventCell* h = t.used ? t.head() : nullptr;
    return h && status(h) != kStatusEndMarker;
}

// In a format 1 result a single chunk is read as a format 0 file, whose one track is split by
// channel: a track the split would take apart (a format 1 source's named track of one channel,
// which the layout keeps whole, beside texts or system exclusive messages) gets a chunk of its
// own behind the conductor's, as its source had it.
WrittenTracks tracksToWrite(Song& song, bool format0) {
    WrittenTracks tracks;
    tracks.song = &song;
    for (int k = 0; k < trackCount(song, 0); ++k) {
        const TrackSlot& t = trackSlot(song, 0, k);
        if (holdsEvents(t) || (t.used && t.nameFromSource)) tracks.slots.push_back(k);
    }
    tracks.count = int(tracks.slots.size());
    tracks.conductorEvents = holdsEvents(conductorSet(song, 0).events);
    tracks.loneTrackApart = !format0 && tracks.count == 1 && !splitKeepsWhole(trackSlot(song, 0, tracks.slots[0]));
    return tracks;
}

// One chunk (format 0) holds a single track, or the conductor's events when the song has no
// other; a single track beside conductor events of its own, or several tracks, get the
// conductor chunk in front (format 1): reading such a file again gives the same layout.
// A single track named by the source under another name than the song's keeps a chunk of
// its own too, so that its name stays a track's name, and so does one that reading the single
// chunk again would split.
bool singleChunk(const WrittenTracks& tracks) {
    if (tracks.count == 0) return true;
    if (tracks.count != 1 || tracks.conductorEvents || tracks.loneTrackApart) return false;
    const TrackSlot& t = trackSlot(*tracks.song, 0, tracks.slots[0]);
    return !(t.nameFromSource && t.name != sequenceAt(*tracks.song, 0).name);
}
int chunkCountFor(const WrittenTracks& tracks) { return singleChunk(tracks) ? 1 : tracks.count + 1; }

constexpr std::int64_t kHeaderBytes = 14;

void writeHeader(MidiByteStream& stream, const WrittenTracks& tracks) {
    const bool singleTrack = chunkCountFor(tracks) == 1;
    const auto chunks = std::uint16_t(chunkCountFor(tracks));
    const std::uint8_t header[kHeaderBytes] = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, std::uint8_t(singleTrack ? 0 : 1),
                                               std::uint8_t(chunks >> 8), std::uint8_t(chunks),
                                               std::uint8_t(kDivision >> 8), std::uint8_t(kDivision & 0xFF)};
    stream.writeBytes(header, sizeof header);
}

// The song's tempo list when it has tempo changes; otherwise a list of its own holding the
// song's one tempo (within the writer's limits).
EventCell* tempoListToWrite(EngineState& engine, OwnedTempoList& own) {
    if (engine.tempoChanges) return conductorSet(engine, 0).tempoList.head();
    newTempoList(engine.pool, own.list);
    EventCell* tempo = own.list.head();
    const std::int32_t initial = engine.initialTempo;
    setTempo(tempo, initial < kMinTempo ? kMinTempo : (initial > kMaxTempo ? kMaxTempo : initial));
    return tempo;
}

// Chunk 0 is named after the song, or after its first track when the song has no name. A
// conductor chunk that stands in front of a song's one track only to keep that track's own
// name (it holds no events of its own) keeps the song's empty name: named after the track it
// would make the two names one, and reading the result again would give a single chunk.
// Nor does a single chunk take the name of a track that has none (the reader's stand-in for
// one): the song's empty name is the track's too, as reading the result finds it.
std::string firstChunkName(const WrittenTracks& tracks) {
    const std::string& song = sequenceAt(*tracks.song, 0).name;
    if (!song.empty() || tracks.count == 0) return song;
    if (tracks.count == 1 && !tracks.conductorEvents && !singleChunk(tracks)) return song;
    const TrackSlot& first = trackSlot(*tracks.song, 0, tracks.slots[0]);
    if (singleChunk(tracks) && !first.nameFromSource && first.name == kUnnamedTrack) return song;
    return first.name;
}

// Where the song ends: its latest End of Track, or the last event of a track that ends there
// when a repair made that later (a note closed a bar after its end). The first chunk ends
// there, so that reading the result finds the same end.
std::uint32_t songEndOf(const WrittenTracks& tracks, bool withTracks = true) {
    std::uint32_t end = tracks.song->songEnd;
    auto latest = [&end](const TrackSlot& t) {
        if (!holdsEvents(t) || t.endTime == std::int32_t(kEndOfTime)) return;
        EventCell* last = lastEvent(t.head());
        if (status(last) != kStatusEndMarker) end = std::max(end, timeOf(last));
    };
    if (withTracks)
        for (const int k : tracks.slots) latest(trackSlot(*tracks.song, 0, k));
    latest(conductorSet(*tracks.song, 0).events);
    return end;
}

// Writes every chunk with a placeholder length; lengths[i] says where chunk i's field is.
void writeChunks(SongWriter& writer, const WrittenTracks& tracks, const std::string& name,
                 std::vector<ChunkLength>& lengths) {
    const bool single = singleChunk(tracks);
    // A single chunk of one track finds that track's last event as it writes it.
    const bool oneTrack = single && tracks.count == 1;
    const std::uint32_t songEnd = songEndOf(tracks, !oneTrack);
    for (int i = 0; i < chunkCountFor(tracks); ++i) {
        const TrackSlot* track = nullptr;
        if (single && tracks.count == 1)
            track = &trackSlot(*tracks.song, 0, tracks.slots[0]);
        else if (i > 0)
            track = &trackSlot(*tracks.song, 0, tracks.slots[i - 1]);
        // The first chunk ends where the song ends; every other one where its track ends.
        std::uint32_t end = songEnd;
        if (i > 0 && track->endTime != std::int32_t(kEndOfTime)) end = std::uint32_t(track->endTime);
        if (i > 0 && track->endTime == std::int32_t(kEndOfTime)) end = 0;
        lengths.push_back(writer.writeChunk(i, track, i == 0, i == 0 ? &name : nullptr, end, oneTrack));
    }
}

// Fills in the chunk lengths. The file's length, or -1 when a seek failed.
std::int64_t patchChunkLengths(MidiByteStream& stream, const std::vector<ChunkLength>& lengths) {
    stream.flush();
    std::int64_t fileLength = kHeaderBytes;
    for (const ChunkLength& chunk : lengths) {
        if (stream.seekTo(chunk.fieldPosition) != kNoErr) return -1;
        const auto len = std::uint32_t(chunk.length);
        const std::uint8_t field[4] = {std::uint8_t(len >> 24), std::uint8_t(len >> 16), std::uint8_t(len >> 8),
                                       std::uint8_t(len)};
        stream.writeBytes(field, 4);
        fileLength += 8 + std::int64_t(len);
    }
    stream.flush();
    return fileLength;
}

// The file took no more: the engine's cause is the file's (none for a short write).
bool fileFailed(EngineState& engine, const Failure& failure) {
    noteEngineFailure(engine, {EngineCause::FileFailed, failure, {}});
    return false;
}

// Syncs when asked and closes; false when any write or the sync failed.
bool closeStream(EngineState& engine, MidiByteStream& stream, bool syncToDisk) {
    Failure failure;
    if (syncToDisk && !stream.writeFailed() && FileSync(stream.handle(), &failure) != kNoErr)
        return fileFailed(engine, failure);
    stream.close();
    return !stream.writeFailed() || fileFailed(engine, stream.failure());
}

// Writes the reshaped song into the open stream and fills in its chunk lengths. The file's
// length, or -1 when nothing could be written or a seek failed.
std::int64_t writeSongTo(EngineState& engine, MidiByteStream& stream, bool format0) {
    const WrittenTracks tracks = tracksToWrite(engine, format0);
    const TrackSlot& conductor = conductorSet(engine, 0).events;
    if (tracks.count == 0 && !holdsEvents(conductor)) return -1;
    if (chunkCountFor(tracks) > kMaxChunks) throw MyShowInfoException(EngineCause::TooManyTracks, kTooManyTracksMessage);
    writeHeader(stream, tracks);

    OwnedTempoList ownTempo;
    EventCell* tempo = tempoListToWrite(engine, ownTempo);
    EventCell* meter = engine.currentMeterList ? engine.currentMeterList->head() : nullptr;
    SongWriter writer(engine, stream, tempo, meter, conductor.used ? conductor.head() : nullptr);
    std::vector<ChunkLength> lengths;
    writeChunks(writer, tracks, firstChunkName(tracks), lengths);
    return patchChunkLengths(stream, lengths);
}

bool writeSongInto(EngineState& engine, FileHandle file, bool format0, bool syncToDisk) {
    reshapeSong(engine, format0);
    MidiByteStream stream(MidiByteStream::kWriteMode);
    if (!stream.openHandle(file)) return fileFailed(engine, Failure::FromErrno(EBADF));
    const std::int64_t fileLength = writeSongTo(engine, stream, format0);
    if (stream.writeFailed()) return fileFailed(engine, stream.failure());
    if (fileLength < 0) return false;
    // The descriptor answers for the length: no look at the name.
    std::int64_t length = 0;
    Failure failure;
    if (FileGetLength(file, &length, &failure) != kNoErr) return fileFailed(engine, failure);
    if (length > fileLength && FileSetLength(file, fileLength, &failure) != kNoErr) return fileFailed(engine, failure);
    return closeStream(engine, stream, syncToDisk);
}

bool writeSongIntoMemory(EngineState& engine, bool format0, std::vector<std::uint8_t>& out) {
    reshapeSong(engine, format0);
    MidiByteStream stream(MidiByteStream::kWriteMode);
    if (!stream.openBytesForWriting(&out)) return false;
    const std::int64_t fileLength = writeSongTo(engine, stream, format0);
    stream.close();
    return fileLength >= 0 && !stream.writeFailed() && std::int64_t(out.size()) == fileLength;
}

}  // namespace

bool reshapeAndWriteMidiFile(EngineState& engine, FileHandle file, bool format0, bool syncToDisk) {
    return runEngineEntry(
        engine, 0,
        [&] {
            try {
                return writeSongInto(engine, file, format0, syncToDisk);
            } catch (const std::bad_alloc&) {
                raiseFatalError();
            }
        },
        false);
}

bool reshapeAndWriteMidiBytes(EngineState& engine, bool format0, std::vector<std::uint8_t>& out) {
    return runEngineEntry(
        engine, 0,
        [&] {
            try {
                return writeSongIntoMemory(engine, format0, out);
            } catch (const std::bad_alloc&) {
                raiseFatalError();
            }
        },
        false);
}

}  // namespace kv
