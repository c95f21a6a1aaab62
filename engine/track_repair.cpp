#include "engine/track_repair.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "engine/engine_errors.h"
#include "engine/engine_state.h"
#include "engine/event_pool.h"
#include "engine/sequence.h"

namespace {

constexpr int kNoteKeys = 16 * 128;

int noteKey(const EventCell* c) { return (status(c) & 0x0F) * 128 + data1(c); }

// One event of the track being repaired: its cells in `cells`, from start, count cells.
struct Event {
    std::uint32_t time;
    std::size_t start;
    std::size_t count;
};

// The track as a flat copy, so that every pass is a walk over an array and the repaired
// track is written once, instead of moving list cells for every insertion and deletion.
struct TrackCopy {
    std::vector<EventCell> cells;
    std::vector<Event> events;

    const EventCell& head(std::size_t i) const { return cells[events[i].start]; }
};

TrackCopy copyTrack(EventCell* first) {
    TrackCopy t;
    std::size_t cells = 0, events = 0;
    for (EventCell* h = first; status(h) != kStatusEndMarker; h = nextEvent(h)) ++events;
    for (EventCell* p = first; status(p) != kStatusEndMarker; p = nextCell(p)) ++cells;
    t.cells.reserve(cells);
    t.events.reserve(events);
    for (EventCell* h = first; status(h) != kStatusEndMarker;) {
        EventCell* next = nextEvent(h);
        const std::size_t start = t.cells.size();
        for (EventCell* p = h; p != next; p = nextCell(p)) t.cells.push_back(*p);
        t.events.push_back({timeOf(h), start, t.cells.size() - start});
        h = next;
    }
    return t;
}

std::uint32_t barAt(std::uint32_t time) {
    const TrackSlot* meters = boundEngine().currentMeterList;
    EventCell* first = meters ? meters->head() : nullptr;
    if (!first) return barLength(4, 4);
    const EventCell* m = entryAtOrBefore(first, time);
    return barLength(data1(m), data2(m));
}

constexpr std::size_t kNone = SIZE_MAX;
// A note-off added a bar after a note near the song's last tick stops at the last time a cell holds.
constexpr std::uint32_t kLastNoteOffTime = kTimeLimit - 1;

// One entry of the repaired list: an original event, or the note-off added for a note-on.
struct Item {
    std::size_t event;  // original event, or the note-on whose added note-off this is
    bool added;
    std::uint32_t time;
};

// What the passes find out about one track. Every table lives until the repaired track is
// written: on a large track they are large, and keeping them together keeps the heap steady.
struct RepairWork {
    explicit RepairWork(std::size_t events)
        : match(events, kNone), openBelow(events, kNone), orphanOff(events, false), nextOn(events, kNone),
          offItem(events, kNone), itemOf(events, kNone) {}

    // Pass 1, per event.
    std::vector<std::size_t> match;      // note-on -> its note-off, or kNone
    std::vector<std::size_t> openBelow;  // stack link of open note-ons
    std::vector<bool> orphanOff;         // a note-off that closes nothing
    // Pass 2.
    std::vector<std::size_t> nextOn;   // note-on -> next note-on of its channel (any key)
    std::vector<Item> items;           // the list with hanging notes closed, orphans dropped
    std::vector<std::size_t> offItem;  // note-on -> item of its note-off, or kNone
    std::vector<std::size_t> itemOf;   // event -> its item, or kNone
    // Pass 3, per item.
    std::vector<bool> gone;
    // Pass 4: items in their new order.
    std::vector<std::size_t> order;
    std::vector<std::size_t> added;
};

// Pass 1. Pairs note-ons with note-offs per channel and key, nested: the note-off that brings a
// key's count back to zero closes the note-on that opened it.
void pairNotes(const TrackCopy& t, RepairWork& w) {
    std::size_t open[kNoteKeys];
    std::fill(std::begin(open), std::end(open), kNone);
    for (std::size_t i = 0; i < t.events.size(); ++i) {
        const EventCell* c = &t.head(i);
        if (isNoteOn(c)) {
            const int k = noteKey(c);
            w.openBelow[i] = open[k];
            open[k] = i;
        } else if (isNoteOff(c)) {
            const int k = noteKey(c);
            if (open[k] == kNone) {
                w.orphanOff[i] = true;
            } else {
                w.match[open[k]] = i;
                open[k] = w.openBelow[open[k]];
            }
        }
    }
}

// Pass 2. The list after closing hanging notes and dropping orphan note-offs: a note-off added
// for a hanging note sits right behind its note-on and ends it a bar later (the bar of the
// meter where it starts), or when the channel's next note starts if that comes first.
void closeHangingNotes(const TrackCopy& t, RepairWork& w) {
    const std::size_t n = t.events.size();
    // Per channel, walking back: the earliest note-on seen, and the earliest one of a later
    // time than that (a note-on of the same instant, as in a chord, ends nothing).
    std::size_t after[16], afterLater[16];
    std::fill(std::begin(after), std::end(after), kNone);
    std::fill(std::begin(afterLater), std::end(afterLater), kNone);
    for (std::size_t i = n; i-- > 0;) {
        const EventCell* c = &t.head(i);
        if (!isNoteOn(c)) continue;
        const int ch = status(c) & 0x0F;
        const std::uint32_t time = t.events[i].time;
        const bool sameTime = after[ch] != kNone && t.events[after[ch]].time <= time;
        w.nextOn[i] = sameTime ? afterLater[ch] : after[ch];
        if (!sameTime) {
            afterLater[ch] = after[ch];
            after[ch] = i;
        }
    }
    w.items.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        if (w.orphanOff[i]) continue;
        w.itemOf[i] = w.items.size();
        w.items.push_back({i, false, t.events[i].time});
        if (isNoteOn(&t.head(i)) && w.match[i] == kNone) {
            const std::uint32_t start = t.events[i].time;
            std::uint32_t end = std::min(start + barAt(start), kLastNoteOffTime);
            if (w.nextOn[i] != kNone) end = std::min(end, t.events[w.nextOn[i]].time);
            w.offItem[i] = w.items.size();
            w.items.push_back({i, true, end});
        }
    }
    for (std::size_t i = 0; i < n; ++i)
        if (w.match[i] != kNone) w.offItem[i] = w.itemOf[w.match[i]];
}

// Pass 3. Same-instant duplicates: within each run of equal times the last event of a kind
// survives; an earlier note-on goes together with its note-off. Control changes, system
// exclusive messages, meta events and note-offs are all kept: none of them sounds twice.
void dropDuplicates(const TrackCopy& t, std::uint8_t channel, RepairWork& w) {
    const std::vector<Item>& items = w.items;
    w.gone.assign(items.size(), false);
    std::vector<std::uint32_t> seenStamp(256 * 128, 0);
    std::uint32_t stamp = 0;
    for (std::size_t end = items.size(); end > 0;) {
        std::size_t begin = end - 1;
        while (begin > 0 && items[begin - 1].time == items[end - 1].time) --begin;
        ++stamp;
        for (std::size_t k = end; k-- > begin;) {
            const Item& it = items[k];
            if (w.gone[k] || it.added) continue;
            const EventCell* c = &t.head(it.event);
            const std::uint8_t st = status(c);
            if (st == kStatusSysEx || st == kStatusText || isNoteOff(c) || (st >= 0xB0 && st <= 0xBF)) continue;
            const int kind = (channel == kSeveralChannels ? st : (st & 0xF0)) * 128 + data1(c);
            const bool duplicate = seenStamp[std::size_t(kind)] == stamp;
            seenStamp[std::size_t(kind)] = stamp;
            if (!duplicate) continue;
            w.gone[k] = true;
            if (isNoteOn(c) && w.offItem[it.event] != kNone) w.gone[w.offItem[it.event]] = true;
        }
        end = begin;
    }
}

// Pass 4, first half. The surviving items stably sorted by time. Tracks arrive in time order
// apart from the added note-offs, so those are sorted alone and merged in; ties go by list
// position, which is what a stable sort gives.
void sortSurvivors(RepairWork& w) {
    const std::vector<Item>& items = w.items;
    std::vector<std::size_t>& order = w.order;
    std::vector<std::size_t>& added = w.added;
    order.reserve(items.size());
    bool inOrder = true;
    for (std::size_t k = 0; k < items.size(); ++k) {
        if (w.gone[k]) continue;
        if (items[k].added) {
            added.push_back(k);
            continue;
        }
        if (!order.empty() && items[order.back()].time > items[k].time) inOrder = false;
        order.push_back(k);
    }
    const auto byTime = [&](std::size_t a, std::size_t b) {
        return items[a].time < items[b].time || (items[a].time == items[b].time && a < b);
    };
    if (inOrder) {
        std::sort(added.begin(), added.end(), byTime);
        const std::size_t base = order.size();
        order.insert(order.end(), added.begin(), added.end());
        std::inplace_merge(order.begin(), order.begin() + std::ptrdiff_t(base), order.end(), byTime);
    } else {
        order.insert(order.end(), added.begin(), added.end());
        std::sort(order.begin(), order.end(), byTime);
    }
}

// Pass 4, second half. Writes the items in order as a new list and returns its first cell;
// when the pool gives out, nothing is committed and the old track stays as it was.
EventCell* writeRepaired(const TrackCopy& t, const RepairWork& w) {
    EventCell* q = beginTrackWrite();
    EventCell* first = q;
    try {
        for (const std::size_t k : w.order) {
            const Item& it = w.items[k];
            const Event& e = t.events[it.event];
            if (it.added) {
                *q = t.cells[e.start];
                setStatus(q, std::uint8_t(status(q) - 0x10));
                setData2(q, 64);
                setTime(q, it.time);
                q = advanceCell(q);
                continue;
            }
            for (std::size_t c = 0; c < e.count; ++c) {
                *q = t.cells[e.start + c];
                q = advanceCell(q);
            }
        }
        writeEndMarker(q);
        commitTrack();
    } catch (...) {
        abandonTrack();
        throw;
    }
    return first;
}

void repairList(int seq, int slotIndex) {
    TrackSlot& slot = trackSlot(seq, slotIndex);
    EventCell* first = slot.head();
    const TrackCopy t = copyTrack(first);
    RepairWork work(t.events.size());
    pairNotes(t, work);
    closeHangingNotes(t, work);
    dropDuplicates(t, slot.channel, work);
    sortSurvivors(work);
    EventCell* newFirst = writeRepaired(t, work);
    EventBlock* old = blockOf(first);
    slot.setHead(newFirst);
    releaseChain(old);
}

}  // namespace

void noteOffFirstPass(EventCell* first) {
    // Notes sounding per channel and key; a note-off that ends nothing leaves the count at 0.
    std::vector<std::int32_t> sounding(kNoteKeys, 0);
    EventCell* u = first;
    bool exchanged = false;
    while (status(u) != kStatusEndMarker) {
        EventCell* v = nextEvent(u);
        if (status(v) == kStatusEndMarker) break;
        if (!exchanged) {
            std::int32_t& n = sounding[std::size_t(noteKey(u))];
            if (isNoteOn(u))
                ++n;
            else if (isNoteOff(u) && n > 0)
                --n;
        }
        exchanged = false;
        if (isNoteOn(u) && isNoteOff(v) && timeOf(u) == timeOf(v) && noteKey(u) == noteKey(v) &&
            sounding[std::size_t(noteKey(u))] > 1) {
            std::swap(*u, *v);
            --sounding[std::size_t(noteKey(u))];
            exchanged = true;
        }
        u = v;
    }
}

void repairTrack(int seq, int slot) {
    if (!trackSlot(seq, slot).used) return;
    try {
        repairList(seq, slot);
    } catch (const std::bad_alloc&) {
        raiseFatalError();
    }
}

void repairSong() {
    for (int k = 0; k < trackCount(0); ++k) repairTrack(0, k);
}
