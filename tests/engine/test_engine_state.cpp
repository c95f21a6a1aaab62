// Engine start-up, its defaults and failure rules, shutdown, and engines side by side.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "engine/event_pool.h"
#include "engine/sequence.h"
#include "support/engine_fixture.h"

using namespace kv;

namespace {

// Writes a track of n note cells of key `key` into slot k of the song.
void putNotes(Song& song, int k, std::size_t n, std::uint8_t key = 60) {
    EventCell* first = beginTrackWrite(song.pool);
    EventCell* q = first;
    for (std::size_t i = 0; i < n; ++i) {
        clearCell(q, 0x90);
        setData1(q, key);
        setData2(q, 100);
        setTime(q, kSongStart + std::uint32_t(i));
        q = advanceCell(q);
    }
    writeEndMarker(q);
    commitTrack(song.pool);
    trackSlot(song, 0, k).setHead(first);
    trackSlot(song, 0, k).used = 1;
}

// The keys of the notes of slot k, walked across its block links, and whether every block of
// the walk belongs to `pool`.
std::vector<std::uint8_t> keysOf(Song& song, int k, const EventPool& pool, bool& ownBlocks) {
    std::vector<std::uint8_t> keys;
    ownBlocks = true;
    for (EventCell* e = trackSlot(song, 0, k).head(); status(e) != kStatusEndMarker; e = nextEvent(e)) {
        keys.push_back(data1(e));
        ownBlocks = ownBlocks && &poolOf(e) == &pool;
    }
    return keys;
}

}  // namespace

TEST(EngineStateTest, StartSetsTablesListsAndDefaults) {
    TestEngine engine;
    Song& st = engine.song();
    ASSERT_NE(st.sequenceTable, nullptr);
    ASSERT_NE(st.conductorTable, nullptr);
    EXPECT_EQ(st.initialTempo, 12000);
    EXPECT_FALSE(engine->quitRequested());
    EXPECT_TRUE(engine->emergencyReserveHeld());
    EXPECT_EQ(poolChunkCount(engine.pool()), 1);

    for (int seq = 0; seq < kSequenceCount; ++seq) {
        EXPECT_EQ(sequenceAt(engine.song(), seq).name, "No sequence name");
        for (int k = 0; k < 64; ++k) {
            const TrackSlot& t = trackSlot(engine.song(), seq, k);
            ASSERT_EQ(t.channel, k % 16) << seq << "/" << k;
            ASSERT_EQ(t.used, 0);
            ASSERT_EQ(t.name, "          ");
        }
    }
    EXPECT_EQ(trackSlot(engine.song(), 3, 16).channel, 0);
    EXPECT_EQ(trackSlot(engine.song(), 3, 32).channel, 0);
    EXPECT_EQ(trackSlot(engine.song(), 3, 48).channel, 0);

    ConductorSet& set0 = conductorSet(engine.song(), 0);
    EventCell* tempo = set0.tempoList.head();
    ASSERT_NE(tempo, nullptr);
    EXPECT_EQ(status(tempo), kStatusTempo);
    EXPECT_EQ(tempoOf(tempo), 12000);
    EXPECT_EQ(timeOf(tempo), 0u);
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
    EXPECT_NE(set0.meterList.head(), set0.initialMeterList.head());
    EXPECT_EQ(st.currentMeterList, &set0.initialMeterList);
    EXPECT_EQ(conductorSet(engine.song(), 1).tempoList.head(), nullptr);
    EXPECT_EQ(freeBlockCount(engine.pool()), kChunkBlocks - 3);
}

TEST(EngineStateTest, StartFailsWithoutFirstChunk) {
    EngineOptions options;
    // Start needs blocks for its tempo and meter lists, so without a first chunk it returns null
    // instead of a partly built engine.
    options.poolChunkLimit = 0;
    EXPECT_EQ(Engine::start(options), nullptr);
}

TEST(EngineStateTest, StartFailsWhenAnyTableCannotBeAllocated) {
    for (EngineTable t : {EngineTable::ConductorTable, EngineTable::SequenceTable}) {
        EngineOptions options;
        options.failTable = t;
        EXPECT_EQ(Engine::start(options), nullptr) << int(t);
    }
    EXPECT_NE(Engine::start(), nullptr);
}

TEST(EngineStateTest, ALaterEngineStartsAfresh) {
    {
        TestEngine first;
        putNotes(first.song(), 0, 2 * kChunkBlocks * kEventCellsPerBlock);
        EXPECT_EQ(poolChunkCount(first.pool()), 3);
        first->requestQuit();
    }  // every chunk is freed here (the sanitizer build sees a leak otherwise)
    TestEngine second;
    EXPECT_EQ(poolChunkCount(second.pool()), 1);
    EXPECT_EQ(trackSlot(second.song(), 0, 0).used, 0);
    EXPECT_FALSE(second->quitRequested());
    EXPECT_EQ(tempoOf(conductorSet(second.song(), 0).tempoList.head()), 12000);
    resetSong(second.song());
    EXPECT_TRUE(freeChainIsWellFormed(second.pool()));
}

TEST(EngineStateTest, EnginesShareNothing) {
    auto a = Engine::start();
    auto b = Engine::start();
    ASSERT_TRUE(a && b);
    putNotes(a->song(), 5, 100);
    a->song().initialTempo = 9000;
    EXPECT_EQ(trackSlot(b->song(), 0, 5).used, 0);
    EXPECT_EQ(poolChunkCount(b->song().pool), 1);
    EXPECT_EQ(freeBlockCount(b->song().pool), kChunkBlocks - 3);
    EXPECT_EQ(b->song().initialTempo, 12000);
    EXPECT_TRUE(a->songHasEvents());
    EXPECT_FALSE(b->songHasEvents());

    a->requestQuit();
    EXPECT_FALSE(b->quitRequested());
    a->setPoolChunkLimit(4);
    EXPECT_EQ(b->poolChunkLimit(), kMaxChunks);
}

// Two engines used on one thread by turns: each list op works on the song it is handed, and a
// walk across block links stays within the pool of the list it walks, whichever engine was
// used last.
TEST(EngineStateTest, TwoEnginesUsedByTurnsKeepTheirSongsApart) {
    auto a = Engine::start();
    auto b = Engine::start();
    ASSERT_TRUE(a && b);
    const std::size_t n = kChunkBlocks * kEventCellsPerBlock;  // more than a chunk holds
    putNotes(a->song(), 0, n, 60);
    putNotes(b->song(), 0, n, 61);
    putNotes(a->song(), 1, n, 62);  // a's pool grows after b's did
    putNotes(b->song(), 1, 10, 63);
    EXPECT_EQ(poolChunkCount(a->song().pool), 3);
    EXPECT_EQ(poolChunkCount(b->song().pool), 2);

    const struct {
        Engine* engine;
        int slot;
        std::size_t count;
        std::uint8_t key;
    } lists[] = {{a.get(), 0, n, 60}, {b.get(), 0, n, 61}, {a.get(), 1, n, 62}, {b.get(), 1, 10, 63}};
    for (const auto& l : lists) {
        bool ownBlocks = false;
        const std::vector<std::uint8_t> keys = keysOf(l.engine->song(), l.slot, l.engine->song().pool, ownBlocks);
        EXPECT_EQ(keys.size(), l.count) << int(l.key);
        EXPECT_EQ(std::count(keys.begin(), keys.end(), l.key), std::ptrdiff_t(keys.size())) << int(l.key);
        EXPECT_TRUE(ownBlocks) << int(l.key);
    }
    // The entry points of either engine by turns leave the other's song as it was.
    EXPECT_TRUE(b->songHasEvents());
    resetSong(a->song());
    EXPECT_FALSE(a->songHasEvents());
    EXPECT_TRUE(b->songHasEvents());
    bool ownBlocks = false;
    EXPECT_EQ(keysOf(b->song(), 0, b->song().pool, ownBlocks).size(), n);
    EXPECT_TRUE(ownBlocks);
    EXPECT_TRUE(freeChainIsWellFormed(a->song().pool));
    EXPECT_TRUE(freeChainIsWellFormed(b->song().pool));
}
