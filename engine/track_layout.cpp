#include "engine/track_layout.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "engine/event_pool.h"
#include "engine/flat_track.h"
#include "engine/event_cell.h"
#include "engine/midi_port.h"
#include "engine/sequence.h"
#include "engine/track_repair.h"

namespace kv {

namespace {

bool validSlot(const Song& song, int seq, int slot) {
    return song.sequenceTable && seq >= 0 && seq < kSequenceCount && slot >= 0;
}

// The end marker; a list cut off without one ends at its last block's null forward link.
bool atEnd(const EventCell* e) { return status(e) == kStatusEndMarker || status(e) == kStatusForwardLink; }

// First cell of a used slot's list, or null.
EventCell* usedHead(const TrackSlot& t) { return t.used ? t.head() : nullptr; }

bool hasEvents(const TrackSlot& t) {
    EventCell* h = usedHead(t);
    return h && !atEnd(h);
}


bool isMultiCell(std::uint8_t s) { return s == kStatusSysEx || s == kStatusText; }


// One input of a merge: a list read event by event, whose blocks go back to the pool as soon
// as they have been read, and cells to put in front of it (a name event).
class MergeSource {
public:
    explicit MergeSource(EventCell* first) : m_block(first ? blockOf(first) : nullptr), m_cell(first) {
        if (m_block) m_link = &m_block->cells[kForwardLinkCell];
        settle();
    }
    MergeSource(MergeSource&&) = default;
    MergeSource& operator=(MergeSource&&) = default;

    bool atEnd() const { return !m_inPrefix && m_cell == nullptr; }
    std::uint32_t time() const { return m_inPrefix ? timeOf(&m_prefix[0]) : timeOf(m_cell); }
    std::uint8_t subTick() const { return m_inPrefix ? std::uint8_t(8) : subTickOf(m_cell); }
    // Cells to put in front of the list (a name event).
    void setPrefix(std::vector<EventCell> cells) {
        m_prefix = std::move(cells);
        m_inPrefix = !m_prefix.empty();
    }
    // Appends the next event to the merged track and moves on.
    [[gnu::always_inline]] inline void copyNext(ListWriter& out);
    // The list's next event that has not been taken yet; null once the list is read.
    const EventCell* listCell() const { return m_cell; }
    // The head of the next event copyNext takes (the source is not at its end).
    const EventCell* nextHead() const { return m_inPrefix ? m_prefix.data() : m_cell; }
    // Gives back every block not given back yet.
    void releaseRest() {
        while (m_block) m_block = releaseBlock(m_block);
        m_cell = nullptr;
    }

private:
    // The cell after the current one; a block that has been read goes back to the pool.
    void step() {
        if (++m_cell == m_link) {
            m_block = releaseBlock(m_block);
            if (!m_block) {  // cut off without an end marker
                m_cell = nullptr;
                return;
            }
            m_cell = &m_block->cells[kFirstEventCell];
            m_link = &m_block->cells[kForwardLinkCell];
            // The sources are read in turn, each in blocks of its own: the block after this
            // one is fetched while this one is read.
            if (const EventBlock* next = nextBlock(m_block))
                for (std::size_t at = 0; at < sizeof(EventBlock); at += 64)
                    __builtin_prefetch(reinterpret_cast<const char*>(next) + at);
        }
        settle();
    }
    // At the end marker the list is done (its block goes back with releaseRest).
    void settle() {
        if (m_cell && status(m_cell) == kStatusEndMarker) releaseRest();
    }
    static EventBlock* releaseBlock(EventBlock* b) {
        EventBlock* next = nextBlock(b);
        setLinkedBlock(&b->cells[kForwardLinkCell], nullptr);
        if (next) setLinkedBlock(&next->cells[kBackLinkCell], nullptr);
        releaseChain(b);
        return next;
    }
    static bool isContinuation(const EventCell* c) {
        const std::uint8_t s = status(c);
        return s < 0x80 || s == kStatusSysExEnd;
    }

    EventBlock* m_block;            // the block of the next event; null once the list is read
    EventCell* m_cell;              // the next event's head; null once the list is read
    EventCell* m_link = nullptr;    // m_block's forward link cell
    std::vector<EventCell> m_prefix;
    bool m_inPrefix = false;
};

// A Sequence/Track Name meta event at the song start, as a typed text.
std::vector<EventCell> nameEvent(const std::string& name) {
    std::vector<EventCell> cells(1);
    clearCell(&cells[0], kStatusText);
    setTime(&cells[0], kSongStart);
    setTextKind(&cells[0], kTextKindTyped);
    CellPayloadWriter payload(cells, 0);
    payload.putTextByte(0x03);
    payload.putText(name.data(), name.size());
    payload.endText();
    return cells;
}

// The events of one instant as the merge has written them: where each one's head stands in
// the new list and the source it came from; what the duplicate pass looks at as a whole.
struct MergeRun {
    struct Entry {
        EventCell* head;
        std::uint32_t source;
        std::uint8_t port;  // the port the event is on
    };
    std::vector<Entry> entries;  // per event
    std::vector<char> gone;      // per event: left out
    std::uint32_t time = 0;

    std::size_t size() const { return entries.size(); }
    EventCell* head(std::size_t i) const { return entries[i].head; }
    std::uint32_t source(std::size_t i) const { return entries[i].source; }
    std::uint8_t port(std::size_t i) const { return entries[i].port; }
    void clear() {
        entries.clear();
        gone.clear();
    }
};

inline void MergeSource::copyNext(ListWriter& out) {
    if (m_inPrefix) {
        out.putCells(m_prefix.data(), m_prefix.data() + m_prefix.size());
        m_inPrefix = false;
        return;
    }
    // The head and, for system exclusive and text, the payload cells behind it.
    out.putCell(*m_cell);
    step();
    while (m_cell && isContinuation(m_cell)) {
        out.putCell(*m_cell);
        step();
    }
}

// Messages of different tracks that meet at one instant, channel and first data byte are the
// duplicates that reading the result would remove: the earlier goes now, the later stays, as
// the repair of one track has it. Notes are left to the repair of the merged track, which ends
// a doubled note at the first release of its key, as a synthesiser does.
class MergedDuplicates {
public:
    explicit MergedDuplicates(ConversionReport& report) : m_report(report) {}
    // Marks what goes of one instant's events, in the run's order; true when something goes.
    bool mark(MergeRun& run) {
        run.gone.assign(run.size(), 0);
        // An event alone at its instant has no duplicate.
        if (run.size() < 2) return false;
        const std::uint32_t stamp = nextStamp();
        bool anyGone = false;
        for (std::size_t k = run.size(); k-- > 0;) {
            const EventCell* c = run.head(k);
            const std::uint8_t st = status(c);
            if (st == kStatusSysEx || st == kStatusText || st < 0xA0 || (st >= 0xB0 && st <= 0xBF)) continue;
            // Channel messages only, told apart by port and channel.
            const std::size_t kind = portIndex(run.port(k)) * 128 * 128 + std::size_t(st & 0x7F) * 128 + data1(c);
            // A pitch bend is a duplicate only of one with the same 14-bit value.
            const bool bend = (st & 0xF0) == 0xE0;
            const bool duplicate = m_seenStamp[kind] == stamp && (!bend || m_seenData2[kind] == data2(c));
            m_seenStamp[kind] = stamp;
            if (bend) m_seenData2[kind] = data2(c);
            if (!duplicate) continue;
            run.gone[k] = 1;
            anyGone = true;
            ++m_report.duplicatesRemoved;
        }
        return anyGone;
    }

private:
    std::uint32_t nextStamp() {
        if (++m_stamp == 0) {  // after 2^32 instants the old stamps could come back
            std::fill(m_seenStamp.begin(), m_seenStamp.end(), 0);
            m_stamp = 1;
        }
        return m_stamp;
    }
    // Each port met gets kinds of its own, in the order the ports come.
    std::size_t portIndex(std::uint8_t port) {
        if (m_portIndex[port] == 0) {
            m_portIndex[port] = std::uint16_t(m_seenStamp.size() / (128 * 128) + 1);
            m_seenStamp.resize(m_seenStamp.size() + 128 * 128, 0);
            m_seenData2.resize(m_seenStamp.size(), 0);
        }
        return std::size_t(m_portIndex[port] - 1);
    }
    std::uint16_t m_portIndex[kPortCount] = {1};  // index + 1; port 0 has the first kinds
    std::vector<std::uint32_t> m_seenStamp = std::vector<std::uint32_t>(128 * 128, 0);
    std::vector<std::uint8_t> m_seenData2 = std::vector<std::uint8_t>(128 * 128, 0);  // pitch bends
    std::uint32_t m_stamp = 0;
    ConversionReport& m_report;  // counts what goes
};

// Keeps every event of a merge on its own port: each source is on the port its last port event
// named (0 before any), and a message (a channel message or system exclusive) whose source is
// on another port than the merged track at that point gets a port event in front of it. A
// source's own port events are copied as they are and move the merged track's port too.
class MergedPorts {
public:
    explicit MergedPorts(std::size_t sources) : m_port(sources, 0) {}
    // Before source i's next event is copied; true when a port event was written for it.
    bool before(const MergeSource& s, std::size_t i, ListWriter& out) {
        const EventCell* h = s.nextHead();
        const std::uint8_t st = status(h);
        if (st == kStatusText) {
            std::uint8_t port = 0;
            if (portEventValue(h, port)) m_port[i] = m_written = port;
            return false;
        }
        if (st < 0x80 || st > kStatusSysEx || m_port[i] == m_written) return false;
        m_written = m_port[i];
        const std::vector<EventCell> cells = portEvent(m_written, s.time());
        out.putCells(cells.data(), cells.data() + cells.size());
        return true;
    }
    // The port source i is on.
    std::uint8_t portOf(std::size_t i) const { return m_port[i]; }

private:
    std::vector<std::uint8_t> m_port;  // per source
    std::uint8_t m_written = 0;        // the merged track's port so far
};

// The channels whose messages the list from `first` on holds, one bit each.
std::uint16_t channelsUsed(const EventCell* first) {
    std::uint16_t used = 0;
    for (auto* e = const_cast<EventCell*>(first); e && !atEnd(e); e = nextEvent(e))
        if (status(e) >= 0x80 && status(e) <= 0xEF) used = std::uint16_t(used | (1u << (status(e) & 0x0F)));
    return used;
}

// True when two of the sources hold messages of one channel: only then can an instant hold
// events that the duplicate pass takes for one another.
bool shareAChannel(const std::vector<MergeSource>& sources) {
    std::uint16_t seen = 0;
    for (const MergeSource& s : sources) {
        const std::uint16_t used = channelsUsed(s.listCell());
        if (used & seen) return true;
        seen = std::uint16_t(seen | used);
    }
    return false;
}

// Merges the sources by time in one pass (at equal times the earlier source first, and each
// source in its own order) straight into a new list, one instant at a time; with `several`
// tracks the duplicates of an instant go and the note-off-first pass runs on the way. Every
// source's blocks are back in the pool afterwards, also when memory gives out on the way: they
// go back as they are read, so the new list takes their place.
// `duplicatesPossible`: two of the sources share a channel (shareAChannel).
EventCell* mergeSources(Song& song, std::vector<MergeSource>& sources, bool several, bool duplicatesPossible) {
    try {
        ListWriter out(song.pool);
        MergeRun run;
        MergedDuplicates duplicates(song.report);
        MergedPorts ports(sources.size());
        NoteOffFirstPass firstPass;
        // The instant is complete: what goes of it goes (the kept events move up in the new
        // list), and the note-off-first pass runs over the rest in place.
        const auto flush = [&]() {
            if (run.size() == 0) return;
            if (run.size() > 1) {
                if (duplicates.mark(run)) {
                    EventCell* end = out.position();
                    out.rewind(run.head(0));
                    for (std::size_t k = 0; k < run.size(); ++k) {
                        EventCell* const stop = k + 1 < run.size() ? run.head(k + 1) : end;
                        if (run.gone[k]) continue;
                        EventCell* const at = out.position();
                        for (EventCell* c = run.head(k); c != stop; c = nextCell(c)) out.putCell(*c);
                        run.entries[k].head = at;
                    }
                }
                for (std::size_t i = 0; i < run.size(); ++i)
                    if (!run.gone[i]) firstPass.feed(run.head(i));
            } else {
                firstPass.feed(run.head(0));
            }
            firstPass.settle();
            run.clear();
        };
        // A min-heap of (time, source) keys: at equal times the earlier source first. The
        // source whose event was taken gets its next key at the top and sinks to its place; a
        // source at its end gets a key above every other. The entries past the heap's end are
        // such keys too, so that a node's second child can always be read.
        constexpr std::uint64_t kDone = UINT64_MAX;
        // Within one engine tick the source times' order, then the earlier source.
        const auto key = [&sources](std::size_t i) {
            return (std::uint64_t(sources[i].time()) << 36) | (std::uint64_t(sources[i].subTick()) << 32) | i;
        };
        std::vector<std::uint64_t> heap;
        heap.reserve(2 * sources.size() + 2);
        for (std::size_t i = 0; i < sources.size(); ++i)
            if (!sources[i].atEnd()) heap.push_back(key(i));
        std::make_heap(heap.begin(), heap.end(), std::greater<>());
        const std::size_t n = heap.size();
        heap.resize(2 * n + 2, kDone);
        // The times of different tracks interleave: the way down is taken level by level
        // without a branch on the keys, over every level of the heap.
        const int levels = int(std::bit_width(n)) - 1;  // the depth of the last node
        const auto sink = [&heap, levels](std::uint64_t top) {
            std::size_t i = 0;
            for (int level = 0; level < levels; ++level) {
                const std::size_t left = 2 * i + 1;
                const std::uint64_t a = heap[left], b = heap[left + 1];
                const bool right = b < a;
                const std::uint64_t child = right ? b : a;
                const bool down = child < top;
                heap[i] = down ? child : top;
                i = down ? left + std::size_t(right) : i;
            }
            heap[i] = top;
        };
        if (!duplicatesPossible) {
            // Nothing of an instant can go: each event meets the note-off-first pass as it
            // is written.
            std::uint32_t instant = 0;
            while (n > 0 && heap[0] != kDone) {
                const auto i = std::uint32_t(heap[0]);
                const auto time = std::uint32_t(heap[0] >> 36);
                if (time != instant) {
                    firstPass.settle();
                    instant = time;
                }
                MergeSource& s = sources[i];
                EventCell* head = out.position();
                if (ports.before(s, i, out)) {
                    if (several) firstPass.feed(head);
                    head = out.position();
                }
                s.copyNext(out);
                if (several) firstPass.feed(head);
                sink(s.atEnd() ? kDone : key(i));
            }
            firstPass.settle();
        } else {
            while (n > 0 && heap[0] != kDone) {
                const auto i = std::uint32_t(heap[0]);
                const auto time = std::uint32_t(heap[0] >> 36);
                if (time != run.time) {
                    flush();
                    run.time = time;
                }
                MergeSource& s = sources[i];
                EventCell* head = out.position();
                if (ports.before(s, i, out)) {
                    run.entries.push_back({head, i, ports.portOf(i)});
                    head = out.position();
                }
                s.copyNext(out);
                // A port event's own entry carries the port it sets.
                run.entries.push_back({head, i, ports.portOf(i)});
                sink(s.atEnd() ? kDone : key(i));
            }
            flush();
        }
        for (MergeSource& s : sources) s.releaseRest();
        return out.commit();
    } catch (...) {
        for (MergeSource& s : sources) s.releaseRest();
        throw;
    }
}

// The events of a track by channel, in the order their tracks hold them: a note-on with the
// note-off that closes it right behind it (nested per channel and key, so that the n-th open
// note-on of a key closes with the note-off that brings its count back to zero), every other
// channel message alone, then each channel stably sorted by time. A note-off that closes
// nothing is left out; system exclusive and meta events are the rest, in their order.
struct ChannelSplit {
    // Per part: a (port, channel) pair, 16 parts per port in ascending port order.
    std::vector<std::vector<std::uint32_t>> channels;
    std::vector<std::uint8_t> ports;  // the ports of the parts, ascending
    bool hadPortEvents = false;       // the track held a port event
    std::vector<std::uint32_t> rest;
    std::vector<std::uint32_t> conductor;  // SMPTE offsets: they belong to the conductor track
};

// A meta event kept in a track is a text head; all but texts and lyrics begin with their type.
bool isMetaOfType(const EventCell* head, std::uint8_t type) {
    if (status(head) != kStatusText || textKind(head) != kTextKindTyped) return false;
    TextPayloadDecoder text(const_cast<EventCell*>(head));
    std::uint8_t t = 0;
    return text.next(t) && t == type;
}

// The part (port and channel) a kept channel prefix names, when that part has a track of its
// own in the split (the part's track then starts with a prefix of its own, which stands for
// it); -1 for every other event.
int prefixPartIn(const EventCell* head, std::uint16_t portBase, const std::vector<bool>& hasMessages) {
    // The track is flat: the payload's cell follows its head in the array.
    std::uint8_t channel = 0;
    if (status(head) != kStatusText || !oneByteMetaValue(head, head + 1, 0x20, channel) || channel > 15) return -1;
    const std::size_t part = std::size_t(portBase) + channel;
    return part < hasMessages.size() && hasMessages[part] ? int(part) : -1;
}

// The split names the channel tracks itself: the source's name goes to the song, unless the
// song has a name of its own. The file's account says which.
void moveSplitTrackName(Song& into, int seq, const TrackSlot& named) {
    if (!named.nameFromSource) return;
    std::string& song = sequenceAt(into, seq).name;
    if (song == kDefaultSequenceName) song = named.name;
    ConversionReport& report = into.report;
    report.splitTrackName = named.name;
    report.splitTrackNameOnSong = song == named.name;
}

ChannelSplit splitByChannel(const FlatTrack& t) {
    const std::size_t n = t.size();
    ChannelSplit split;
    // Each event's part: its port (from the port events before it) and channel.
    std::vector<std::uint16_t> partOf(n, 0);
    std::vector<std::uint16_t> portBase(n, 0);  // the first part of each event's port
    {
        std::vector<std::uint8_t> portOf(n, 0);
        bool present[kPortCount] = {};
        PortTracker tracker(true);
        for (std::size_t i = 0; i < n; ++i) {
            std::uint8_t port = 0;
            if (portEventValueInArray(&t.head(i), port)) split.hadPortEvents = true;
            portOf[i] = tracker.feed(&t.head(i));
            const std::uint8_t st = status(&t.head(i));
            if (st >= 0x80 && st <= 0xEF) present[portOf[i]] = true;
        }
        std::uint16_t index[kPortCount] = {};
        for (std::size_t p = 0; p < kPortCount; ++p) {
            if (!present[p]) continue;
            index[p] = std::uint16_t(split.ports.size());
            split.ports.push_back(std::uint8_t(p));
        }
        for (std::size_t i = 0; i < n; ++i) {
            portBase[i] = std::uint16_t(index[portOf[i]] * 16);
            partOf[i] = std::uint16_t(portBase[i] + (status(&t.head(i)) & 0x0F));
        }
    }
    const std::size_t parts = std::max<std::size_t>(1, split.ports.size()) * 16;
    split.channels.resize(parts);
    // The parts that hold messages: a channel prefix naming one of them goes with it.
    std::vector<bool> hasMessages(parts, false);
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint8_t s = status(&t.head(i));
        if (s >= 0x80 && s <= 0xEF) hasMessages[partOf[i]] = true;
    }
    // The note-off of each note-on, found with one stack per part and key.
    constexpr std::int32_t kNone = -1;
    std::vector<std::int32_t> partner(n, kNone);
    std::vector<std::int32_t> open(parts * 128, kNone);
    for (std::size_t i = 0; i < n; ++i) {
        const EventCell* c = &t.head(i);
        if (!isNoteOn(c) && !isNoteOff(c)) continue;
        std::int32_t& top = open[std::size_t(partOf[i]) * 128 + data1(c)];
        if (isNoteOn(c)) {
            partner[i] = top;  // the stack's link until a note-off closes it
            top = std::int32_t(i);
        } else if (top != kNone) {
            const std::int32_t on = top;
            top = partner[std::size_t(on)];
            partner[std::size_t(on)] = std::int32_t(i);
        }
    }
    for (std::int32_t top : open) {
        while (top != kNone) {
            const std::int32_t below = partner[std::size_t(top)];
            partner[std::size_t(top)] = kNone;
            top = below;
        }
    }

    bool inOrder = true;
    for (std::size_t i = 1; i < n && inOrder; ++i) inOrder = t.time(i - 1) <= t.time(i);
    if (!inOrder) {
        for (std::size_t i = 0; i < n; ++i) {
            const EventCell* c = &t.head(i);
            const std::uint8_t s = status(c);
            if (const int prefix = isMultiCell(s) ? prefixPartIn(c, portBase[i], hasMessages) : -1; prefix >= 0) {
                split.channels[prefix].push_back(std::uint32_t(i));
            } else if (isMultiCell(s)) {
                (isMetaOfType(c, 0x54) ? split.conductor : split.rest).push_back(std::uint32_t(i));
            } else if (isNoteOn(c)) {
                std::vector<std::uint32_t>& list = split.channels[partOf[i]];
                list.push_back(std::uint32_t(i));
                if (partner[i] != kNone) list.push_back(std::uint32_t(partner[i]));
            } else if (s >= 0xA0 && s <= 0xEF) {
                split.channels[partOf[i]].push_back(std::uint32_t(i));
            }
        }
        for (std::vector<std::uint32_t>& list : split.channels)
            std::stable_sort(list.begin(), list.end(),
                             [&t](std::uint32_t a, std::uint32_t b) { return t.time(a) < t.time(b); });
        return split;
    }

    // A track in time order (every track read is): the order above without a sort. Each
    // channel's list is the merge of its note-ons and other messages, as they come, with the
    // note-offs, each standing right behind its note-on until time moves it. Keys of that
    // order: an event's time and position 2i; a note-off's time and 2 (its note-on) + 1. The
    // note-offs come in time order already; only those of one instant need their note-ons' order.
    // A closing note-off's own entry names its note-on: kOpenedBy - on.
    constexpr std::int32_t kOpenedBy = -2;
    for (std::size_t i = 0; i < n; ++i)
        if (isNoteOn(&t.head(i)) && partner[i] != kNone) partner[std::size_t(partner[i])] = kOpenedBy - std::int32_t(i);
    struct Off {
        std::uint32_t on;
        std::uint32_t off;
    };
    std::vector<std::vector<std::uint32_t>> primary(parts);
    std::vector<std::vector<Off>> offs(parts);
    {
        // Room for each list at once: the lists are as long as the track.
        std::vector<std::size_t> primaries(parts, 0), closing(parts, 0);
        for (std::size_t i = 0; i < n; ++i) {
            const std::uint8_t s = status(&t.head(i));
            if (s < 0x80 || s > 0xEF) continue;
            ++(partner[i] <= kOpenedBy ? closing : primaries)[partOf[i]];
        }
        for (std::size_t ch = 0; ch < parts; ++ch) {
            primary[ch].reserve(primaries[ch]);
            offs[ch].reserve(closing[ch]);
        }
    }
    for (std::size_t i = 0; i < n; ++i) {
        const EventCell* c = &t.head(i);
        const std::uint8_t s = status(c);
        if (const int prefix = isMultiCell(s) ? prefixPartIn(c, portBase[i], hasMessages) : -1; prefix >= 0) {
            primary[prefix].push_back(std::uint32_t(i));
        } else if (isMultiCell(s)) {
            (isMetaOfType(c, 0x54) ? split.conductor : split.rest).push_back(std::uint32_t(i));
        } else if (partner[i] <= kOpenedBy) {
            offs[partOf[i]].push_back({std::uint32_t(kOpenedBy - partner[i]), std::uint32_t(i)});
        } else if (isNoteOn(c) || (s >= 0xA0 && s <= 0xEF)) {
            primary[partOf[i]].push_back(std::uint32_t(i));
        }
    }
    for (std::size_t ch = 0; ch < parts; ++ch) {
        std::vector<Off>& b = offs[ch];
        for (std::size_t run = 0; run < b.size();) {
            std::size_t end = run + 1;
            while (end < b.size() && t.time(b[end].off) == t.time(b[run].off)) ++end;
            if (end - run > 1)
                std::sort(b.begin() + std::ptrdiff_t(run), b.begin() + std::ptrdiff_t(end),
                          [](const Off& x, const Off& y) { return x.on < y.on; });
            run = end;
        }
        const std::vector<std::uint32_t>& a = primary[ch];
        std::vector<std::uint32_t>& list = split.channels[ch];
        list.reserve(a.size() + b.size());
        // Each event's time is looked up once, when it comes to the front.
        constexpr std::uint32_t kNoMore = UINT32_MAX;
        std::size_t i = 0, j = 0;
        std::uint32_t timeA = a.empty() ? kNoMore : t.time(a[0]);
        std::uint32_t timeB = b.empty() ? kNoMore : t.time(b[0].off);
        while (i < a.size() || j < b.size()) {
            const bool takeOff = j < b.size() && (i == a.size() || timeB < timeA || (timeB == timeA && b[j].on < a[i]));
            if (takeOff) {
                list.push_back(b[j++].off);
                timeB = j < b.size() ? t.time(b[j].off) : kNoMore;
            } else {
                list.push_back(a[i++]);
                timeA = i < a.size() ? t.time(a[i]) : kNoMore;
            }
        }
    }
    return split;
}

}  // namespace

bool splitKeepsWhole(const TrackSlot& track) {
    EventCell* head = usedHead(track);
    if (!head || atEnd(head)) return true;
    const ChannelSplit split = splitByChannel(flattenList(head));
    const auto parts = std::count_if(split.channels.begin(), split.channels.end(),
                                     [](const std::vector<std::uint32_t>& part) { return !part.empty(); });
    return parts == 0 || (parts == 1 && split.rest.empty() && split.conductor.empty());
}

namespace {

// Puts events of a flat track into the conductor's own list, by time (at one time after what
// the list holds already).
void addToConductor(Song& song, int seq, const FlatTrack& t, const std::vector<std::uint32_t>& events) {
    TrackSlot& list = conductorSet(song, seq).events;
    EventCell* old = list.used ? list.head() : nullptr;
    const FlatTrack held = flattenList(old);
    ListWriter out(song.pool);
    std::size_t i = 0;
    for (const std::uint32_t e : events) {
        for (; i < held.size() && held.time(i) <= t.time(e); ++i) out.putCells(held.begin(i), held.end(i));
        out.putCells(t.begin(e), t.end(e));
    }
    for (; i < held.size(); ++i) out.putCells(held.begin(i), held.end(i));
    EventCell* first = out.commit();
    releaseList(old);
    list.setHead(first);
    list.used = 1;
    list.channel = kSeveralChannels;
}

// A format 1 file holds its SMPTE offsets in the conductor track, where reading one puts
// them: those that tracks keep (a format 0 file of several chunks) go there, in time order,
// each after the conductor's own events of its instant.
void moveOffsetsToConductor(Song& song, int seq) {
    for (int k = 0; k < trackCount(song, seq); ++k) {
        TrackSlot& track = trackSlot(song, seq, k);
        if (!hasEvents(track)) continue;
        bool any = false;
        for (EventCell* e = track.head(); !atEnd(e) && !any; e = nextEvent(e)) any = isMetaOfType(e, 0x54);
        if (!any) continue;
        const FlatTrack t = flattenList(track.head());
        releaseList(track.head());
        track.setHead(nullptr);
        std::vector<std::uint32_t> offsets;
        ListWriter out(song.pool);
        for (std::size_t i = 0; i < t.size(); ++i) {
            if (isMetaOfType(&t.head(i), 0x54))
                offsets.push_back(std::uint32_t(i));
            else
                out.putCells(t.begin(i), t.end(i));
        }
        track.setHead(out.commit());
        addToConductor(song, seq, t, offsets);
    }
}

void nameChannelTrack(Song& song, int seq, int slot, int ch) {
    for (EventCell* e = trackSlot(song, seq, slot).head(); !atEnd(e); e = nextEvent(e)) {
        if ((status(e) & 0xF0) == 0xC0) {
            setTrackName(song, seq, slot, instrumentName(data1(e)));
            return;
        }
    }
    if (ch == 9) {
        setTrackName(song, seq, slot, "Drums");
        return;
    }
    // "Channel  1" ... "Channel 16": the number in two places.
    const int number = ch + 1;
    const char name[] = {'C', 'h', 'a', 'n', 'n', 'e', 'l', ' ', char(number >= 10 ? '0' + number / 10 : ' '),
                         char('0' + number % 10), 0};
    setTrackName(song, seq, slot, name);
}

}  // namespace

void setTrackName(Song& song, int seq, int slot, const char* text) {
    if (!validSlot(song, seq, slot)) return;
    TrackSlot& t = trackSlot(song, seq, slot);
    setEngineName(t.name, text);
    t.nameFromSource = false;
}

void mergeTracks(Song& song, int seq) {
    if (!validSlot(song, seq, 0)) return;
    std::vector<int> parts;
    for (int k = 0; k < trackCount(song, seq); ++k) {
        const TrackSlot& t = trackSlot(song, seq, k);
        if (t.used && (hasEvents(t) || t.nameFromSource)) parts.push_back(k);
    }
    TrackSlot& conductor = conductorSet(song, seq).events;
    const bool withConductor = hasEvents(conductor);
    // A track named by the source under another name than the song's: in one chunk, which
    // carries the song's name, its own comes along as a name event.
    const auto nameBehindSong = [&song, seq](const TrackSlot& t) {
        return t.nameFromSource && t.name != sequenceAt(song, seq).name;
    };
    if (parts.empty()) return;
    if (parts.size() == 1 && !withConductor && !nameBehindSong(trackSlot(song, seq, parts[0]))) return;

    const bool several = parts.size() > 1;
    std::vector<MergeSource> sources;
    sources.reserve(parts.size() + 1);
    if (withConductor) sources.emplace_back(conductor.head());
    std::int32_t end = std::int32_t(kEndOfTime);
    for (const int k : parts) {
        TrackSlot& t = trackSlot(song, seq, k);
        MergeSource& source = sources.emplace_back(usedHead(t));
        // A track's own name would be lost with its track (or behind the song's name, which a
        // format 0 file's track carries): it comes along as a name event.
        if (t.nameFromSource && (several || nameBehindSong(t))) source.setPrefix(nameEvent(t.name));
        if (t.endTime != std::int32_t(kEndOfTime))
            end = end == std::int32_t(kEndOfTime) ? t.endTime : std::max(end, t.endTime);
    }
    // The inputs' blocks go back to the pool as they are read; from here on the slots must not
    // be released again, whatever happens.
    const int last = parts.back();
    for (const int k : parts) {
        trackSlot(song, seq, k).setHead(nullptr);
        if (k != last) trackSlot(song, seq, k).used = 0;
    }
    conductor.setHead(nullptr);
    conductor.used = 0;
    // Notes of different tracks now share one track: what the reader of the result would
    // repair is repaired on the way, so that reading the result gives it back unchanged.
    const bool notesMeet = several && shareAChannel(sources);
    EventCell* first = mergeSources(song, sources, several, notesMeet);

    TrackSlot& t = trackSlot(song, seq, last);
    t.setHead(first);
    t.used = 1;
    t.endTime = end;
    if (several) {
        t.channel = kSeveralChannels;
        setTrackName(song, seq, last, "Format 0");
    } else if (nameBehindSong(t)) {
        t.nameFromSource = false;  // the name event carries it now
    }
    // A key of one channel in two tracks: a note-on of one ends the other's sounding note,
    // and of two at one instant the first release ends the sound.
    if (notesMeet) repairTrack(song, seq, last);
}

void splitTrackByChannel(Song& song, int seq, int src) {
    if (!validSlot(song, seq, src)) return;
    // Several tracks stay as they are, their SMPTE offsets gone to the conductor track first:
    // a track that held nothing else is gone too, and what is left may be one track to split.
    int tracks = 0;
    for (int k = 0; k < trackCount(song, seq) && tracks < 2; ++k) tracks += hasEvents(trackSlot(song, seq, k)) ? 1 : 0;
    if (tracks > 1) moveOffsetsToConductor(song, seq);

    int withEvents = 0;
    int only = -1;
    std::vector<bool> occupied(std::size_t(trackCount(song, seq)), false);
    for (int k = 0; k < trackCount(song, seq); ++k) {
        const TrackSlot& t = trackSlot(song, seq, k);
        if (hasEvents(t)) {
            ++withEvents;
            only = k;
        }
        occupied[std::size_t(k)] = t.used != 0;
    }
    // Only a song of one track with events is split; tracks that hold only a name stay.
    if (withEvents != 1) return;
    src = only;
    // A format 1 source's one track of one channel that the source named stays as it is,
    // under its name.
    const TrackSlot& named = trackSlot(song, seq, src);
    if (song.sourceFormat == 1 && named.nameFromSource && std::popcount(channelsUsed(named.head())) <= 1)
        return;
    moveSplitTrackName(song, seq, named);

    // One pass over the source: the track is copied out (its blocks go back to the pool at
    // once) and every event goes to the list of its channel, or stays in the source.
    TrackSlot& source = trackSlot(song, seq, src);
    EventCell* head = source.head();
    FlatTrack t = flattenList(head);
    releaseList(head);
    source.setHead(nullptr);
    source.used = 0;
    const ChannelSplit split = splitByChannel(t);

    int slot = 0;
    for (std::size_t part = 0; part < split.channels.size(); ++part) {
        const std::vector<std::uint32_t>& events = split.channels[part];
        if (events.empty()) continue;
        const int ch = int(part % 16);
        const std::uint8_t port = split.ports[part / 16];
        while (std::size_t(slot) < occupied.size() && occupied[std::size_t(slot)]) ++slot;
        // A note-off now right behind its note-on of the same instant is put in front of it
        // where an earlier note of its key still sounds, as the reader does.
        std::size_t at = 0;
        noteOffFirstPassOver([&]() -> EventCell* {
            return at < events.size() ? &t.cells[t.starts[events[at++]]] : nullptr;
        }, true);
        ListWriter out(song.pool);
        // A part of a port other than 0, or of a source that named its ports, starts on its port.
        if (port != 0 || split.hadPortEvents) {
            const std::vector<EventCell> cells = portEvent(port, kSongStart);
            out.putCells(cells.data(), cells.data() + cells.size());
        }
        for (const std::uint32_t i : events) out.putCells(t.begin(i), t.end(i));
        EventCell* first = out.commit();
        TrackSlot& track = trackSlot(song, seq, slot);
        track.setHead(first);
        track.used = 1;
        track.channel = std::uint8_t(ch);
        track.endTime = source.endTime;
        nameChannelTrack(song, seq, slot, ch);
        ++slot;
    }

    // A track without a channel message holds nothing but the song's own events: they all go
    // to the conductor, in their order, as a file of them alone holds them in one chunk (and so
    // reads them back).
    const bool anyPart = std::any_of(split.channels.begin(), split.channels.end(),
                                     [](const std::vector<std::uint32_t>& part) { return !part.empty(); });
    if (!anyPart && !split.rest.empty()) {
        std::vector<std::uint32_t> all = split.conductor;
        all.insert(all.end(), split.rest.begin(), split.rest.end());
        std::sort(all.begin(), all.end());
        addToConductor(song, seq, t, all);
        freeTrack(song, seq, src);
        return;
    }
    if (!split.conductor.empty()) addToConductor(song, seq, t, split.conductor);

    // What is left (system exclusive and meta events) stays in the source as "Special".
    if (split.rest.empty()) {
        freeTrack(song, seq, src);
    } else {
        ListWriter out(song.pool);
        for (const std::uint32_t i : split.rest) out.putCells(t.begin(i), t.end(i));
        source.setHead(out.commit());
        source.used = 1;
        setTrackName(song, seq, src, "Special");
    }
}

}  // namespace kv
