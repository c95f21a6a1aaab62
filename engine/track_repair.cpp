#include "engine/track_repair.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "engine/engine_errors.h"
#include "engine/event_pool.h"
#include "engine/flat_track.h"
#include "engine/midi_port.h"
#include "engine/sequence.h"

namespace kv {

namespace {

constexpr int kNoteKeys = 16 * 128;

int noteKey(const EventCell* c) { return (status(c) & 0x0F) * 128 + data1(c); }

// The ports of a track's events, from its port events: per event the index of its port among
// those the track uses (port 0 first, the others as they come), and the ports themselves.
// Both empty for a track without another port than 0.
struct TrackPorts {
    std::vector<std::uint8_t> index;  // per event
    std::vector<std::uint8_t> values = {0};

    explicit TrackPorts(const FlatTrack& t) {
        // Most tracks name no port: one look along the cells tells them apart before the walk
        // over the events (a payload cell that looks like a port event only costs the walk).
        const bool anyPortEvent = std::any_of(t.cells.begin(), t.cells.end(), [](const EventCell& c) {
            return status(&c) == kStatusText && c.bytes[0] == kMetaPort && textKind(&c) == kTextKindTyped;
        });
        if (!anyPortEvent) return;
        std::uint8_t indexOf[kPortCount] = {};  // index; 0 also for a port not met yet
        PortTracker tracker(true);
        for (std::size_t i = 0; i < t.size(); ++i) {
            const std::uint8_t port = tracker.feed(&t.head(i));
            if (port != 0 && indexOf[port] == 0) {
                if (index.empty()) index.assign(t.size(), 0);
                indexOf[port] = std::uint8_t(values.size());
                values.push_back(port);
            }
            if (!index.empty()) index[i] = indexOf[port];
        }
    }
};

std::uint32_t barAt(const TrackSlot* meters, std::uint32_t time) {
    EventCell* first = meters ? meters->head() : nullptr;
    if (!first) return barLength(4, 4);
    const EventCell* m = entryAtOrBefore(first, time);
    return barLength(data1(m), data2(m));
}

// A note-off added a bar after a note near the song's end stops at the last time a file keeps.
constexpr std::uint32_t kLastNoteOffTime = kSongStart + kEndOfTime - 1;

// What a note-on's partner entry says besides the index of its note-off.
constexpr std::int32_t kNoPartner = -1;   // a note-on that nothing closes (before pass 2)
constexpr std::int32_t kOrphan = -2;      // a note-off that closes nothing
constexpr std::int32_t kAddedBase = -3;   // kAddedBase - k: closed by the k-th added note-off

// A note-off the repair adds for a note-on that nothing closes.
struct AddedOff {
    enum class Why : std::uint8_t { Hanging, Restruck };
    std::uint32_t on;    // the note-on's event index
    std::uint32_t time;
    Why why = Why::Hanging;
    bool gone = false;
};

}  // namespace

// Tables the passes share from track to track, so that a song of many small tracks costs what
// its events cost: the open note-ons per channel and key (back to empty after each track) and
// the stamps of the kinds seen at one instant (a new stamp for every instant). Each song keeps
// its own (Song::repairTables), made by its first repair.
struct RepairTables {
    std::vector<std::int32_t> open = std::vector<std::int32_t>(kNoteKeys, -1);
    // Per channel and key: the instant of its last note event, and whether a note sounded
    // before that instant (what is left here after a track is never read for the next: each
    // track starts its instants anew).
    // An instant is the track's number (above bit 32) and its time.
    std::vector<std::uint64_t> instant = std::vector<std::uint64_t>(kNoteKeys, UINT64_MAX);
    std::vector<std::uint8_t> soundedBefore = std::vector<std::uint8_t>(kNoteKeys, 0);
    std::uint64_t track = 0;  // counts the tracks repaired, to tell their instants apart
    // The per-event tables of the track being repaired, kept for the next track.
    std::vector<std::int32_t> partner;
    std::vector<bool> gone;
    std::vector<std::uint32_t> seenStamp = std::vector<std::uint32_t>(256 * 128, 0);
    std::vector<std::uint8_t> seenData2 = std::vector<std::uint8_t>(256 * 128, 0);  // pitch bends: the high byte seen
    std::uint32_t stamp = 0;

    std::uint32_t nextStamp() {
        if (++stamp == 0) {  // after 2^32 instants the old stamps could come back
            std::fill(seenStamp.begin(), seenStamp.end(), 0);
            stamp = 1;
        }
        return stamp;
    }
};

namespace {

RepairTables& repairTables(Song& song) {
    if (!song.repairTables) song.repairTables = std::make_shared<RepairTables>();
    return *song.repairTables;
}

// The repair of one track, on its flat copy: 4 bytes and a bit per event, plus what is added.
class TrackRepair {
public:
    TrackRepair(Song& song, const FlatTrack& t, const std::vector<bool>* endedElsewhere = nullptr)
        : m_song(song), m_t(t), m_partner(repairTables(song).partner), m_gone(repairTables(song).gone), m_ports(t),
          m_endedElsewhere(endedElsewhere && endedElsewhere->size() == t.size() ? endedElsewhere : nullptr) {
        m_partner.assign(t.size(), kNoPartner);
        m_gone.assign(t.size(), false);
        m_portsSpanned = m_ports.values.size();
        RepairTables& tables = repairTables(m_song);
        if (tables.open.size() < m_portsSpanned * kNoteKeys) {
            tables.open.resize(m_portsSpanned * kNoteKeys, -1);
            tables.instant.resize(m_portsSpanned * kNoteKeys, UINT64_MAX);
            tables.soundedBefore.resize(m_portsSpanned * kNoteKeys, 0);
        }
        if (tables.seenStamp.size() < m_portsSpanned * 256 * 128) {
            tables.seenStamp.resize(m_portsSpanned * 256 * 128, 0);
            tables.seenData2.resize(m_portsSpanned * 256 * 128, 0);
        }
    }

    void run() {
        pairNotes();
        closeHangingNotes();
        dropDuplicates();
    }
    // The passes, unless a note is left hanging (closing it needs the song's meters) or, with
    // `acrossTracks`, a note-off ends no note. False then, and nothing is done beyond the
    // pairing.
    bool runUnlessHanging(bool acrossTracks) {
        pairNotes();
        if (m_hanging || (acrossTracks && m_anyOrphan)) return false;
        closeHangingNotes();
        dropDuplicates();
        return true;
    }
    // The repaired list, written in time order.
    EventCell* write() const;
    // The one channel the repaired track's channel messages use; kSeveralChannels when they
    // use more or none.
    std::uint8_t onlyChannel() const {
        int seen = -1;
        for (std::size_t i = 0; i < m_t.size(); ++i) {
            const std::uint8_t s = status(&m_t.head(i));
            if (m_gone[i] || s < 0x80 || s > 0xEF) continue;
            if (seen >= 0 && seen != (s & 0x0F)) return kSeveralChannels;
            seen = s & 0x0F;
        }
        return seen < 0 ? kSeveralChannels : std::uint8_t(seen);
    }
    // True when the repaired track would be the track as it is.
    bool changesNothing() const {
        // Only orphans and duplicates (with their note-offs) go.
        if (!m_added.empty() || m_orphans > 0 || m_duplicates > 0) return false;
        for (std::size_t i = 1; i < m_t.size(); ++i)
            if (m_t.time(i - 1) > m_t.time(i)) return false;
        return true;
    }
    // Adds what the passes changed to the report.
    void account(ConversionReport& report) const {
        report.orphanNoteOffsRemoved += m_orphans;
        report.duplicatesRemoved += m_duplicates - m_doubledNotes;
        report.doubledNotesMerged += m_doubledNotes;
        for (const AddedOff& a : m_added) {
            if (a.gone) continue;
            ++(a.why == AddedOff::Why::Restruck ? report.restruckNotesEnded : report.hangingNotesClosed);
        }
    }

private:
    bool isOn(std::size_t i) const { return isNoteOn(&m_t.head(i)); }
    bool isOff(std::size_t i) const { return isNoteOff(&m_t.head(i)); }
    // The index of the event's port among the track's (TrackPorts).
    std::size_t portOf(std::size_t i) const { return m_ports.index.empty() ? 0 : m_ports.index[i]; }
    // A note's key as a synthesiser tells keys apart: by port, channel and key.
    std::size_t keyOf(std::size_t i) const { return portOf(i) * kNoteKeys + std::size_t(noteKey(&m_t.head(i))); }
    void pairNotes();
    void closeHangingNotes();
    void dropDuplicates();

    Song& m_song;  // its pool takes the repaired list; its meters give bar lengths
    const FlatTrack& m_t;
    // Per event: a note-on's note-off (its index, or kAddedBase - k), or kOrphan for a note-off
    // that closes nothing. While pass 1 runs, an open note-on holds the note-on below it.
    std::vector<std::int32_t>& m_partner;
    std::vector<bool>& m_gone;
    TrackPorts m_ports;
    std::size_t m_portsSpanned = 1;  // the number of ports the track uses
    const std::vector<bool>* m_endedElsewhere;  // per event: another track's note event ends it
    bool m_hanging = false;  // some note-on has no note-off
    bool m_anyOrphan = false;  // some note-off closes nothing
    std::vector<AddedOff> m_added;
    std::size_t m_orphans = 0;
    std::size_t m_duplicates = 0;
    std::size_t m_doubledNotes = 0;  // of the duplicates: note-ons struck twice at one instant
};

// Pass 1. Pairs note-ons with note-offs per channel and key as a synthesiser sounds them: a key
// holds one note at a time, which its next note-off ends, or its next note-on (a re-strike: the
// earlier note gets a note-off at that instant, in front of the new note-on).
void TrackRepair::pairNotes() {
    RepairTables& tables = repairTables(m_song);
    std::vector<std::int32_t>& open = tables.open;
    const std::uint64_t track = ++tables.track << 32;
    std::size_t stillOpen = 0;
    for (std::size_t i = 0; i < m_t.size(); ++i) {
        const bool on = isOn(i);
        if (!on && !isOff(i)) continue;
        const std::size_t key = keyOf(i);
        std::int32_t& sounding = open[key];
        const std::uint64_t now = track | m_t.time(i);
        if (tables.instant[key] != now) {
            tables.instant[key] = now;
            tables.soundedBefore[key] = sounding != kNoPartner;
        }
        if (on) {
            if (sounding != kNoPartner) {
                m_partner[std::size_t(sounding)] = kAddedBase - std::int32_t(m_added.size());
                m_added.push_back({std::uint32_t(sounding), m_t.time(i), AddedOff::Why::Restruck});
                --stillOpen;
            }
            sounding = std::int32_t(i);
            ++stillOpen;
            continue;
        }
        // The order of one instant is not to be trusted: the note-offs of an instant at which
        // a note of their key sounded from before all belong to that note, which the first of
        // them or a strike of the instant ends; a strike of the instant sounds on.
        const bool forEarlier = sounding != kNoPartner && tables.soundedBefore[key] &&
                                m_t.time(std::size_t(sounding)) == m_t.time(i);
        if (sounding == kNoPartner || forEarlier) {
            m_partner[i] = kOrphan;
            m_anyOrphan = true;
            continue;
        }
        m_partner[std::size_t(sounding)] = std::int32_t(i);
        sounding = kNoPartner;
        --stillOpen;
    }
    // What is still open has no note-off; the table is left empty for the next track.
    for (std::size_t i = 0; stillOpen > 0 && i < m_t.size(); ++i) {
        if (!isOn(i)) continue;
        std::int32_t& sounding = open[keyOf(i)];
        if (sounding == std::int32_t(i)) {
            m_hanging = true;
            sounding = kNoPartner;
            --stillOpen;
        }
    }
}

// Pass 2. A note-on that nothing closes gets a note-off a bar later (the bar of the meter where
// it starts), or when the channel's next note starts if that comes first; a note-on of the
// same instant, as in a chord, ends nothing. Note-offs that close nothing go.
void TrackRepair::closeHangingNotes() {
    if (!m_hanging && !m_anyOrphan) return;  // every note is closed and every note-off closes one
    // Walking back, per channel: the time of the earliest note-on seen, and of the earliest
    // one of a later time than that.
    constexpr std::uint32_t kNever = UINT32_MAX;
    std::vector<std::uint32_t> next(16 * m_portsSpanned, kNever), nextLater(16 * m_portsSpanned, kNever);
    const auto elsewhere = [this](std::size_t i) { return m_endedElsewhere && (*m_endedElsewhere)[i]; };
    for (std::size_t i = m_t.size(); i-- > 0;) {
        if (m_partner[i] == kOrphan && !elsewhere(i)) {
            m_gone[i] = true;
            ++m_orphans;
        }
        if (!isOn(i)) continue;
        const std::size_t ch = portOf(i) * 16 + (status(&m_t.head(i)) & 0x0F);
        const std::uint32_t time = m_t.time(i);
        const bool sameTime = next[ch] != kNever && next[ch] <= time;
        const std::uint32_t ends = sameTime ? nextLater[ch] : next[ch];
        if (!sameTime) {
            nextLater[ch] = next[ch];
            next[ch] = time;
        }
        if (m_partner[i] != kNoPartner || elsewhere(i)) continue;
        std::uint32_t end = std::min(time + barAt(m_song.currentMeterList, time), kLastNoteOffTime);
        if (ends != kNever) end = std::min(end, ends);
        m_partner[i] = kAddedBase - std::int32_t(m_added.size());
        m_added.push_back({std::uint32_t(i), end, AddedOff::Why::Hanging});
    }
}

// Pass 3. Same-instant duplicates: within each run of equal times the last event of a kind
// survives; an earlier note-on goes together with its note-off. Control changes, system
// exclusive messages, meta events and note-offs are all kept: none of them sounds twice.
void TrackRepair::dropDuplicates() {
    RepairTables& tables = repairTables(m_song);
    std::vector<std::uint32_t>& seenStamp = tables.seenStamp;
    for (std::size_t end = m_t.size(); end > 0;) {
        std::size_t begin = end - 1;
        while (begin > 0 && m_t.time(begin - 1) == m_t.time(end - 1)) --begin;
        if (end - begin == 1) {  // an event alone at its instant has no duplicate
            end = begin;
            continue;
        }
        const std::uint32_t stamp = tables.nextStamp();
        for (std::size_t k = end; k-- > begin;) {
            if (m_gone[k]) continue;
            const EventCell* c = &m_t.head(k);
            const std::uint8_t st = status(c);
            if (st == kStatusSysEx || st == kStatusText || isNoteOff(c) || (st >= 0xB0 && st <= 0xBF)) continue;
            // By channel, whatever channel the track is said to have: a channel prefix may name
            // one that its messages do not use.
            const std::size_t kind = portOf(k) * 256 * 128 + std::size_t(st * 128 + data1(c));
            // A pitch bend is a duplicate only of one with the same 14-bit value.
            const bool bend = (st & 0xF0) == 0xE0;
            const bool duplicate =
                seenStamp[kind] == stamp && (!bend || tables.seenData2[kind] == data2(c));
            seenStamp[kind] = stamp;
            if (bend) tables.seenData2[kind] = data2(c);
            if (!duplicate) continue;
            m_gone[k] = true;
            ++m_duplicates;
            if (!isNoteOn(c)) continue;
            ++m_doubledNotes;
            const std::int32_t off = m_partner[k];
            if (off >= 0)
                m_gone[std::size_t(off)] = true;
            else if (off <= kAddedBase)
                m_added[std::size_t(kAddedBase - off)].gone = true;
        }
        end = begin;
    }
}

// Pass 4. Writes the surviving events stably sorted by time: an added note-off stands right
// behind its note-on until the sort moves it, so it comes after every event of an earlier
// time and in front of the events of its own time that follow its note-on.
EventCell* TrackRepair::write() const {
    // Keys of the stable order: an event's position 2i, an added note-off's 2 on + 1.
    struct Item {
        std::uint32_t time;
        std::uint64_t position;
        std::int64_t what;  // event index, or -1 - added index
    };
    std::vector<Item> added;
    for (std::size_t k = 0; k < m_added.size(); ++k)
        if (!m_added[k].gone) added.push_back({m_added[k].time, 2 * std::uint64_t(m_added[k].on) + 1, -1 - std::int64_t(k)});
    const auto before = [](const Item& a, const Item& b) {
        return a.time < b.time || (a.time == b.time && a.position < b.position);
    };
    std::sort(added.begin(), added.end(), before);
    bool inOrder = true;
    for (std::size_t i = 1; i < m_t.size() && inOrder; ++i) inOrder = m_t.time(i - 1) <= m_t.time(i);

    ListWriter out(m_song.pool);
    std::uint8_t port = 0;  // the port the list is on where the next event goes
    auto putPort = [&](std::uint8_t p, std::uint32_t time) {
        const std::vector<EventCell> cells = portEvent(p, time);
        out.putCells(cells.data(), cells.data() + cells.size());
    };
    auto put = [&](std::int64_t what) {
        if (what >= 0) {
            out.putCells(m_t.begin(std::size_t(what)), m_t.end(std::size_t(what)));
            port = m_ports.values[portOf(std::size_t(what))];
            return;
        }
        const AddedOff& a = m_added[std::size_t(-1 - what)];
        EventCell off = m_t.head(a.on);
        setStatus(&off, std::uint8_t(status(&off) - 0x10));
        setData2(&off, 64);
        setTime(&off, a.time);
        setSubTick(&off, 8);
        // Where the list is on another port than the note, the note-off goes there and back.
        const std::uint8_t own = m_ports.values[portOf(a.on)];
        if (own != port) putPort(own, a.time);
        out.putCell(off);
        if (own != port) putPort(port, a.time);
    };
    if (inOrder) {
        // The track is in time order (as every track read is): merge the added note-offs in.
        std::size_t next = 0;
        for (std::size_t i = 0; i < m_t.size(); ++i) {
            if (m_gone[i]) continue;
            const Item here{m_t.time(i), 2 * std::uint64_t(i), std::int64_t(i)};
            for (; next < added.size() && before(added[next], here); ++next) put(added[next].what);
            put(std::int64_t(i));
        }
        for (; next < added.size(); ++next) put(added[next].what);
    } else {
        std::vector<Item> all = std::move(added);
        for (std::size_t i = 0; i < m_t.size(); ++i)
            if (!m_gone[i]) all.push_back({m_t.time(i), 2 * std::uint64_t(i), std::int64_t(i)});
        std::sort(all.begin(), all.end(), before);
        for (const Item& it : all) put(it.what);
    }
    return out.commit();
}

// The track is copied out and its blocks go back to the pool before the repaired list is
// written, so that a track the pool holds can be repaired within it. When the pool gives out
// on the way, the track is put back as it was (it fits where it was) and the failure goes on.
void repairList(Song& song, int seq, int slotIndex, const std::vector<bool>* endedElsewhere) {
    TrackSlot& slot = trackSlot(song, seq, slotIndex);
    EventCell* first = slot.head();
    const FlatTrack t = flattenList(first);
    TrackRepair repair(song, t, endedElsewhere);
    repair.run();
    repair.account(song.report);
    // A track in order that needs no repair stays as it is.
    if (repair.changesNothing()) return;
    releaseList(first);
    slot.setHead(nullptr);
    try {
        slot.setHead(repair.write());
        // Note-offs added for hanging notes, and orphans and duplicates gone, change which
        // note-off and note-on of a key meet at an instant and how many notes sound there:
        // their order is settled again, as reading the result again would settle it.
        noteOffFirstPass(slot.head());
    } catch (const MyFatalErrorException&) {
        slot.setHead(writeList(song.pool, t.cells.data(), t.cells.size()));
        throw;
    }
    // A track of several channels whose repair left one (an orphan note-off of another channel
    // gone) is a track of that channel, as reading the repaired track again finds.
    if (slot.channel == kSeveralChannels) slot.channel = repair.onlyChannel();
}

}  // namespace

EventCell* writeRepairedIfComplete(Song& song, const FlatTrack& t, std::uint8_t& channel, bool acrossTracks) {
    try {
        TrackRepair repair(song, t);
        if (!repair.runUnlessHanging(acrossTracks)) return nullptr;
        repair.account(song.report);
        if (repair.changesNothing()) return writeList(song.pool, t.cells.data(), t.cells.size());
        EventCell* first = repair.write();
        noteOffFirstPass(first);  // as in repairList
        if (channel == kSeveralChannels) channel = repair.onlyChannel();
        return first;
    } catch (const std::bad_alloc&) {
        raiseFatalError();
    }
}

void noteOffFirstPass(EventCell* first) {
    EventCell* at = first;
    noteOffFirstPassOver([&at]() -> EventCell* {
        if (status(at) == kStatusEndMarker) return nullptr;
        EventCell* here = at;
        at = nextEvent(at);
        return here;
    }, false);
}

std::vector<std::vector<bool>> notesEndedAcrossTracks(Song& song, int seq) {
    struct Note {
        std::uint32_t time;
        std::uint32_t slot;
        std::uint32_t index;
        std::uint32_t key;  // port, channel and key
        bool on;
    };
    std::vector<Note> notes;
    std::size_t portsSpanned = 1;
    std::vector<std::vector<bool>> marks(std::size_t(trackCount(song, seq)));
    std::uint16_t channelsSeen = 0, channelsShared = 0;
    for (int k = 0; k < trackCount(song, seq); ++k) {
        const TrackSlot& slot = trackSlot(song, seq, k);
        if (!slot.used) continue;
        const FlatTrack t = flattenList(slot.head());
        marks[std::size_t(k)].assign(t.size(), false);
        std::uint16_t channels = 0;
        PortTracker ports(true);
        for (std::size_t i = 0; i < t.size(); ++i) {
            const EventCell* c = &t.head(i);
            const std::uint8_t port = ports.feed(c);
            const bool on = isNoteOn(c);
            if (!on && !isNoteOff(c)) continue;
            channels = std::uint16_t(channels | (1u << (status(c) & 0x0F)));
            notes.push_back({t.time(i), std::uint32_t(k), std::uint32_t(i),
                             std::uint32_t(port * kNoteKeys + noteKey(c)), on});
            portsSpanned = std::max(portsSpanned, std::size_t(port) + 1);
        }
        channelsShared = std::uint16_t(channelsShared | (channels & channelsSeen));
        channelsSeen = std::uint16_t(channelsSeen | channels);
    }
    if (channelsShared == 0) return {};
    // Every track at once, by time; at one time in track order, each track in its order.
    std::stable_sort(notes.begin(), notes.end(), [](const Note& a, const Note& b) { return a.time < b.time; });
    struct Key {
        const Note* sounding = nullptr;
        std::uint32_t instant = UINT32_MAX;
        bool soundedBefore = false;
    };
    std::vector<Key> keys(portsSpanned * kNoteKeys);
    for (const Note& n : notes) {
        Key& key = keys[n.key];
        if (key.instant != n.time) {
            key.instant = n.time;
            key.soundedBefore = key.sounding != nullptr;
        }
        const Note* s = key.sounding;
        if (n.on) {
            // A strike of another track ends the sounding note.
            if (s && s->slot != n.slot) marks[s->slot][s->index] = true;
            key.sounding = &n;
            continue;
        }
        // As one track's repair has it: the note-offs of an instant at which the key sounded
        // from before are for that note.
        if (!s || (key.soundedBefore && s->time == n.time)) continue;
        if (s->slot != n.slot) {
            marks[s->slot][s->index] = true;
            marks[n.slot][n.index] = true;
        }
        key.sounding = nullptr;
    }
    return marks;
}

void repairTrack(Song& song, int seq, int slot, const std::vector<bool>* endedElsewhere) {
    if (!trackSlot(song, seq, slot).used) return;
    try {
        repairList(song, seq, slot, endedElsewhere);
    } catch (const std::bad_alloc&) {
        raiseFatalError();
    }
}

void repairSong(Song& song) {
    for (int k = 0; k < trackCount(song, 0); ++k) repairTrack(song, 0, k);
}

}  // namespace kv
