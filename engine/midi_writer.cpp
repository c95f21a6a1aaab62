#include "engine/midi_writer.h"

#include <cstring>
#include <filesystem>

#include "engine/engine_errors.h"
#include "engine/engine_state.h"
#include "engine/event_cell.h"
#include "engine/midi_byte_stream.h"
#include "engine/sequence.h"
#include "engine/track_layout.h"
#include "platform/file_access.h"

namespace {

constexpr FourCharCode kCreator = MakeFourCC("Zq4k");
constexpr FourCharCode kFileType = MakeFourCC("Midi");
constexpr std::uint16_t kDivision = 192;
constexpr int kMaxTrackChunks = kTracksPerSequence + 1;  // conductor track plus every slot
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

// Microseconds per quarter note for a tempo in hundredths of BPM (single-precision limits).
std::uint32_t microsPerQuarter(std::int32_t tempo, std::int16_t offsetPercent) {
    float bpm = float(tempo) / 100.0f;
    if (offsetPercent != 0) bpm *= 1.0f + float(offsetPercent) / 100.0f;
    if (bpm > kMaxBeatsPerMinute) bpm = kMaxBeatsPerMinute;
    if (bpm < kMinBeatsPerMinute) bpm = kMinBeatsPerMinute;
    return std::uint32_t(60000000.0 / double(bpm));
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

// Decoded text characters: 0x01, x stands for x + 0x80; the payload ends at its 0 byte.
class TextDecoder {
public:
    explicit TextDecoder(EventCell* head) : m_payload(head, false) {}
    bool next(std::uint8_t& ch) {
        std::uint8_t b = 0;
        if (!m_payload.next(b) || b == 0) return false;
        if (b != 0x01) {
            ch = b;
            return true;
        }
        if (!m_payload.next(b) || b == 0) return false;
        ch = std::uint8_t(b + 0x80);
        return true;
    }

private:
    PayloadCursor m_payload;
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

class SongWriter {
public:
    SongWriter(MidiByteStream& stream, EventCell* tempo, EventCell* meter)
        : m_out(stream), m_tempo(tempo), m_meter(meter) {}

    // One track chunk; track is the source slot (null for the conductor track).
    ChunkLength writeChunk(int chunk, const TrackSlot* track, bool conductorEvents, const char* chunkName,
                           std::size_t chunkNameLength) {
        ChunkLength result;
        m_out.writeBytes("MTrk", 4);
        result.fieldPosition = m_out.writtenCount();
        static constexpr std::uint8_t kPlaceholder[4] = {0, 0, 0, 0};
        m_out.writeBytes(kPlaceholder, 4);
        m_out.resetChunkCount();
        m_last = 0;
        bool prologueWritten = false;
        EventCell* cursor = track ? track->head() : nullptr;

        if (chunkName) {
            writeMetaHeader(m_out, 0, 0xFF, 0x03, std::int32_t(chunkNameLength));
            m_out.writeBytes(chunkName, std::int32_t(chunkNameLength));
        }

        enum class Kind { none, tempo, meter, event };
        for (;;) {
            std::uint32_t c = kEndOfTime;
            Kind kind = Kind::none;
            if (conductorEvents) {
                if (!isEnd(m_tempo)) {
                    c = outputTime(m_tempo);
                    kind = Kind::tempo;
                }
                if (!isEnd(m_meter) && outputTime(m_meter) < c) {
                    c = outputTime(m_meter);
                    kind = Kind::meter;
                }
            }
            if (!isEnd(cursor) && outputTime(cursor) < c) {
                c = outputTime(cursor);
                kind = Kind::event;
            }
            if (kind == Kind::none) break;
            if (kind == Kind::tempo) {
                writeTempo(c);
            } else if (kind == Kind::meter) {
                writeMeter(c);
            } else {
                if (!prologueWritten) {
                    writePrologue(chunk, *track);
                    prologueWritten = true;
                }
                writeTrackEvent(cursor, c);
                cursor = nextEvent(cursor);
            }
        }
        static constexpr std::uint8_t kEndOfTrack[4] = {0x00, 0xFF, 0x2F, 0x00};
        m_out.writeBytes(kEndOfTrack, 4);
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
        const std::uint32_t u = microsPerQuarter(tempoOf(e), gEngine->tempoOffset);
        writeDelta(c);
        const std::uint8_t bytes[6] = {0xFF, 0x51, 0x03, std::uint8_t(u >> 16), std::uint8_t(u >> 8),
                                       std::uint8_t(u)};
        m_out.writeBytes(bytes, 6);
        m_tempo = n;
    }

    void writeMeter(std::uint32_t c) {
        writeDelta(c);
        const std::uint8_t bytes[7] = {0xFF, 0x58, 0x04, data1(m_meter), log2Of(data2(m_meter)), 0x18, 0x08};
        m_out.writeBytes(bytes, 7);
        m_meter = nextCell(m_meter);
    }

    void writePrologue(int chunk, const TrackSlot& track) {
        if (track.channel < 16) {
            const std::uint8_t prefix[5] = {0x00, 0xFF, 0x20, 0x01, track.channel};
            m_out.writeBytes(prefix, 5);
        }
        if (chunk != 0) {
            writeMetaHeader(m_out, 0, 0xFF, 0x03, kTrackNameLength);
            writeTrackName(track);
        }
    }

    void writeTrackEvent(EventCell* e, std::uint32_t c) {
        const std::uint8_t s = status(e);
        if (s >= 0x80 && s <= 0xEF) {
            const int channel = s & 0x0F;
            if (gEngine->channelMute[channel] != 0) return;
            int key = data1(e);
            const std::int8_t transpose = gReferenceTable ? gReferenceTable[0].transpose : 0;
            if (s <= 0x9F && transpose != 0 && gEngine->noTranspose[channel] == 0) {
                key += transpose;
                key = key < 0 ? 0 : (key > 127 ? 127 : key);
            }
            writeDelta(c);
            const std::uint8_t bytes[3] = {s, std::uint8_t(key), data2(e)};
            m_out.writeBytes(bytes, (s >= 0xC0 && s <= 0xDF) ? 2 : 3);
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

    void writeText(EventCell* head, std::uint32_t c) {
        std::int32_t n = 0;
        {
            TextDecoder t(head);
            std::uint8_t ch = 0;
            while (t.next(ch)) ++n;
        }
        if (n == 0) return;
        const std::uint8_t type = textKind(head) == kTextKindLyric ? 0x05 : 0x01;
        writeMetaHeader(m_out, takeDelta(c), 0xFF, type, n);
        TextDecoder t(head);
        std::uint8_t ch = 0;
        for (std::int32_t i = 0; i < n && t.next(ch); ++i) m_out.writeByte(ch);
    }

    void writeTrackName(const TrackSlot& track) {
        char name[kTrackNameLength];
        bool ended = false;
        for (int i = 0; i < kTrackNameLength; ++i) {
            if (track.name[i] == 0) ended = true;
            name[i] = ended ? ' ' : track.name[i];
        }
        m_out.writeBytes(name, kTrackNameLength);
    }

    MidiByteStream& m_out;
    EventCell* m_tempo;
    EventCell* m_meter;
    std::uint32_t m_last = 0;
};

bool writeSong(const FileRef& folder, const PlatformString& name, bool format0, bool syncToDisk) {
    if (format0)
        mergeTracks(0);
    else
        splitTrackByChannel(0, gEngine->currentTrackIndex);

    MidiByteStream stream(MidiByteStream::kWriteMode);
    if (!stream.openInFolder(folder, name, kCreator, kFileType)) return false;

    int written[kTracksPerSequence];
    int trackCount = 0;
    for (int k = 0; k < kTracksPerSequence; ++k) {
        const TrackSlot& t = trackSlot(0, k);
        EventCell* h = t.used ? t.head() : nullptr;
        if (h && status(h) != kStatusEndMarker) written[trackCount++] = k;
    }
    if (trackCount == 0) return false;

    const bool singleTrack = trackCount == 1;
    const int chunkCount = singleTrack ? 1 : trackCount + 1;
    const std::uint8_t header[14] = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, std::uint8_t(singleTrack ? 0 : 1),
                                     0, std::uint8_t(chunkCount), std::uint8_t(kDivision >> 8),
                                     std::uint8_t(kDivision & 0xFF)};
    stream.writeBytes(header, sizeof header);

    OwnedTempoList ownTempo;
    EventCell* tempo = nullptr;
    if (gEngine->tempoChanges) {
        tempo = conductorSet(0).tempoList.head();
    } else {
        newTempoList(ownTempo.list);
        tempo = ownTempo.list.head();
        std::int32_t initial = gInitialTempo;
        initial = initial < kMinTempo ? kMinTempo : (initial > kMaxTempo ? kMaxTempo : initial);
        setTempo(tempo, initial);
    }
    EventCell* meter = gEngine->currentMeterList ? gEngine->currentMeterList->head() : nullptr;

    // Chunk 0 is named after the song, or after its first track when the song has no name.
    const Sequence& song = sequenceAt(0);
    const char* chunkName = song.name;
    std::size_t chunkNameLength = strnlen(song.name, kSequenceNameLength);
    char firstTrackName[kTrackNameLength];
    if (chunkNameLength == 0) {
        const char* src = trackSlot(0, written[0]).name;
        bool ended = false;
        for (int i = 0; i < kTrackNameLength; ++i) {
            if (src[i] == 0) ended = true;
            firstTrackName[i] = ended ? ' ' : src[i];
        }
        chunkName = firstTrackName;
        chunkNameLength = kTrackNameLength;
    }

    ChunkLength lengths[kMaxTrackChunks];
    SongWriter writer(stream, tempo, meter);
    for (int i = 0; i < chunkCount; ++i) {
        const TrackSlot* track = nullptr;
        if (singleTrack)
            track = &trackSlot(0, written[0]);
        else if (i > 0)
            track = &trackSlot(0, written[i - 1]);
        lengths[i] = writer.writeChunk(i, track, i == 0, i == 0 ? chunkName : nullptr, chunkNameLength);
    }

    stream.flush();
    std::int64_t fileLength = sizeof header;
    for (int i = 0; i < chunkCount; ++i) {
        if (stream.seekTo(lengths[i].fieldPosition) != kNoErr) return false;
        const auto len = std::uint32_t(lengths[i].length);
        const std::uint8_t field[4] = {std::uint8_t(len >> 24), std::uint8_t(len >> 16), std::uint8_t(len >> 8),
                                       std::uint8_t(len)};
        stream.writeBytes(field, 4);
        fileLength += 8 + std::int64_t(len);
    }
    stream.flush();
    if (syncToDisk && !stream.writeFailed() && FileSync(stream.handle()) != kNoErr) return false;
    stream.close();
    if (stream.writeFailed()) return false;

    // An older, longer file of the same name must not keep its tail behind the new end.
    FileRef file;
    if (FileRefInFolder(folder, name, &file) != kNoErr) return false;
    std::error_code ec;
    const auto size = std::filesystem::file_size(file.path, ec);
    if (ec) return false;
    if (size > std::uintmax_t(fileLength)) {
        std::filesystem::resize_file(file.path, std::uintmax_t(fileLength), ec);
        if (ec) return false;
    }
    return true;
}

}  // namespace

bool writeMidiFile(const FileRef& folder, const PlatformString& name, bool format0, bool syncToDisk) {
    if (!engineRunning()) return false;
    return runEngineEntry(
        gAlertContext, [&] { return writeSong(folder, name, format0, syncToDisk); }, false);
}
