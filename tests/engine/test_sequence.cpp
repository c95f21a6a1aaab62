// Song tables, list editing, sorting, note queries and list maintenance.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "engine/engine_errors.h"
#include "support/engine_fixture.h"
#include "engine/event_pool.h"
#include "engine/sequence.h"

#include "support/engine_cells.h"

using namespace kv;

namespace {

// Compares all six bytes of a cell, so a wrong time or a stray mark bit counts as a difference
// just as a wrong status does.
bool sameCell(const EventCell& a, const EventCell& b) { return std::memcmp(a.bytes, b.bytes, 6) == 0; }

// The cells of a list before its end marker.
std::vector<EventCell> cellsOf(EventCell* first) {
    // The walk ends at the end marker's status and nowhere else, so the list must be closed by
    // one. The cells are copied out, which lets a caller go on editing the list while it keeps the
    // snapshot.
    std::vector<EventCell> out;
    for (EventCell* p = first; status(p) != kStatusEndMarker; p = nextCell(p)) out.push_back(*p);
    return out;
}

// Checks contents and storage together. A block has room for 32 cells and the end marker takes one
// of them, hence size / 32 + 1: 31 events fit in one block, 32 events need two. The ASSERT lines
// leave this helper only; the calling test goes on after a mismatch.
void expectList(EventCell* first, const std::vector<EventCell>& expected) {
    const auto got = cellsOf(first);
    ASSERT_EQ(got.size(), expected.size());
    for (std::size_t i = 0; i < got.size(); ++i) ASSERT_TRUE(sameCell(got[i], expected[i])) << "cell " << i;
    EXPECT_EQ(listBlockCount(first), expected.size() / 32 + 1);
}

// Steps without looking for the end marker, so n must not exceed the number of cells in the list;
// n equal to that number gives the end marker itself.
EventCell* nthCell(EventCell* first, std::size_t n) {
    EventCell* p = first;
    while (n--) p = nextCell(p);
    return p;
}

// Distinct single events: data bytes carry the index so that any reordering shows.
std::vector<EventCell> numbered(std::size_t n, std::uint32_t time = 0) {
    std::vector<EventCell> v;
    // The index is split into two 7-bit values: i = 130 gives data bytes 2 and 1. The cells stay
    // distinct up to 128 * 128 of them.
    for (std::size_t i = 0; i < n; ++i) v.push_back(cell(0xB0, std::uint8_t(i % 128), std::uint8_t(i / 128), time));
    return v;
}

// GoogleTest builds a new fixture object for each test, so each one starts with its own engine,
// and free-block counts taken in one test do not depend on another.
class SongTest : public ::testing::Test {
protected:
    TestEngine engine;
};

}  // namespace

// 31 events and the end marker fill the 32 cells of the first block exactly, so the next append
// has to take a block from the pool.
TEST_F(SongTest, InsertAfterEndMarkerInCell32LinksNewBlock) {
    auto model = numbered(31);
    EventCell* first = writeList(engine.pool(), model.data(), model.size());
    EventCell* end = endMarkerOf(first);
    ASSERT_EQ(cellIndex(end), kLastEventCell);

    // Appending: the old end-marker cell takes the entry, the end marker moves to a new block.
    const std::size_t freeBefore = freeBlockCount(engine.pool());
    EventCell* slot = appendCell(first);
    EXPECT_EQ(slot, end);
    *slot = cell(0xC0, 9, 0, 50);
    // The model is updated from the list's own cell after it was written, so the later comparison
    // covers the bytes as they were stored.
    model.push_back(*slot);
    EventCell* newEnd = endMarkerOf(first);
    EXPECT_EQ(cellIndex(newEnd), kFirstEventCell);
    EXPECT_EQ(blockOf(newEnd), nextBlock(blockOf(first)));
    // One block leaves the free chain for the moved end marker, and no more than one.
    EXPECT_EQ(freeBlockCount(engine.pool()), freeBefore - 1);
    expectList(first, model);

    // Insertion in the middle shifts everything behind it, across the block edge.
    EventCell* c = nthCell(first, 5);
    // The opened cell starts out as a copy of the cell it was inserted after, not as a blank. That
    // is why the model gets a second model[5] at position 6.
    EventCell* opened = insertAfter(c);
    EXPECT_EQ(opened, nthCell(first, 6));
    EXPECT_TRUE(sameCell(*opened, model[5]));
    model.insert(model.begin() + 6, model[5]);
    expectList(first, model);
    EXPECT_TRUE(freeChainIsWellFormed(engine.pool()));
}

// With 32 events the end marker stands alone in a second block. Deleting one event pulls the
// marker back into cell 32 of the first block, and the second block then has nothing left to hold.
TEST_F(SongTest, DeleteLastEventReturnsEmptiedBlock) {
    auto model = numbered(32);
    EventCell* first = writeList(engine.pool(), model.data(), model.size());
    ASSERT_EQ(cellIndex(endMarkerOf(first)), kFirstEventCell);
    // The block is remembered before the deletion, because afterwards no cell of the list leads to
    // it any more.
    EventBlock* second = blockOf(endMarkerOf(first));
    const std::size_t freeBefore = freeBlockCount(engine.pool());

    deleteCell(nthCell(first, 31));
    model.pop_back();
    EventCell* end = endMarkerOf(first);
    EXPECT_EQ(cellIndex(end), kLastEventCell);
    EXPECT_EQ(blockOf(end), blockOf(first));
    EXPECT_EQ(nextBlock(blockOf(first)), nullptr);
    EXPECT_EQ(freeBlockCount(engine.pool()), freeBefore + 1);
    // The emptied block goes to the tail of the free chain.
    EXPECT_EQ(engine.pool().freeTail, second);
    EXPECT_TRUE(freeChainIsWellFormed(engine.pool()));
    expectList(first, model);

    // Deleting the end marker itself changes nothing.
    deleteCell(end);
    expectList(first, model);
}

// Runs random insertions and deletions on a list and a std::vector side by side. The fixed seed
// makes a failure repeat with the same steps.
TEST_F(SongTest, EditsMatchModelAcrossBlocks) {
    std::mt19937 rng(7);
    auto model = numbered(40);
    EventCell* first = writeList(engine.pool(), model.data(), model.size());
    std::uint8_t stamp = 0;
    for (int step = 0; step < 1500; ++step) {
        // Three steps in five insert, so the list tends to grow and crosses more block edges. With
        // fewer than two cells left an insertion is forced, since the first cell is never deleted.
        const bool insert = model.size() < 2 || rng() % 5 < 3;
        const std::size_t at = rng() % model.size();
        EventCell* c = nthCell(first, at);
        if (insert) {
            EventCell* opened = insertAfter(c);
            // The opened cell is a copy of its neighbour; the new stamp and status tell the two
            // apart, so a cell shifted to the wrong place shows. The mask keeps the stamp within
            // seven data bits, and it repeats after 128 insertions.
            setData2(opened, ++stamp & 0x7F);
            setStatus(opened, 0xA0);
            // Taken over after the stamp and status are set; copied earlier, the model would hold
            // the neighbour's bytes.
            model.insert(model.begin() + std::ptrdiff_t(at) + 1, *opened);
        } else if (at != 0) {  // keep the first cell, it names the list
            deleteCell(c);
            model.erase(model.begin() + std::ptrdiff_t(at));
        }
        // A full comparison walks the whole list, so it is made at every fiftieth step and once
        // more after the loop.
        if (step % 50 == 0) {
            expectList(first, model);
            ASSERT_TRUE(freeChainIsWellFormed(engine.pool()));
        }
    }
    expectList(first, model);
    const std::size_t listBlocks = listBlockCount(first);
    // Accounts for the blocks of the whole pool: those in the free chain, those of this list, and
    // three that a fresh song already holds for the tempo, meter and initial meter lists of
    // sequence 0. A leaked or doubly freed block breaks the sum.
    EXPECT_EQ(freeBlockCount(engine.pool()) + listBlocks + 3, std::size_t(poolChunkCount(engine.pool())) * kChunkBlocks);
}

// The first block is full, so the insertion needs another. The loop takes blocks until a single
// one is left in the free chain, and that last one is not handed to the list: the pool has to grow
// first, or raise the error when the chunk limit forbids it.
TEST_F(SongTest, InsertAfterGrowsPoolOrRaisesAtLimit) {
    auto model = numbered(31);
    EventCell* first = writeList(engine.pool(), model.data(), model.size());
    while (prevBlock(engine.pool().freeTail) != nullptr) takeBlock(engine.pool());
    // The pool already has its one chunk, so a limit of 1 rules out growth.
    engine->setPoolChunkLimit(1);
    EXPECT_THROW(insertAfter(first), MyFatalErrorException);
    expectList(first, model);  // untouched by the failed step
    EXPECT_TRUE(freeChainIsWellFormed(engine.pool()));

    // With the limit raised, the same call on the same list succeeds. This also shows that the
    // failure left nothing half done.
    engine->setPoolChunkLimit(kMaxChunks);
    insertAfter(first);
    EXPECT_EQ(poolChunkCount(engine.pool()), 2);
    model.insert(model.begin() + 1, model[0]);
    expectList(first, model);
}

// A note-on is a status from 0x90 to 0x9F with a velocity above 0. A note-off is a status from
// 0x80 to 0x8F with whatever velocity, or a note-on status with velocity 0.
TEST_F(SongTest, NoteQueries) {
    struct Case {
        std::uint8_t s, d2;
        bool on, off;
    };
    // The rows sit on the edges of the ranges: 0x7F and 0xA0 lie just outside the note statuses,
    // 0x8F and 0x9F are the last of their kind.
    const Case cases[] = {{0x90, 1, true, false}, {0x9F, 127, true, false}, {0x90, 0, false, true},
                          {0x80, 64, false, true}, {0x8F, 0, false, true},  {0xA0, 5, false, false},
                          {0x7F, 5, false, false}, {0xF0, 0, false, false}};
    for (const Case& k : cases) {
        EventCell c = cell(k.s, 60, k.d2);
        EXPECT_EQ(isNoteOn(&c), k.on) << int(k.s);
        EXPECT_EQ(isNoteOff(&c), k.off) << int(k.s);
    }
    // Byte 1 holds the velocity in its low seven bits. With the mark set it reads 0x80, so a query
    // that tested the raw byte for zero would take this note-off for a note-on.
    EventCell marked = cell(0x90, 60, 0);
    marked.bytes[1] |= 0x80;  // a mark bit is not velocity
    EXPECT_TRUE(isNoteOff(&marked));
}

// The search counts depth: a further note-on of the same key and channel adds one, a matching
// note-off takes one away, and the note-off that brings it to 0 is the answer.
TEST_F(SongTest, FindNoteOffNestsAndMatchesExactStatus) {
    // on on on, off on another channel, off off(vel-0 note-on) off
    std::vector<EventCell> v = {cell(0x90, 60, 100, 0), cell(0x90, 60, 90, 1),  cell(0x90, 60, 80, 2),
                                cell(0x81, 60, 0, 3),   cell(0x80, 61, 0, 3),   cell(0x80, 60, 0, 4),
                                cell(0x90, 60, 0, 5),   cell(0x80, 60, 0, 6),   cell(0x80, 60, 0, 7)};
    // Push the interesting part across a block edge.
    std::vector<EventCell> cells = numbered(28, 0);
    // The base is 28, so the first four cells of the pattern fill the first block and the other
    // five start the next one.
    const std::size_t base = cells.size();
    cells.insert(cells.end(), v.begin(), v.end());
    EventCell* first = writeList(engine.pool(), cells.data(), cells.size());
    auto at = [&](std::size_t i) { return nthCell(first, base + i); };

    // The start value of -1 is one the search should not leave behind, so a depth that was never
    // written would show.
    std::int16_t depth = -1;
    // From the first note-on the depth runs 1, 2, 3, then 2, 1, 0 at cells 5, 6 and 7. Cell 3 has
    // another channel and cell 4 another key, so neither counts. The surplus note-off in cell 8 is
    // not reached.
    EXPECT_EQ(findNoteOff(at(0), &depth), at(7));
    EXPECT_EQ(depth, 0);
    EXPECT_EQ(findNoteOff(at(1), &depth), at(6));
    EXPECT_EQ(depth, 0);
    EXPECT_EQ(findNoteOff(at(2), &depth), at(5));
    EXPECT_EQ(depth, 0);

    // No closing note-off: the end marker, depth above 0.
    std::vector<EventCell> open = {cell(0x92, 40, 1, 0), cell(0x82, 41, 0, 1), cell(0x83, 40, 0, 2)};
    EventCell* o = writeList(engine.pool(), open.data(), open.size());
    EXPECT_EQ(findNoteOff(o, &depth), endMarkerOf(o));
    EXPECT_GT(depth, 0);
    // The depth argument may be left out; the end marker alone then tells that nothing was found.
    EXPECT_EQ(findNoteOff(o), endMarkerOf(o));
}

// The same nesting read backwards: a note-off passed on the way has to be used up by a note-on
// before a further note-on can match.
TEST_F(SongTest, FindNoteOnNestsAndStopsAtListStart) {
    std::vector<EventCell> cells = numbered(30, 0);
    // With 30 cells in front, the two note-ons are the last cells of the first block and their
    // note-offs lie in the second, so the search crosses the block edge backwards.
    const std::size_t base = cells.size();
    const std::vector<EventCell> v = {cell(0x93, 50, 100, 0), cell(0x93, 50, 100, 1), cell(0x83, 50, 0, 2),
                                      cell(0x82, 50, 0, 2),   cell(0x93, 50, 0, 3),   cell(0x83, 51, 0, 4)};
    cells.insert(cells.end(), v.begin(), v.end());
    EventCell* first = writeList(engine.pool(), cells.data(), cells.size());
    auto at = [&](std::size_t i) { return nthCell(first, base + i); };
    EXPECT_EQ(findNoteOn(at(2)), at(1));
    // Going back from cell 4, the note-off in cell 2 claims the note-on in cell 1, which leaves
    // the one in cell 0.
    EXPECT_EQ(findNoteOn(at(4)), at(0));  // a velocity-0 note-on closes too
    EventCell* start = findNoteOn(at(3));  // other channel: no note-on at all
    EXPECT_EQ(status(start), kStatusBackLink);
    // A failed search ends on the back-link cell of the first block, not of the block it began in.
    // Callers tell failure by that status, as the result is not null.
    EXPECT_EQ(start, &blockOf(first)->cells[kBackLinkCell]);
    EXPECT_EQ(status(findNoteOn(at(5))), kStatusBackLink);
}

namespace {

// A random song fragment of singles and multi-cell units with few distinct times.
std::vector<std::vector<EventCell>> randomEvents(std::mt19937& rng, std::size_t count, std::uint32_t times) {
    // Each event is kept as its own vector of cells, head first, so a model can move it as one
    // unit. The index in the data bytes makes events with equal times distinguishable.
    std::vector<std::vector<EventCell>> events;
    for (std::size_t i = 0; i < count; ++i) {
        const auto id = std::uint8_t(i % 128);
        const std::uint32_t t = 3072 + rng() % times;
        std::vector<EventCell> e;
        switch (rng() % 4) {
            case 0: {  // system exclusive, ending in 0xF7 in a status position
                e.push_back(cell(kStatusSysEx, id, std::uint8_t(i / 128), t));
                const int n = 1 + int(rng() % 6);
                for (int k = 0; k < n; ++k) {
                    EventCell c{};
                    c.bytes[0] = id;
                    // Byte 5 is where a status would stand. The last payload cell carries the 0xF7
                    // there, and the earlier ones stay below 0x80 so that none of them ends the
                    // message early.
                    c.bytes[5] = k + 1 == n ? kStatusSysExEnd : std::uint8_t(rng() % 0x80);
                    e.push_back(c);
                }
                break;
            }
            case 1: {  // text
                e.push_back(cell(kStatusText, id, std::uint8_t(i / 128), t));
                // A text may have no payload cells at all, so units of a single cell occur here as
                // well.
                const int n = int(rng() % 3);
                for (int k = 0; k < n; ++k) {
                    EventCell c{};
                    c.bytes[0] = id;
                    c.bytes[5] = std::uint8_t(rng() % 0x80);
                    e.push_back(c);
                }
                break;
            }
            default:
                // Gives a status from 0x80 to 0xEF, the range of channel messages, which take one
                // cell each.
                e.push_back(cell(std::uint8_t(0x80 + rng() % 0x70), id, std::uint8_t(i / 128), t));
        }
        events.push_back(e);
    }
    return events;
}

std::vector<EventCell> flatten(const std::vector<std::vector<EventCell>>& events) {
    std::vector<EventCell> v;
    for (const auto& e : events) v.insert(v.end(), e.begin(), e.end());
    return v;
}

}  // namespace

TEST_F(SongTest, SortByTimeIsStableAndMovesUnitsWhole) {
    std::mt19937 rng(11);
    struct Case {
        std::size_t events;
        std::uint32_t times;
        int passLimit;  // -1: exchange passes only; 0: merge at once
    };
    // The same sizes run with exchange passes and with the merge, since both ways must give the
    // same order. A single event and 500 events at one instant are the ends of the range.
    const Case cases[] = {{2, 2, -1},    {10, 3, -1},   {60, 5, -1},  {60, 5, 0},    {300, 40, -1},
                          {300, 40, 0},  {300, 40, 2},  {1, 1, -1},   {500, 1, -1},  {500, 1000, 16}};
    for (const Case& k : cases) {
        // The generator is not seeded again, so the five rounds of a case sort five different
        // lists.
        for (int round = 0; round < 5; ++round) {
            auto events = randomEvents(rng, k.events, k.times);
            const auto cells = flatten(events);
            EventCell* first = writeList(engine.pool(), cells.data(), cells.size());
            auto sorted = events;
            // The model sorts whole events by the time in their head cell. Payload cells have no
            // time of their own and travel with the head; equal times keep their order.
            std::stable_sort(sorted.begin(), sorted.end(),
                             [](const auto& a, const auto& b) { return timeOf(&a[0]) < timeOf(&b[0]); });
            // The list is still read through the same first cell afterwards, so the sort must
            // rearrange contents and leave the head's address valid.
            sortByTime(first, k.passLimit);
            expectList(first, flatten(sorted));
            // Fifty lists are written in this test; each goes back to the pool before the next
            // one.
            releaseChain(blockOf(first));
        }
    }
    EXPECT_TRUE(freeChainIsWellFormed(engine.pool()));
}

TEST_F(SongTest, SortByTimeLeavesEqualTimesAndSortedListsAlone) {
    for (int limit : {-1, 0}) {
        auto same = numbered(100, 5000);
        EventCell* a = writeList(engine.pool(), same.data(), same.size());
        sortByTime(a, limit);
        expectList(a, same);

        auto rising = numbered(100);
        // Three neighbours share each time: 0, 0, 0, 1, 1, 1 and so on, so the list is sorted but
        // full of ties.
        for (std::size_t i = 0; i < rising.size(); ++i) setTime(&rising[i], std::uint32_t(i / 3));
        EventCell* b = writeList(engine.pool(), rising.data(), rising.size());
        sortByTime(b, limit);
        expectList(b, rising);

        // A list without events consists of its end marker alone, which must still be there after
        // the sort.
        EventCell* empty = writeList(engine.pool(), nullptr, 0);
        sortByTime(empty, limit);
        EXPECT_EQ(status(empty), kStatusEndMarker);
    }
}

TEST_F(SongTest, SortMovesNoteOffInFrontOfSameTimeEvents) {
    // A note-off inserted behind its note-on with a later time, as the repair pass does.
    const std::vector<EventCell> v = {cell(0x90, 60, 100, 100), cell(0x80, 60, 64, 200), cell(0x90, 62, 100, 150),
                                      cell(0x90, 64, 100, 200), cell(0xF3, 'a', 0, 180)};
    std::vector<EventCell> cells = v;
    EventCell textCont{};
    cells.push_back(textCont);  // the text's terminating payload cell
    EventCell* first = writeList(engine.pool(), cells.data(), cells.size());
    sortByTime(first);
    // The note-off and the last note-on both stand at 200. The note-off came earlier in the list,
    // so the stable sort keeps it in front. The text at 180 takes its payload cell along.
    expectList(first, {v[0], v[2], v[4], textCont, v[1], v[3]});
}

TEST_F(SongTest, ListMaintenance) {
    const std::size_t freeAtStart = freeBlockCount(engine.pool());
    auto notes = numbered(100);
    EventCell* first = writeList(engine.pool(), notes.data(), notes.size());
    TrackSlot& t = trackSlot(engine.song(), 0, 3);
    t.setHead(first);
    t.used = 1;
    t.name = "Piano";
    EXPECT_EQ(t.head(), first);
    // 100 events and the end marker take 100 / 32 + 1 = 4 blocks.
    EXPECT_EQ(freeBlockCount(engine.pool()), freeAtStart - 4);

    freeTrack(engine.song(), 0, 3);
    EXPECT_EQ(t.used, 0);
    EXPECT_EQ(t.name, kDefaultTrackName);
    EXPECT_EQ(freeBlockCount(engine.pool()), freeAtStart);
    freeTrack(engine.song(), 0, 3);  // a free slot's stale head is not followed again
    EXPECT_EQ(freeBlockCount(engine.pool()), freeAtStart);
    EXPECT_TRUE(freeChainIsWellFormed(engine.pool()));

    // The conductor list functions take a bare slot that belongs to no sequence.
    TrackSlot list{};
    newTempoList(engine.pool(), list);
    EventCell* tempo = list.head();
    EXPECT_EQ(status(tempo), kStatusTempo);
    EXPECT_EQ(timeOf(tempo), 0u);
    EXPECT_EQ(tempoOf(tempo), 12000);
    EXPECT_EQ(nextEvent(tempo), endMarkerOf(tempo));
    // The single entry lies in cell 1 and the end marker directly behind it.
    EXPECT_EQ(cellIndex(endMarkerOf(tempo)), 2);
    freeList(list);
    EXPECT_EQ(list.head(), nullptr);
    freeList(list);  // null head: nothing to do
    EXPECT_EQ(freeBlockCount(engine.pool()), freeAtStart);

    newMeterList(engine.pool(), list);
    EventCell* meter = list.head();
    EXPECT_EQ(status(meter), kStatusMeter);
    // The first meter entry stands at the start of the song, whereas the tempo entry above stands
    // at time 0.
    EXPECT_EQ(timeOf(meter), kSongStart);
    EXPECT_EQ(data1(meter), 4);
    EXPECT_EQ(data2(meter), 4);
    // A 6/8 entry appended to a meter list, and its bar.
    EventCell* e = appendCell(meter);
    clearCell(e, kStatusMeter);
    setTime(e, 4000);
    setData1(e, 6);
    setData2(e, 8);
    // The entry at 4000 is the last one not later than 5000, so it wins over the 4/4 entry at the
    // song start.
    EventCell* found = entryAtOrBefore(meter, 5000);
    EXPECT_EQ(found, e);
    // The result is 6 eighths of 96 ticks each, which makes 192 ticks to a quarter.
    EXPECT_EQ(barLength(data1(found), data2(found)), 576u);
    freeList(list);
    EXPECT_TRUE(freeChainIsWellFormed(engine.pool()));
}

// Dirties tracks in three sequences and the conductor data of sequence 0, then expects the state
// of a fresh song, with no block lost.
TEST_F(SongTest, ResetSongEmptiesTheSong) {
    const std::size_t freeAtStart = freeBlockCount(engine.pool());
    for (int seq : {0, 5, 16}) {
        for (int slot : {0, 17, 63}) {
            auto notes = numbered(70);
            TrackSlot& t = trackSlot(engine.song(), seq, slot);
            t.setHead(writeList(engine.pool(), notes.data(), notes.size()));
            t.used = 1;
            t.channel = 9;
            t.name = "X";
        }
    }
    sequenceAt(engine.song(), 0).name = "Song";
    ConductorSet& set0 = conductorSet(engine.song(), 0);
    EventCell* tempo = appendCell(set0.tempoList.head());
    clearCell(tempo, kStatusTempo);
    setTempo(tempo, 9000);
    // Changes the entry in place, so the reset has to restore the values and not merely the length
    // of the list.
    setData1(set0.initialMeterList.head(), 3);
    engine.song().currentMeterList = &set0.meterList;
    engine.song().tempoChanges = 1;
    engine.song().initialTempo = 9000;
    // Noted before the reset, to show afterwards that this list keeps its block and is not built
    // anew.
    EventCell* initialMeter = set0.initialMeterList.head();

    resetSong(engine.song());
    EXPECT_EQ(freeBlockCount(engine.pool()), freeAtStart);
    EXPECT_TRUE(freeChainIsWellFormed(engine.pool()));
    for (int seq = 0; seq < kSequenceCount; ++seq) {
        EXPECT_EQ(sequenceAt(engine.song(), seq).name, "No sequence name");
        for (int slot = 0; slot < 64; ++slot) {
            const TrackSlot& t = trackSlot(engine.song(), seq, slot);
            // ASSERT stops at the first bad slot; otherwise one fault could be reported for each
            // slot of each sequence.
            ASSERT_EQ(t.used, 0);
            ASSERT_EQ(t.channel, slot % 16);
            ASSERT_EQ(t.name, "          ");
            ASSERT_EQ(t.endTime, std::int32_t(kEndOfTime));
        }
    }
    EXPECT_EQ(tempoOf(set0.tempoList.head()), 12000);
    EXPECT_EQ(nextEvent(set0.tempoList.head()), endMarkerOf(set0.tempoList.head()));
    EXPECT_EQ(data1(set0.meterList.head()), 4);
    EXPECT_EQ(set0.initialMeterList.head(), initialMeter);  // kept, only its entry reset
    EXPECT_EQ(data1(initialMeter), 4);
    EXPECT_EQ(data2(initialMeter), 4);
    EXPECT_EQ(engine.song().currentMeterList, &set0.initialMeterList);
    EXPECT_EQ(engine.song().tempoChanges, 0);
    EXPECT_EQ(engine.song().initialTempo, 12000);
}

// Unlike the reset, clearing leaves the sequence without conductor lists: their heads become null.
// All five blocks return, one for each conductor list and two for the 40 events.
TEST_F(SongTest, ClearSequenceReleasesTracksAndConductorLists) {
    const std::size_t freeAtStart = freeBlockCount(engine.pool());
    ConductorSet& set = conductorSet(engine.song(), 4);
    newTempoList(engine.pool(), set.tempoList);
    newMeterList(engine.pool(), set.meterList);
    newMeterList(engine.pool(), set.initialMeterList);
    auto notes = numbered(40);
    TrackSlot& t = trackSlot(engine.song(), 4, 2);
    t.setHead(writeList(engine.pool(), notes.data(), notes.size()));
    t.used = 1;
    clearSequence(engine.song(), 4);
    EXPECT_EQ(freeBlockCount(engine.pool()), freeAtStart);
    EXPECT_EQ(set.tempoList.head(), nullptr);
    EXPECT_EQ(set.meterList.head(), nullptr);
    EXPECT_EQ(set.initialMeterList.head(), nullptr);
    EXPECT_EQ(t.used, 0);
    EXPECT_TRUE(freeChainIsWellFormed(engine.pool()));
}
