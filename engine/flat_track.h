#pragma once
// A track list copied out of the pool into one array, and the writer that puts lists back.
//
// The repair and the layouts work on tracks whose events move, go and come: on a flat copy every
// pass is a walk over an array, and the new list is written once. The list's blocks go back to
// the pool as soon as it has been copied, so that a song that fits in the pool can be reworked
// within it.
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <cstdint>
#include <vector>

#include "engine/event_cell.h"
#include "engine/event_pool.h"

namespace kv {

struct FlatTrack {
    std::vector<EventCell> cells;      // every cell of the list but its end marker
    std::vector<std::uint32_t> starts; // event i begins at cells[starts[i]]; one more entry at the end

    std::size_t size() const { return starts.empty() ? 0 : starts.size() - 1; }
    const EventCell& head(std::size_t i) const { return cells[starts[i]]; }
    std::uint32_t time(std::size_t i) const { return timeOf(&cells[starts[i]]); }
    // The cells of event i: its head and its payload.
    const EventCell* begin(std::size_t i) const { return cells.data() + starts[i]; }
    const EventCell* end(std::size_t i) const { return cells.data() + starts[i + 1]; }
};

// Copies the list that starts at `first` (an end marker or a block's null forward link ends it).
FlatTrack flattenList(EventCell* first);
// Gives every block of the list that starts at `first` back to the pool.
void releaseList(EventCell* first);

// Writes one new list at the head of the pool's free chain. A list that is not committed (an
// exception from the pool) is dropped, so that the free chain stays ready for the next list.
class ListWriter {
public:
    explicit ListWriter(EventPool& pool);
    ~ListWriter();
    ListWriter(const ListWriter&) = delete;
    ListWriter& operator=(const ListWriter&) = delete;

    void putCell(const EventCell& c) {
        *m_next = c;
        if (--m_room > 0) {
            ++m_next;
        } else {
            m_next = advanceToNextBlock(m_next);
            m_room = kEventCellsPerBlock;
        }
    }
    // Block by block: the cells that fit before the block's end in one copy.
    void putCells(const EventCell* from, const EventCell* to) {
        if (to - from == 1) {  // most events are one cell
            putCell(*from);
            return;
        }
        while (from != to) {
            const std::ptrdiff_t n = std::min<std::ptrdiff_t>(to - from, m_room);
            std::memcpy(static_cast<void*>(m_next), from, std::size_t(n) * sizeof(EventCell));
            from += n;
            m_next += n - 1;
            m_room -= int(n);
            putCellDone();
        }
    }
    // Where the next cell goes.
    EventCell* position() const { return m_next; }
    // Writing goes on at `at`, a cell already written to this list; what stood from there on
    // is written over.
    void rewind(EventCell* at) {
        m_next = at;
        m_room = kLastEventCell + 1 - cellIndex(at);
        m_pool.currentBlock = blockOf(at);
    }
    // The event's head cell and, for system exclusive and text, its payload cells.
    void putEvent(EventCell* e);
    // Ends the list and returns its first cell.
    EventCell* commit();

private:
    // m_next holds the last cell written and m_room what is left of its block behind it.
    void putCellDone() {
        if (m_room > 0) {
            ++m_next;
        } else {
            m_next = advanceToNextBlock(m_next);
            m_room = kEventCellsPerBlock;
        }
    }

    EventPool& m_pool;
    EventCell* m_first;
    EventCell* m_next;
    int m_room;  // cells from m_next to the end of its block
    bool m_committed = false;
};

}  // namespace kv
