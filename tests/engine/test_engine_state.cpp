// Engine start-up, its defaults and failure rules, and shutdown.
#include <gtest/gtest.h>

#include "engine/engine_state.h"
#include "engine/event_pool.h"
#include "engine/sequence.h"

namespace {

class EngineStateTest : public ::testing::Test {
protected:
    void TearDown() override {
        failEngineTableAllocation(EngineTable::none);
        setPoolChunkLimit(kMaxChunks);
        stopEngine();
    }
};

}  // namespace

TEST_F(EngineStateTest, StartSetsTablesListsAndDefaults) {
    ASSERT_TRUE(startEngine());
    EXPECT_TRUE(engineRunning());
    ASSERT_EQ(gEngine, &gEngineState);
    EXPECT_EQ(gSequenceTable, gEngine->sequenceTable.get());
    EXPECT_EQ(gConductorTable, gEngine->conductorTable.get());
    EXPECT_EQ(gReferenceTable, gEngine->referenceBlock.get() + 1);
    EXPECT_EQ(gEngine->busy, 1);
    EXPECT_EQ(gEngine->currentSequenceIndex, 0);
    EXPECT_EQ(gEngine->tempoOffset, 0);
    EXPECT_EQ(gAlertContext, 0);
    EXPECT_EQ(gAlertCaption, nullptr);
    for (int i = -1; i < kSequenceRefEntries - 1; ++i) EXPECT_EQ(gReferenceTable[i].transpose, 0);
    EXPECT_EQ(poolChunkCount(), 1);

    for (int seq = 0; seq < kSequenceCount; ++seq) {
        EXPECT_STREQ(sequenceAt(seq).name, "No sequence name");
        for (int k = 0; k < kTracksPerSequence; ++k) {
            const TrackSlot& t = trackSlot(seq, k);
            ASSERT_EQ(t.channel, k % 16) << seq << "/" << k;
            ASSERT_EQ(t.used, 0);
            ASSERT_EQ(t.excluded, 0);
            ASSERT_STREQ(t.name, "          ");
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
    EXPECT_EQ(gEngine->currentMeterList, &set0.initialMeterList);
    EXPECT_EQ(conductorSet(1).tempoList.head(), nullptr);
    EXPECT_EQ(freeBlockCount(), kChunkBlocks - 3);
}

TEST_F(EngineStateTest, StartFailsWithoutFirstChunkAndStillRecordsStartTime) {
    setPoolChunkLimit(0);
    gEngineState.startTime = 0;
    const std::uint32_t before = engineUpTimeMs();
    EXPECT_FALSE(startEngine());
    const std::uint32_t after = engineUpTimeMs();
    EXPECT_FALSE(engineRunning());
    EXPECT_GE(gEngineState.startTime, before);
    EXPECT_LE(gEngineState.startTime, after);
    EXPECT_NE(gEngineState.startTime, 0u);
    EXPECT_EQ(gSequenceTable, nullptr);
}

TEST_F(EngineStateTest, StartFailsWhenAnyTableCannotBeAllocated) {
    for (EngineTable t : {EngineTable::conductorTable, EngineTable::sequenceTable, EngineTable::referenceTable}) {
        failEngineTableAllocation(t);
        EXPECT_FALSE(startEngine()) << int(t);
        EXPECT_FALSE(engineRunning());
        EXPECT_EQ(poolChunkCount(), 0) << int(t);  // no pool without every table
        EXPECT_EQ(gConductorTable, nullptr);
    }
    failEngineTableAllocation(EngineTable::none);
    EXPECT_TRUE(startEngine());
}

TEST_F(EngineStateTest, StopFreesTablesAndEveryChunkAndRestartWorks) {
    ASSERT_TRUE(startEngine());
    auto grow = [] {
        EventCell* q = beginTrackWrite();
        for (std::size_t i = 0; i < 2 * kChunkBlocks * kEventCellsPerBlock; ++i) {
            clearCell(q, 0x90);
            q = advanceCell(q);
        }
        writeEndMarker(q);
        commitTrack();
    };
    grow();
    EXPECT_EQ(poolChunkCount(), 3);
    stopEngine();
    EXPECT_FALSE(engineRunning());
    EXPECT_EQ(gEngine, nullptr);
    EXPECT_EQ(gEngineState.sequenceTable, nullptr);
    EXPECT_EQ(gEngineState.conductorTable, nullptr);
    EXPECT_EQ(gEngineState.referenceBlock, nullptr);
    EXPECT_EQ(gSequenceTable, nullptr);
    EXPECT_EQ(gConductorTable, nullptr);
    EXPECT_EQ(gReferenceTable, nullptr);
    EXPECT_EQ(poolChunkCount(), 0);
    EXPECT_EQ(enginePool().chunks[0], nullptr);

    ASSERT_TRUE(startEngine());
    EXPECT_EQ(poolChunkCount(), 1);
    EXPECT_EQ(tempoOf(conductorSet(0).tempoList.head()), 12000);
    resetSong();
    EXPECT_TRUE(freeChainIsWellFormed());
}

TEST_F(EngineStateTest, StartTimeComesFromMonotonicClock) {
    const std::uint32_t a = engineUpTimeMs();
    ASSERT_TRUE(startEngine());
    const std::uint32_t b = engineUpTimeMs();
    EXPECT_GE(gEngine->startTime, a);
    EXPECT_LE(gEngine->startTime, b);
}
