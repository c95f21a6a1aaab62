#pragma once
// Plays a Standard MIDI File held in memory: all tracks merged into one stream of timed
// events, with the tempo map applied. Every read is bounds-checked; a damaged track simply
// ends where the damage starts, so no byte pattern can make it read outside the file.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace kv {

struct SmfEvent {
    std::uint64_t frame = 0;   // sample frame at which the event sounds
    std::uint8_t status = 0;   // channel status byte (0x80..0xEF), or 0xF0 for a system exclusive
    std::uint8_t data1 = 0;
    std::uint8_t data2 = 0;
    // The MIDI port the event's track had named last (FF 21), 0 before any.
    std::uint8_t port = 0;
    // Body of a system exclusive message, without F0 and the closing F7; points into the file.
    std::span<const std::uint8_t> sysex;
};

enum class SmfOpenResult {
    Ok,
    NotMidi,   // no "MThd" header, a bad header, or no "MTrk" chunk
    TooLong,   // the song lasts longer than the limit given to Open
};

class SmfPlayer {
public:
    // Takes the file's bytes (of any size: one pass measures the song, and nothing grows
    // faster than the file), checks the header, finds the tracks and measures the song.
    SmfOpenResult Open(std::vector<std::uint8_t> bytes, unsigned sampleRate,
                       double maxSeconds);

    // Next event in time order (ties: lower track first, then file order). False at the end.
    bool Next(SmfEvent* out);
    // Back to the start of the song.
    void Rewind();

    // Frame of the song's end: its last event or end-of-track mark, whichever is later.
    std::uint64_t DurationFrames() const { return m_durationFrames; }
    unsigned Format() const { return m_format; }
    // One more than the highest port any played event is on: 1 for a file without ports.
    unsigned Ports() const { return m_ports; }

private:
    struct Track {
        std::size_t begin = 0;  // first byte of the track's events
        std::size_t end = 0;    // one past its last byte (clamped to the file)
        std::size_t pos = 0;    // next unread byte
        std::uint64_t tick = 0; // time of the event at pos
        std::uint8_t running = 0;
        std::uint8_t port = 0;  // set by the track's last port event
        bool done = false;
    };
    struct HeapEntry {
        std::uint64_t tick;
        std::size_t track;
    };

    bool ReadDelta(Track& t);
    // Reads the event at t.pos; true with *out filled for an event to play.
    bool ReadEvent(Track& t, SmfEvent* out);
    void AdvanceTo(std::uint64_t tick);
    std::uint64_t FrameNow() const;
    void PushTrack(std::size_t index);
    bool PopTrack(std::size_t* index);

    std::vector<std::uint8_t> m_bytes;
    std::vector<Track> m_tracks;
    std::vector<HeapEntry> m_heap;
    unsigned m_format = 0;
    unsigned m_sampleRate = 44100;
    bool m_smpte = false;
    // One tick lasts m_tickLength / m_ticksDen microseconds: tempo / ticks per quarter note,
    // or 10^8 / (frames per second x 100 x ticks per frame) for SMPTE time.
    std::uint64_t m_ticksDen = 1;
    std::uint64_t m_tickLength = 500000;
    std::uint64_t m_lastTick = 0;
    // Elapsed time in units of 1 / m_ticksDen microseconds.
    std::uint64_t m_elapsed = 0;
    std::uint64_t m_elapsedLimit = 0;
    bool m_overLimit = false;
    std::uint64_t m_durationFrames = 0;
    unsigned m_ports = 1;
};

}  // namespace kv
