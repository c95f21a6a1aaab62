#pragma once
// Repairs imported tracks: hanging notes closed, orphan note-offs and same-instant duplicates
// removed, same-instant note-off/note-on pairs put in order.
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "engine/event_cell.h"
#include "engine/sequence.h"

namespace kv {

// Moves a note-off in front of a same-time note-on of its key when an earlier note of that
// key is still sounding (the note-off belongs to the earlier note).
void noteOffFirstPass(EventCell* first);

// The same pass over events handed one after another: next() gives the head cell of the next
// event, or null after the last. Notes are single cells: an exchange swaps two cells' contents.
template <class Next>
void noteOffFirstPassOver(Next next) {
    auto key = [](const EventCell* c) { return std::size_t((status(c) & 0x0F) * 128 + data1(c)); };
    // Notes sounding per channel and key; a note-off that ends nothing leaves the count at 0.
    std::vector<std::int32_t> sounding(16 * 128, 0);
    EventCell* u = next();
    bool exchanged = false;
    while (u) {
        EventCell* v = next();
        if (!v) break;
        if (!exchanged) {
            std::int32_t& n = sounding[key(u)];
            if (isNoteOn(u))
                ++n;
            else if (isNoteOff(u) && n > 0)
                --n;
        }
        exchanged = false;
        if (isNoteOn(u) && isNoteOff(v) && timeOf(u) == timeOf(v) && key(u) == key(v) && sounding[key(u)] > 1) {
            std::swap(*u, *v);
            --sounding[key(u)];
            exchanged = true;
        }
        u = v;
    }
}
// Repairs the track in slot `slot` of sequence `seq`; a free slot is left alone.
void repairTrack(int seq, int slot);
// repairTrack over every used track slot of the song, in slot order.
void repairSong();

}  // namespace kv
