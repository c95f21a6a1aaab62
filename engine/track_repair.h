#pragma once
// Repairs imported tracks: hanging notes closed, orphan note-offs and same-instant duplicates
// removed, same-instant note-off/note-on pairs put in order.
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "engine/event_cell.h"
#include "engine/flat_track.h"
#include "engine/sequence.h"

namespace kv {

// Moves a note-off in front of a same-time note-on of its key when an earlier note of that
// key is still sounding (the note-off belongs to the earlier note).
void noteOffFirstPass(EventCell* first);

// The same pass fed one event at a time: feed(v) may exchange v with the event fed before
// it, so an event may be written once the next one has been fed, or after settle().
class NoteOffFirstPass {
public:
    [[gnu::always_inline]] void feed(EventCell* v) {
        EventCell* u = m_last;
        m_last = v;
        if (!u) return;
        if (!m_exchanged) {
            std::int32_t& n = m_sounding[key(u)];
            if (isNoteOn(u))
                ++n;
            else if (isNoteOff(u) && n > 0)
                --n;
        }
        m_exchanged = false;
        if (isNoteOn(u) && isNoteOff(v) && timeOf(u) == timeOf(v) && key(u) == key(v) && m_sounding[key(u)] > 1) {
            std::swap(*u, *v);
            --m_sounding[key(u)];
            m_exchanged = true;
        }
    }

    // No event fed later shares the time of the last one: it is counted now and need not stay
    // where it is.
    void settle() {
        if (m_last && !m_exchanged) {
            std::int32_t& n = m_sounding[key(m_last)];
            if (isNoteOn(m_last))
                ++n;
            else if (isNoteOff(m_last) && n > 0)
                --n;
        }
        m_last = nullptr;
        m_exchanged = false;
    }

private:
    static std::size_t key(const EventCell* c) { return std::size_t((status(c) & 0x0F) * 128 + data1(c)); }
    // Notes sounding per channel and key; a note-off that ends nothing leaves the count at 0.
    std::vector<std::int32_t> m_sounding = std::vector<std::int32_t>(16 * 128, 0);
    EventCell* m_last = nullptr;
    bool m_exchanged = false;
};

// The same pass over events handed one after another: next() gives the head cell of the next
// event, or null after the last. Notes are single cells: an exchange swaps two cells' contents.
template <class Next>
void noteOffFirstPassOver(Next next) {
    NoteOffFirstPass pass;
    while (EventCell* e = next()) pass.feed(e);
}
// The repair of a track read, before its cells go to the pool: when no note of it is left
// hanging (closing one needs the song's meters, known once every chunk is read), writes the
// list as repairTrack would leave it, sets `channel` as repairTrack would, and returns the
// list's first cell. Null otherwise: the cells are then written as they are and repaired by
// repairTrack.
EventCell* writeRepairedIfComplete(const FlatTrack& t, std::uint8_t& channel);
// Repairs the track in slot `slot` of sequence `seq`; a free slot is left alone.
void repairTrack(int seq, int slot);
// repairTrack over every used track slot of the song, in slot order.
void repairSong();

}  // namespace kv
