// Engine start-up, its defaults and failure rules, shutdown, and engines side by side.
#include <gtest/gtest.h>

#include "engine/event_pool.h"
#include "engine/sequence.h"
#include "support/engine_fixture.h"

using namespace kv;

namespace {

// Writes a track of n note cells into slot k of the bound engine's song.
void putNotes(int k, std::size_t n) {
    // Cells are filled in place and q ends on the cell for the end marker, so n notes take n + 1
    // cells. The marker is written before commitTrack, and the slot receives the list last, when
    // it is complete.
    EventCell* first = beginTrackWrite();
    EventCell* q = first;
    for (std::size_t i = 0; i < n; ++i) {
        clearCell(q, 0x90);
        setData1(q, 60);
        setData2(q, 100);
        setTime(q, kSongStart + std::uint32_t(i));
        q = advanceCell(q);
    }
    writeEndMarker(q);
    commitTrack();
    trackSlot(0, k).setHead(first);
    trackSlot(0, k).used = 1;
}

}  // namespace

TEST(EngineStateTest, StartSetsTablesListsAndDefaults) {
    TestEngine engine;
    EngineState& st = engine.state();
    ASSERT_NE(st.sequenceTable, nullptr);
    ASSERT_NE(st.conductorTable, nullptr);
    // The table pointer stands one entry inside its block, which makes index -1 valid.
    EXPECT_EQ(st.referenceTable, st.referenceBlock.get() + 1);
    EXPECT_EQ(st.tempoOffset, 0);
    EXPECT_EQ(st.alertContext, 0);
    EXPECT_EQ(st.alertCaption, nullptr);
    EXPECT_EQ(st.initialTempo, 12000);
    EXPECT_FALSE(engine->quitRequested());
    EXPECT_TRUE(engine->emergencyReserveHeld());
    // Running from -1 to kSequenceRefEntries - 2 visits kSequenceRefEntries entries, the one at -1
    // included.
    for (int i = -1; i < kSequenceRefEntries - 1; ++i) EXPECT_EQ(st.referenceTable[i].transpose, 0);
    EXPECT_EQ(poolChunkCount(), 1);

    for (int seq = 0; seq < kSequenceCount; ++seq) {
        EXPECT_EQ(sequenceAt(seq).name, "No sequence name");
        for (int k = 0; k < 64; ++k) {
            const TrackSlot& t = trackSlot(seq, k);
            // Channels start again every 16 slots, so slot 17 has channel 1.
            ASSERT_EQ(t.channel, k % 16) << seq << "/" << k;
            ASSERT_EQ(t.used, 0);
            ASSERT_EQ(t.excluded, 0);
            ASSERT_EQ(t.name, "          ");
        }
    }
    EXPECT_EQ(trackSlot(3, 16).channel, 0);
    EXPECT_EQ(trackSlot(3, 32).channel, 0);
    EXPECT_EQ(trackSlot(3, 48).channel, 0);

    ConductorSet& set0 = conductorSet(0);
    EventCell* tempo = set0.tempoList.head();
    ASSERT_NE(tempo, nullptr);
    EXPECT_EQ(set0.tempoList.cursor(), tempo);
    EXPECT_EQ(status(tempo), kStatusTempo);
    EXPECT_EQ(tempoOf(tempo), 12000);
    EXPECT_EQ(timeOf(tempo), 0u);
    // The end marker comes directly after the tempo event, so the list holds just that one event.
    EXPECT_EQ(nextEvent(tempo), endMarkerOf(tempo));
    for (TrackSlot* list : {&set0.meterList, &set0.initialMeterList}) {
        EventCell* m = list->head();
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(status(m), kStatusMeter);
        EXPECT_EQ(timeOf(m), kSongStart);
        EXPECT_EQ(data1(m), 4);
        EXPECT_EQ(data2(m), 4);
        EXPECT_EQ(nextEvent(m), endMarkerOf(m));
    }
    // The two meter lists hold equal events in separate cells, so an edit to one list does not
    // show in the other.
    EXPECT_NE(set0.meterList.head(), set0.initialMeterList.head());
    EXPECT_EQ(st.currentMeterList, &set0.initialMeterList);
    EXPECT_EQ(conductorSet(1).tempoList.head(), nullptr);
    // The tempo list and both meter lists take one block each; the rest of the first chunk is
    // free.
    EXPECT_EQ(freeBlockCount(), kChunkBlocks - 3);
}

TEST(EngineStateTest, StartFailsWithoutFirstChunk) {
    EngineOptions options;
    // Start needs blocks for its tempo and meter lists, so without a first chunk it returns null
    // instead of a partly built engine.
    options.poolChunkLimit = 0;
    EXPECT_EQ(Engine::start(options), nullptr);
}

TEST(EngineStateTest, StartFailsWhenAnyTableCannotBeAllocated) {
    for (EngineTable t : {EngineTable::ConductorTable, EngineTable::SequenceTable, EngineTable::ReferenceTable}) {
        EngineOptions options;
        // Makes the allocation of this one table fail. The plain start after the loop shows that
        // failed starts do not hinder a later one.
        options.failTable = t;
        EXPECT_EQ(Engine::start(options), nullptr) << int(t);
    }
    EXPECT_NE(Engine::start(), nullptr);
}

TEST(EngineStateTest, ALaterEngineStartsAfresh) {
    {
        TestEngine first;
        // The notes alone fill two chunks; the end marker and the blocks taken at start need a
        // third.
        putNotes(0, 2 * kChunkBlocks * kEventCellsPerBlock);
        EXPECT_EQ(poolChunkCount(), 3);
        first->requestQuit();
    }  // every chunk is freed here (the sanitizer build sees a leak otherwise)
    TestEngine second;
    EXPECT_EQ(poolChunkCount(), 1);
    EXPECT_EQ(trackSlot(0, 0).used, 0);
    EXPECT_FALSE(second->quitRequested());
    EXPECT_EQ(tempoOf(conductorSet(0).tempoList.head()), 12000);
    // Resetting the song gives blocks back to the pool, after which the free chain must still be
    // intact.
    resetSong();
    EXPECT_TRUE(freeChainIsWellFormed());
}

TEST(EngineStateTest, EnginesShareNothing) {
    auto a = Engine::start();
    auto b = Engine::start();
    ASSERT_TRUE(a && b);
    {
        // The named binding lasts to the end of the block and directs putNotes and the pool
        // functions to this engine. An unnamed temporary would be gone at the semicolon.
        const EngineBinding bound = a->binding();
        putNotes(5, 100);
        a->state().initialTempo = 9000;
    }
    {
        const EngineBinding bound = b->binding();
        EXPECT_EQ(trackSlot(0, 5).used, 0);
        EXPECT_EQ(poolChunkCount(), 1);
        EXPECT_EQ(freeBlockCount(), kChunkBlocks - 3);
    }
    EXPECT_EQ(b->state().initialTempo, 12000);
    // No binding is in force here; these member calls work on the engine they are called on.
    EXPECT_TRUE(a->songHasEvents());
    EXPECT_FALSE(b->songHasEvents());

    a->requestQuit();
    EXPECT_FALSE(b->quitRequested());
    // The limits belong to the engine as well: changing them on one leaves the other at its
    // defaults.
    a->setPoolChunkLimit(4);
    EXPECT_EQ(b->poolChunkLimit(), kMaxChunks);
    a->setSortPassLimit(0);
    EXPECT_EQ(b->sortPassLimit(), kDefaultSortPassLimit);
}

TEST(EngineStateTest, BindingsNestAndComeBack) {
    auto a = Engine::start();
    auto b = Engine::start();
    ASSERT_TRUE(a && b);
    EXPECT_EQ(boundEngineOrNull(), nullptr);
    {
        const EngineBinding outer = a->binding();
        EXPECT_EQ(boundEngineOrNull(), &a->state());
        {
            const EngineBinding inner = b->binding();
            EXPECT_EQ(boundEngineOrNull(), &b->state());
        }
        // The end of the inner binding must bring back the engine bound before it, not null, or
        // the rest of the outer block would have no engine.
        EXPECT_EQ(boundEngineOrNull(), &a->state());
        // An entry point of another engine binds its own and gives the binding back.
        EXPECT_FALSE(b->songHasEvents());
        EXPECT_EQ(boundEngineOrNull(), &a->state());
    }
    EXPECT_EQ(boundEngineOrNull(), nullptr);
}
