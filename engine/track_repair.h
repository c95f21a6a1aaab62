#pragma once
// Repairs imported tracks: hanging notes closed, orphan note-offs and same-instant duplicates
// removed, same-instant note-off/note-on pairs put in order.
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "engine/event_cell.h"
#include "engine/flat_track.h"
#include "engine/midi_port.h"
#include "engine/sequence.h"

namespace kv {

// Moves a note-off in front of a same-time note-on of its key when a note of that key
// sounded before that instant (the note-off belongs to the earlier note).
void noteOffFirstPass(EventCell* first);

// The same pass fed one event at a time: feed(v) may exchange v with the event fed before
// it, so an event may be written once the next one has been fed, or after settle().
class NoteOffFirstPass {
public:
    // `inArray`: the events fed keep their cells in one array (a flat track), not a pool list.
    explicit NoteOffFirstPass(bool inArray = false) : m_ports(inArray) {}
    [[gnu::always_inline]] void feed(EventCell* v) {
        EventCell* u = m_last;
        const std::uint8_t uPort = m_lastPort;
        m_last = v;
        m_lastPort = m_ports.feed(v);
        if (!u) return;
        const bool soundedBefore = !m_exchanged && count(u, uPort);
        m_exchanged = false;
        if (soundedBefore && isNoteOn(u) && isNoteOff(v) && timeOf(u) == timeOf(v) && key(u) == key(v) &&
            uPort == m_lastPort) {
            // The note-off ends the earlier note; the note-on, counted already, sounds on.
            std::swap(*u, *v);
            m_exchanged = true;
        }
    }

    // No event fed later shares the time of the last one: it is counted now and need not stay
    // where it is.
    void settle() {
        if (m_last && !m_exchanged) count(m_last, m_lastPort);
        m_last = nullptr;
        m_exchanged = false;
    }

private:
    static std::size_t key(const EventCell* c) { return std::size_t((status(c) & 0x0F) * 128 + data1(c)); }
    // Counts a note event (a key sounds from a note-on to the next note-off, a strike again
    // included); true when its key sounded before the instant of c.
    bool count(const EventCell* c, std::uint8_t port) {
        const bool on = isNoteOn(c);
        if (!on && !isNoteOff(c)) return false;
        const std::size_t k = std::size_t(port) * 16 * 128 + key(c);
        if (k >= m_sounding.size()) [[unlikely]] addKeysOf(port);
        const std::uint32_t t = timeOf(c);
        if (m_instant[k] != t) {
            m_instant[k] = t;
            m_before[k] = m_sounding[k];
        }
        m_sounding[k] = on;
        return m_before[k] != 0;
    }
    // A port not met before gets its keys.
    [[gnu::noinline, gnu::cold]] void addKeysOf(std::uint8_t port) {
        const std::size_t keys = (std::size_t(port) + 1) * 16 * 128;
        m_sounding.resize(keys, 0);
        m_instant.resize(keys, UINT32_MAX);
        m_before.resize(keys, 0);
    }
    // Per port, channel and key: whether a note sounds, the instant of its last note event and
    // whether a note sounded before that instant.
    std::vector<std::uint8_t> m_sounding = std::vector<std::uint8_t>(16 * 128, 0);
    std::vector<std::uint32_t> m_instant = std::vector<std::uint32_t>(16 * 128, UINT32_MAX);
    std::vector<std::uint8_t> m_before = std::vector<std::uint8_t>(16 * 128, 0);
    EventCell* m_last = nullptr;
    std::uint8_t m_lastPort = 0;
    PortTracker m_ports;
    bool m_exchanged = false;
};

// The same pass over events handed one after another: next() gives the head cell of the next
// event, or null after the last; `inArray` as for NoteOffFirstPass. Notes are single cells: an exchange swaps two cells' contents.
template <class Next>
void noteOffFirstPassOver(Next next, bool inArray) {
    NoteOffFirstPass pass(inArray);
    while (EventCell* e = next()) pass.feed(e);
}
// The repair of a track read, before its cells go to the pool: when no note of it is left
// hanging (closing one needs the song's meters, known once every chunk is read), writes the
// list as repairTrack would leave it, sets `channel` as repairTrack would, and returns the
// list's first cell. Null otherwise: the cells are then written as they are and repaired by
// repairTrack.
// With `acrossTracks` (a song of several tracks) a note-off that ends no note of its own
// track waits as well: it may end one of another track.
EventCell* writeRepairedIfComplete(Song& song, const FlatTrack& t, std::uint8_t& channel, bool acrossTracks = false);
// Per event of each used track of sequence `seq` (by slot, events in list order): true for a
// note-off that ends a note of another track of its channel, and for a note-on whose note
// another track's note event ends, as every track plays at once. Empty for a song whose
// tracks' notes never meet.
std::vector<std::vector<bool>> notesEndedAcrossTracks(Song& song, int seq);
// Repairs the track in slot `slot` of sequence `seq`; a free slot is left alone. Events that
// `endedElsewhere` marks (indexed as the track's events) are neither closed as hanging notes
// nor removed as note-offs that end nothing.
void repairTrack(Song& song, int seq, int slot, const std::vector<bool>* endedElsewhere = nullptr);
// repairTrack over every used track slot of the song, in slot order.
void repairSong(Song& song);

}  // namespace kv
