/*
 * Edits, sorts, searches and frees the event lists of a song: chains of pool blocks whose cells
 * run on from block to block up to one end marker. Inserting, deleting and sorting move cell
 * contents along the chain, so a cell pointer names a position and may stand on another event
 * afterwards. The sort exchanges neighbouring events in place and turns to a temporary copy once
 * its pass limit is reached. Track and conductor records hold the heads of the chains, so blocks
 * must go back to the pool before a head is overwritten or a slot destroyed.
 */
#include "engine/sequence.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

#include "engine/event_pool.h"

namespace kv {

namespace {

// Number of cells from a up to (not including) b, walking forward.
std::size_t cellsBetween(EventCell* a, EventCell* b) {
    std::size_t n = 0;
    for (EventCell* p = a; p != b; p = nextCell(p)) ++n;
    return n;
}

EventCell* advance(EventCell* p, std::size_t n) {
    while (n--) p = nextCell(p);
    return p;
}

// Reverses the n cells starting at first, whose last cell is last.
void reverseCells(EventCell* first, EventCell* last, std::size_t n) {
    // Counting the swaps avoids comparing addresses, which have no order across blocks; with an
    // odd n the middle cell stays.
    for (std::size_t k = 0; k < n / 2; ++k) {
        std::swap(*first, *last);
        first = nextCell(first);
        last = prevCell(last);
    }
}

// Turns the m cells at a followed by the n cells behind them into those n cells followed by
// the m cells, in place. Returns where the m cells now begin.
EventCell* rotateCells(EventCell* a, std::size_t m, std::size_t n) {
    // Both m and n must be at least 1, since m - 1 and n - 1 would wrap. With cells A B | C the
    // three reversals give B A | C, then the same, then C A B, and the result points at A.
    EventCell* aLast = advance(a, m - 1);
    EventCell* b = nextCell(aLast);
    EventCell* bLast = advance(b, n - 1);
    reverseCells(a, aLast, m);
    reverseCells(b, bLast, n);
    reverseCells(a, bLast, m + n);
    return advance(a, n);
}

// One exchange pass; true when anything moved.
bool sortPass(EventCell* first) {
    // A pass carries the latest event to the end but brings an early one forward by one place
    // only: times 4, 5, 3 become 4, 3, 5 and need a second pass.
    bool exchanged = false;
    EventCell* prev = first;
    EventCell* cur = nextEvent(first);
    while (status(cur) != kStatusEndMarker) {
        // Strictly greater, so events of equal time are not exchanged and the sort stays stable.
        if (timeOf(prev) > timeOf(cur)) {
            // Events move whole: a header with every cell up to the next header.
            const std::size_t m = cellsBetween(prev, cur);
            const std::size_t n = cellsBetween(cur, nextEvent(cur));
            // After the rotation cur may point into the middle of an event; prev follows the moved
            // event, and cur is found again from it.
            prev = rotateCells(prev, m, n);
            exchanged = true;
        } else {
            prev = cur;
        }
        cur = nextEvent(prev);
    }
    return exchanged;
}

// Stable merge sort of whole events through a temporary copy; same order as the passes give.
// False when the copy cannot be made.
bool sortByCopy(EventCell* first) {
    struct Span {
        std::uint32_t time;
        std::size_t start;
        std::size_t length;
    };
    try {
        std::vector<EventCell> cells;
        std::vector<Span> events;
        for (EventCell* h = first; status(h) != kStatusEndMarker;) {
            EventCell* next = nextEvent(h);
            const std::size_t start = cells.size();
            for (EventCell* p = h; p != next; p = nextCell(p)) cells.push_back(*p);
            events.push_back({timeOf(h), start, cells.size() - start});
            h = next;
        }
        std::stable_sort(events.begin(), events.end(),
                         [](const Span& x, const Span& y) { return x.time < y.time; });
        // All allocations that can fail lie before this first write, so a false result leaves the
        // list unchanged. The same number of cells goes back, which keeps the end marker and the
        // block links in place.
        EventCell* p = first;
        for (const Span& e : events) {
            for (std::size_t i = 0; i < e.length; ++i) {
                *p = cells[e.start + i];
                p = nextCell(p);
            }
        }
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

}  // namespace

TrackSlot& trackSlot(Song& song, int seq, int slot) {
    std::deque<TrackSlot>& tracks = sequenceAt(song, seq).tracks;
    while (int(tracks.size()) <= slot) {
        TrackSlot& made = tracks.emplace_back();
        // The new slot is already counted in size(), hence the - 1: slot 0 gets channel 0, slot 17
        // channel 1.
        made.channel = std::uint8_t((tracks.size() - 1) % 16);
    }
    return tracks[std::size_t(slot)];
}

void setEngineName(std::string& name, const char* text) {
    // A null text leaves ten spaces. The name is overwritten before text is read, so text must not
    // point into it.
    name.assign(kEngineNameLength, ' ');
    for (std::size_t i = 0; text && i < kEngineNameLength && text[i] != 0; ++i) name[i] = text[i];
}

EventCell* insertAfter(EventCell* c) {
    EventCell* e = endMarkerOf(c);
    EventCell* after;
    if (cellIndex(e) == kLastEventCell) {
        EventBlock* eb = blockOf(e);
        // The block is taken before any link or cell changes, so a failure here leaves the list
        // intact. The links must stand before the copy loop, which walks back across them.
        EventBlock* nb = takeTailBlock(poolOf(eb));
        setLinkedBlock(&eb->cells[kForwardLinkCell], nb);
        setLinkedBlock(&nb->cells[kBackLinkCell], eb);
        setLinkedBlock(&nb->cells[kForwardLinkCell], nullptr);
        after = &nb->cells[kFirstEventCell];
    } else {
        after = e + 1;
    }
    // Copying runs from the end backwards so that no cell is overwritten before it has moved: c x
    // END becomes c c x END.
    for (EventCell* p = after;;) {
        EventCell* q = prevCell(p);
        *p = *q;
        if (q == c) break;
        p = q;
    }
    return nextCell(c);
}

EventCell* appendCell(EventCell* c) {
    EventCell* e = endMarkerOf(c);
    // With the end marker itself as c, only the marker is duplicated; the returned cell still
    // reads as an end marker until the caller overwrites it.
    insertAfter(e);
    return e;
}

// Removes a single cell, not an event: the payload cells of a multi-cell event need calls of their
// own.
void deleteCell(EventCell* c) {
    if (status(c) == kStatusEndMarker) return;  // the end marker stays
    EventCell* q = c;
    EventCell* p = nextCell(c);
    while (status(p) != kStatusEndMarker) {
        *q = *p;
        q = p;
        p = nextCell(p);
    }
    setStatus(q, kStatusEndMarker);
    if (cellIndex(p) == kFirstEventCell && blockOf(q) != blockOf(p)) {
        // The old end marker's block is empty now.
        EventBlock* emptied = blockOf(p);
        setLinkedBlock(&blockOf(q)->cells[kForwardLinkCell], nullptr);
        setLinkedBlock(&emptied->cells[kForwardLinkCell], nullptr);
        releaseChain(emptied);
    }
}

void sortByTime(EventCell* first, int passLimit) {
    if (status(first) == kStatusEndMarker) return;
    int passes = 0;
    for (;;) {
        // A limit of 0 copies at once. If the copy fails for lack of memory, one more exchange
        // pass runs and the copy is tried again.
        if (passLimit >= 0 && passes >= passLimit && sortByCopy(first)) return;
        if (!sortPass(first)) return;
        ++passes;
    }
}

EventCell* findNoteOff(EventCell* on, std::int16_t* depthOut) {
    const std::uint8_t s = status(on);
    const std::uint8_t key = data1(on);
    const std::uint8_t off = std::uint8_t(s - 0x10);
    // For two nested notes of one key (on, on, off, off) the depth goes 1, 2, 1, 0, so the first
    // note-on gets the last note-off. List order decides; times are not looked at.
    std::int16_t depth = 1;
    EventCell* e = on;
    while (status(e) != kStatusEndMarker && depth != 0) {
        e = nextEvent(e);
        const std::uint8_t es = status(e);
        if (es == s && data1(e) == key) {
            depth = std::int16_t(data2(e) != 0 ? depth + 1 : depth - 1);
        } else if (es == off && data1(e) == key) {
            --depth;
        }
    }
    if (depthOut) *depthOut = depth;
    return e;
}

EventCell* findNoteOn(EventCell* offCell) {
    const std::uint8_t key = data1(offCell);
    const std::uint8_t s = status(offCell);
    // Either form of release is accepted: 0x83 stays, and 0x93 with data 2 = 0 becomes 0x83, so
    // noteOn is 0x93 in both cases.
    const std::uint8_t noteOff = (s & 0xF0) == 0x80 ? s : std::uint8_t(s - 0x10);
    const std::uint8_t noteOn = std::uint8_t(noteOff + 0x10);
    int depth = 1;
    EventCell* e = offCell;
    while (status(e) != kStatusBackLink && depth != 0) {
        e = prevEvent(e);
        const std::uint8_t es = status(e);
        if (es == noteOn && data1(e) == key) {
            depth += data2(e) != 0 ? -1 : 1;
        } else if (es == noteOff && data1(e) == key) {
            ++depth;
        }
    }
    return e;
}

void freeTrack(Song& song, int seq, int slot) {
    TrackSlot& t = trackSlot(song, seq, slot);
    if (t.used) {
        if (EventCell* h = t.head()) releaseChain(blockOf(h));
    }
    // The head, channel and end time keep their old values; a second call finds used at 0 and
    // releases nothing.
    t.used = 0;
    t.name = kDefaultTrackName;
    t.nameFromSource = false;
}

void freeList(TrackSlot& list) {
    if (EventCell* h = list.head()) {
        releaseChain(blockOf(h));
        list.setHead(nullptr);
    }
}

// The old head is overwritten without being released, so a list in use must go through freeList
// first.
void newTempoList(EventPool& pool, TrackSlot& list) {
    EventBlock* b = takeBlock(pool);
    EventCell* entry = &b->cells[kFirstEventCell];
    clearCell(entry, kStatusTempo);
    setTime(entry, 0);
    setTempo(entry, kDefaultTempo);
    writeEndMarker(&b->cells[kFirstEventCell + 1]);
    list.setHead(entry);
}

void newMeterList(EventPool& pool, TrackSlot& list) {
    EventBlock* b = takeBlock(pool);
    EventCell* entry = &b->cells[kFirstEventCell];
    clearCell(entry, kStatusMeter);
    setTime(entry, kSongStart);
    setData1(entry, 4);
    setData2(entry, 4);
    writeEndMarker(&b->cells[kFirstEventCell + 1]);
    list.setHead(entry);
}

void resetSong(Song& st) {
    ConductorSet& set0 = conductorSet(st, 0);
    freeList(set0.tempoList);
    newTempoList(st.pool, set0.tempoList);
    st.tempoChanges = 0;
    freeList(set0.meterList);
    newMeterList(st.pool, set0.meterList);
    freeList(set0.events);
    // freeList clears only the head; the other fields of this record are reset by hand.
    set0.events.used = 0;
    set0.events.endTime = std::int32_t(kEndOfTime);
    st.currentMeterList = &set0.initialMeterList;
    if (EventCell* m = set0.initialMeterList.head()) {
        setData1(m, 4);
        setData2(m, 4);
    }
    // This must come before resetTables, which destroys the slots and with them the heads that
    // lead to the blocks.
    for (int seq = 0; seq <= 16; ++seq) {
        for (int slot = 0; slot < trackCount(st, seq); ++slot) {
            if (trackSlot(st, seq, slot).used) freeTrack(st, seq, slot);
        }
    }
    resetTables(st);
    st.initialTempo = kDefaultTempo;
    st.songEnd = 0;
    // The slots are gone by now, so these calls only release the conductor lists of the three
    // sequences.
    clearSequence(st, 11);
    clearSequence(st, 10);
    clearSequence(st, 12);
}

void resetTables(Song& song) {
    // Slots come back with their start values when they are asked for again.
    for (Sequence& s : song.sequenceTable->sequences) {
        // References to slots end here, and no block is released.
        s.tracks.clear();
        s.name = kDefaultSequenceName;
    }
}

// On sequence 0 this would also release the initial meter entry, which resetSong keeps and
// rewrites in place.
void clearSequence(Song& song, int seq) {
    for (int slot = 0; slot < trackCount(song, seq); ++slot) {
        if (trackSlot(song, seq, slot).used) freeTrack(song, seq, slot);
    }
    ConductorSet& set = conductorSet(song, seq);
    freeList(set.tempoList);
    freeList(set.meterList);
    freeList(set.initialMeterList);
    freeList(set.events);
}

}  // namespace kv
