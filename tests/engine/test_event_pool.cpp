// The block pool, the track-writing protocol, engine exceptions and the fatal-error report.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "engine/engine_errors.h"
#include "engine/event_pool.h"
#include "support/engine_fixture.h"

using namespace kv;

namespace {

// The pool of a running engine, started afresh: one chunk, every block free.
class PoolTest : public ::testing::Test {
protected:
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs on a pool that
    // did not start.
    void SetUp() override { ASSERT_TRUE(initPool(engine.pool())); }

    // Writes n note cells (data 1 = i mod 128, time = i) and commits; returns the first cell.
    EventCell* writeNotes(std::size_t n) {
        EventCell* first = beginTrackWrite(engine.pool());
        EventCell* q = first;
        // Each pass fills the current cell and then moves on, so after the loop q is a fresh cell
        // for the end marker. With n = 0 the list is the end marker alone.
        for (std::size_t i = 0; i < n; ++i) {
            clearCell(q, 0x90);
            setData1(q, std::uint8_t(i % 128));
            setTime(q, std::uint32_t(i));
            q = advanceCell(q);
        }
        writeEndMarker(q);
        // Until the commit the written blocks are still part of the free chain; commitTrack cuts
        // them off, and the free chain begins behind them.
        commitTrack(engine.pool());
        return first;
    }
    static std::size_t countEvents(EventCell* first) {
        std::size_t n = 0;
        for (EventCell* p = first; status(p) != kStatusEndMarker; p = nextEvent(p)) {
            // writeNotes sets each time to the note's position, so a lost, doubled or misplaced
            // event shows here and not just in the count.
            EXPECT_EQ(timeOf(p), n);
            ++n;
        }
        return n;
    }

    TestEngine engine;
};

// Collects every message of an engine.
struct AlertLog {
    // The callback holds a pointer to this object, so an AlertLog has to stay where it was built
    // for as long as its sink is in use.
    explicit AlertLog(Engine& engine)
        : sink(engine, [this](const std::string& m, std::int32_t style) {
              messages.emplace_back(m, style);
              return -1;
          }) {}
    // Declared before the sink, because members are destroyed in reverse order: the list the
    // callback writes to then outlives the sink.
    std::vector<std::pair<std::string, int>> messages;
    ScopedEngineAlertSink sink;
};

}  // namespace

TEST_F(PoolTest, FirstChunkIsChainedInAddressOrder) {
    const EventPool& p = engine.pool();
    EXPECT_EQ(poolChunkCount(engine.pool()), 1);
    EXPECT_EQ(freeBlockCount(engine.pool()), kChunkBlocks);
    EXPECT_TRUE(freeChainIsWellFormed(engine.pool()));
    EXPECT_EQ(p.freeHead, p.chunks[0]);
    EXPECT_EQ(p.freeTail, p.chunks[0] + kChunkBlocks - 1);
    EXPECT_EQ(p.chunks[1], nullptr);
    EXPECT_EQ(p.firstFreeCell, &p.freeHead->cells[kFirstEventCell]);
    int i = 0;
    for (EventBlock* b = p.freeHead; b; b = nextBlock(b), ++i) {
        ASSERT_EQ(b, p.chunks[0] + i);
        EXPECT_EQ(status(&b->cells[kBackLinkCell]), kStatusBackLink);
        EXPECT_EQ(status(&b->cells[kForwardLinkCell]), kStatusForwardLink);
    }
    // A chain that broke off early would pass the checks in the loop; the count shows that it
    // reached the last block.
    EXPECT_EQ(i, int(kChunkBlocks));
}

TEST_F(PoolTest, ReferencesRoundTrip) {
    // A second chunk is added so that references are tried across a chunk border, not just within
    // the first chunk.
    ASSERT_TRUE(growPool(engine.pool()));
    const EventPool& p = engine.pool();
    for (EventBlock* b : {p.chunks[0], p.chunks[0] + 319, p.chunks[1], p.chunks[1] + 17}) {
        EXPECT_EQ(blockFromRef(p.chunks, blockRef(b)), b);
        // Every cell leads to the pool that holds it.
        for (int c : {0, 1, 32, 33}) EXPECT_EQ(&poolOf(&b->cells[c]), &p);
    }
    // A reference is chunk * 320 + block + 1, so the first block of chunk 1 is 321. Counting from
    // 1 leaves 0 free to mean no block.
    EXPECT_EQ(blockRef(p.chunks[1]), 321u);
    EXPECT_EQ(blockRef(nullptr), 0u);
    EXPECT_EQ(blockFromRef(p.chunks, 0), nullptr);
    EXPECT_EQ(blockFromRef(p.chunks, 5 * 320 + 1), nullptr);  // a chunk that does not exist
}

TEST_F(PoolTest, TakeBlockComesFromTailWithNullLinks) {
    EventBlock* tail = engine.pool().freeTail;
    // The neighbour is read before the take, since takeBlock clears both links of the block it
    // hands out.
    EventBlock* before = prevBlock(tail);
    EventBlock* b = takeBlock(engine.pool());
    EXPECT_EQ(b, tail);
    EXPECT_EQ(nextBlock(b), nullptr);
    EXPECT_EQ(prevBlock(b), nullptr);
    EXPECT_EQ(engine.pool().freeTail, before);
    EXPECT_EQ(freeBlockCount(engine.pool()), kChunkBlocks - 1);
    EXPECT_TRUE(freeChainIsWellFormed(engine.pool()));
}

TEST_F(PoolTest, ReleasedTrackGoesToTailAndItsLastBlockComesBackFirst) {
    EventCell* first = writeNotes(100);  // 4 blocks
    // 100 notes and the end marker are 101 cells; three blocks hold 96, so a fourth is needed.
    ASSERT_EQ(listBlockCount(first), 4u);
    EXPECT_EQ(freeBlockCount(engine.pool()), kChunkBlocks - 4);
    // The last block is looked up while the list still exists; after releaseChain its cells belong
    // to the free chain.
    EventBlock* last = blockOf(endMarkerOf(first));
    releaseChain(blockOf(first));
    EXPECT_EQ(freeBlockCount(engine.pool()), kChunkBlocks);
    EXPECT_TRUE(freeChainIsWellFormed(engine.pool()));
    // The released blocks are appended in their own order, so the list's last block becomes the
    // tail, the end takeBlock takes from.
    EXPECT_EQ(engine.pool().freeTail, last);
    EXPECT_EQ(takeBlock(engine.pool()), last);
}

TEST_F(PoolTest, TrackGrowsPoolSeamlesslyWhileWriting) {
    const std::size_t n = kChunkBlocks * kEventCellsPerBlock * 2 + 77;  // more than two chunks
    EventCell* first = writeNotes(n);
    EXPECT_EQ(poolChunkCount(engine.pool()), 3);
    EXPECT_EQ(countEvents(first), n);
    // The extra block is right for any n: 20,557 notes fill 642 blocks and leave 13 for block 643,
    // and when n is a multiple of 32 the end marker needs a block of its own.
    EXPECT_EQ(listBlockCount(first), n / 32 + 1);
    EXPECT_TRUE(freeChainIsWellFormed(engine.pool()));
    // Free and used blocks must add up to the whole pool, so a block lost or counted twice while
    // the pool grew would show.
    EXPECT_EQ(freeBlockCount(engine.pool()) + listBlockCount(first), 3 * kChunkBlocks);
}

TEST_F(PoolTest, CommitInLastFreeBlockGrowsFirst) {
    // Fill every block but the last completely, end in the last block of the chain.
    const std::size_t n = (kChunkBlocks - 1) * kEventCellsPerBlock + 5;
    // 319 full blocks and five notes leave the end marker in block 320, so the list itself fits in
    // one chunk. The second chunk is there because the commit would otherwise leave the free chain
    // empty.
    EventCell* first = writeNotes(n);
    EXPECT_EQ(poolChunkCount(engine.pool()), 2);
    EXPECT_EQ(listBlockCount(first), kChunkBlocks);
    EXPECT_EQ(engine.pool().freeHead, engine.pool().chunks[1]);
    // The commit has to cut the link on both sides: the new head has no block before it, and the
    // list's last block has none after it.
    EXPECT_EQ(prevBlock(engine.pool().freeHead), nullptr);
    EXPECT_EQ(nextBlock(blockOf(endMarkerOf(first))), nullptr);
    EXPECT_TRUE(freeChainIsWellFormed(engine.pool()));
    EXPECT_EQ(countEvents(first), n);
}

TEST_F(PoolTest, TakeBlockNeverHandsOutTheBlockBeingWritten) {
    // Take blocks from the tail until the only block left is the one being written.
    EventCell* q = beginTrackWrite(engine.pool());
    clearCell(q, 0x90);
    while (prevBlock(engine.pool().freeTail) != nullptr) takeBlock(engine.pool());
    // The block being written is still linked in the free chain, so once the others are gone it is
    // both head and tail. takeBlock then has to grow the pool instead of taking it.
    EventBlock* writing = blockOf(q);
    ASSERT_EQ(engine.pool().freeTail, writing);
    EventBlock* b = takeBlock(engine.pool());
    EXPECT_NE(b, writing);
    EXPECT_EQ(poolChunkCount(engine.pool()), 2);
    // The list goes on writing into the new chunk and commits cleanly.
    for (int i = 0; i < 40; ++i) {
        // The current cell is already filled, so here the advance comes first. With 41 cells to
        // write, the list must leave its first block and continue in the chunk that was just
        // added.
        q = advanceCell(q);
        clearCell(q, 0x80);
    }
    q = advanceCell(q);
    writeEndMarker(q);
    commitTrack(engine.pool());
    EXPECT_TRUE(freeChainIsWellFormed(engine.pool()));
    // Reaching q from the first cell of the old block shows that the list is linked without a gap
    // across the two chunks.
    EXPECT_EQ(endMarkerOf(&writing->cells[kFirstEventCell]), q);
}

TEST_F(PoolTest, ListsInterleaveWithTailTakesAndReleases) {
    EventCell* a = writeNotes(50);
    EventCell* q = beginTrackWrite(engine.pool());
    EventCell* second = q;
    for (int i = 0; i < 200; ++i) {
        clearCell(q, 0x90);
        setTime(q, std::uint32_t(i));
        // The 50 notes of the first list occupy two blocks, which go back to the tail while the
        // second list is still open at the head.
        if (i == 20) releaseChain(blockOf(a));
        // Seven blocks are taken, at 0, 30, 60 and so on up to 180. The one at 30 is the last
        // block of the list released at 20.
        if (i % 30 == 0) takeBlock(engine.pool());
        q = advanceCell(q);
    }
    writeEndMarker(q);
    commitTrack(engine.pool());
    EXPECT_TRUE(freeChainIsWellFormed(engine.pool()));
    EXPECT_EQ(countEvents(second), 200u);
}

TEST_F(PoolTest, AbandonedTrackLeavesChainWellFormed) {
    const std::size_t freeBefore = freeBlockCount(engine.pool());
    EventCell* q = beginTrackWrite(engine.pool());
    EventCell* start = q;
    for (int i = 0; i < 100; ++i) {
        clearCell(q, 0x90);
        q = advanceCell(q);
    }
    // No end marker was written and no block had left the free chain, so the free count is as
    // before and the next track starts at the same cell.
    abandonTrack(engine.pool());
    EXPECT_TRUE(freeChainIsWellFormed(engine.pool()));
    EXPECT_EQ(freeBlockCount(engine.pool()), freeBefore);
    EXPECT_EQ(beginTrackWrite(engine.pool()), start);
    // Closes the write that the check above opened.
    abandonTrack(engine.pool());
}

TEST_F(PoolTest, ExhaustionAfterChunkLimit) {
    for (int limit : {1, 2, 3}) {
        releasePool(engine.pool());
        engine->setPoolChunkLimit(limit);
        ASSERT_TRUE(initPool(engine.pool()));
        const std::size_t capacity = std::size_t(limit) * kChunkBlocks * kEventCellsPerBlock;
        bool thrown = false;
        std::size_t written = 0;
        try {
            EventCell* q = beginTrackWrite(engine.pool());
            // The ten extra rounds only bound the loop, so that it ends even if no exception
            // comes.
            for (; written < capacity + 10; ++written) {
                clearCell(q, 0x90);
                q = advanceCell(q);
            }
        } catch (const MyFatalErrorException& e) {
            thrown = true;
            EXPECT_EQ(e.code(), 1);
        }
        EXPECT_TRUE(thrown) << limit;
        EXPECT_EQ(poolChunkCount(engine.pool()), limit);
        // The throw comes from advanceCell, before written is counted up. With one chunk of 10,240
        // cells the last cell is filled but not counted, which leaves 10,239.
        EXPECT_EQ(written, capacity - 1);  // the last cell of the chain cannot be advanced from
        // The exception left the track open, so it has to be abandoned before another one is
        // begun.
        abandonTrack(engine.pool());
        EXPECT_TRUE(freeChainIsWellFormed(engine.pool()));
        // The pool stays usable below its limit.
        EventCell* small = writeNotes(10);
        EXPECT_EQ(countEvents(small), 10u);
        // With the free chain down to its head, takeBlock cannot be served either.
        while (prevBlock(engine.pool().freeTail) != nullptr) takeBlock(engine.pool());
        // At the limit the pool cannot grow, and takeBlock throws rather than hand out the last
        // block and leave the free chain empty.
        EXPECT_THROW(takeBlock(engine.pool()), MyFatalErrorException);
        EXPECT_TRUE(freeChainIsWellFormed(engine.pool()));
    }
}

TEST_F(PoolTest, ChunkLimitZeroFailsInit) {
    releasePool(engine.pool());
    engine->setPoolChunkLimit(0);
    EXPECT_FALSE(initPool(engine.pool()));
    EXPECT_EQ(poolChunkCount(engine.pool()), 0);
    engine->setPoolChunkLimit(kMaxChunks + 1);
    // The setter cuts a value above kMaxChunks down to it. The limit reserves nothing: initPool
    // still starts with one chunk.
    EXPECT_EQ(engine->poolChunkLimit(), kMaxChunks);
    EXPECT_TRUE(initPool(engine.pool()));
    EXPECT_EQ(poolChunkCount(engine.pool()), 1);
}

TEST_F(PoolTest, GrowsPastTheOldBoundOfNineHundredNinetyNineChunks) {
    // The pool grows with the machine's memory, up to what 32-bit cell references address.
    constexpr int kChunks = 1001;
    if (machinePoolChunkLimit() < kChunks) GTEST_SKIP() << "this machine lets the pool hold fewer chunks";
    EXPECT_EQ(engine->poolChunkLimit(), kMaxChunks);
    while (poolChunkCount(engine.pool()) < kChunks) ASSERT_TRUE(growPool(engine.pool())) << poolChunkCount(engine.pool());
    const EventPool& p = engine.pool();
    EXPECT_EQ(p.chunks[kChunks], nullptr);
    // References to the blocks and cells of the newest chunks resolve to them.
    for (int chunk : {998, 999, kChunks - 1}) {
        for (std::size_t block : {std::size_t(0), kChunkBlocks - 1}) {
            EventBlock* b = p.chunks[std::size_t(chunk)] + block;
            // For chunk 1000 and its last block, 319, the reference is 1000 * 320 + 319 + 1 =
            // 320,320.
            EXPECT_EQ(blockRef(b), std::uint32_t(chunk) * kChunkBlocks + block + 1);
            EXPECT_EQ(blockFromRef(p.chunks, blockRef(b)), b);
            EXPECT_EQ(&poolOf(&b->cells[kLastEventCell]), &p);
        }
    }
    EXPECT_TRUE(freeChainIsWellFormed(engine.pool()));
    EXPECT_EQ(freeBlockCount(engine.pool()), std::size_t(kChunks) * kChunkBlocks);
    // Lists of a chunk each fill the pool in chain order: the last one lands in the newest chunk.
    for (int chunk = 0; chunk < kChunks - 1; ++chunk)
        ASSERT_NE(writeNotes(kChunkBlocks * kEventCellsPerBlock - 1), nullptr);  // one chunk: 320 blocks
    // Each list of the loop is 10,239 notes and an end marker, exactly the 10,240 cells of a
    // chunk. A thousand of them use up chunks 0 to 999, and this list begins in chunk 1000.
    EventCell* last = writeNotes(100);
    const EventBlock* newest = p.chunks[std::size_t(kChunks - 1)];
    EXPECT_TRUE(blockOf(last) >= newest && blockOf(last) < newest + kChunkBlocks);
    EXPECT_EQ(countEvents(last), 100u);
    EXPECT_EQ(poolChunkCount(engine.pool()), kChunks);
    EXPECT_TRUE(freeChainIsWellFormed(engine.pool()));
}

TEST_F(PoolTest, ReleasePoolFreesEveryChunk) {
    // The notes fill three chunks to the last cell, so the end marker needs a fourth.
    writeNotes(kChunkBlocks * kEventCellsPerBlock * 3);
    EXPECT_EQ(poolChunkCount(engine.pool()), 4);
    releasePool(engine.pool());
    EXPECT_EQ(poolChunkCount(engine.pool()), 0);
    EXPECT_EQ(engine.pool().chunks[0], nullptr);
    EXPECT_EQ(engine.pool().freeHead, nullptr);
    // A released pool does not grow again by itself; initPool has to start it first.
    EXPECT_FALSE(growPool(engine.pool()));
}

TEST(EngineErrorsTest, ExceptionClasses) {
    // The first object is on the heap so that it can be deleted before the copy is read; a copy
    // that shared its text would then point to freed memory.
    MyShowInfoException* original = new MyShowInfoException("Invalid MIDI file! Missing MTrk header.");
    MyShowInfoException copy(*original);
    delete original;
    EXPECT_STREQ(copy.message(), "Invalid MIDI file! Missing MTrk header.");
    MyShowInfoException assigned("x");
    assigned = copy;
    EXPECT_STREQ(assigned.message(), copy.message());
    EXPECT_NE(assigned.message(), copy.message());  // owned copies

    try {
        raiseFatalError();
    } catch (const MyException& e) {
        // The exception is caught by reference to its base class, which keeps the real type, so
        // the cast can find the fatal error behind it.
        const auto* fatal = dynamic_cast<const MyFatalErrorException*>(&e);
        ASSERT_NE(fatal, nullptr);
        EXPECT_EQ(fatal->code(), 1);
    }
}

TEST(EngineErrorsTest, FatalErrorReport) {
    TestEngine engine;
    AlertLog log(*engine);
    engine->clearQuitRequest();
    engine->allocateEmergencyReserve();
    ASSERT_TRUE(engine->emergencyReserveHeld());

    // With the last argument false the report gives up the reserve and shows one alert, but does
    // not ask the application to quit.
    reportFatalError(engine->messages(), 0, false);
    EXPECT_FALSE(engine->emergencyReserveHeld());
    EXPECT_FALSE(engine->quitRequested());
    ASSERT_EQ(log.messages.size(), 1u);
    EXPECT_EQ(log.messages[0], std::make_pair(std::string("Fatal error! Out of memory!"), 3));

    // A second fatal error finds no reserve and shows the same alerts.
    reportFatalError(engine->messages(), 0, true);
    ASSERT_EQ(log.messages.size(), 3u);
    EXPECT_EQ(log.messages[1], std::make_pair(std::string("Fatal error! Out of memory!"), 3));
    EXPECT_EQ(log.messages[2], std::make_pair(std::string("Application will quit!"), 3));
    EXPECT_TRUE(engine->quitRequested());
    engine->clearQuitRequest();
    EXPECT_FALSE(engine->quitRequested());
    engine->allocateEmergencyReserve();
}

TEST(EngineErrorsTest, EntryHandlers) {
    struct Case {
        int kind;  // 0 none, 1 fatal, 2 show-info, 3 bare
        bool expected;
        std::vector<std::string> messages;
        bool quit;
    };
    // A normal return passes the callback's own result through, and each exception ends in false.
    // Of the three, the fatal error alone brings a second alert and a quit request.
    const Case cases[] = {
        {0, true, {}, false},
        {1, false, {"Fatal error! Out of memory!", "Application will quit!"}, true},
        {2, false, {"Invalid MIDI file! Missing MTrk header."}, false},
        {3, false, {"Unknown exception - no info"}, false},
    };
    TestEngine engine;
    for (const Case& k : cases) {
        AlertLog log(*engine);
        // The fatal case sets the quit request, which would otherwise still be set when the cases
        // after it are checked.
        engine->clearQuitRequest();
        const bool result = runEngineEntry(engine->messages(), 0, [&] {
            if (k.kind == 1) raiseFatalError();
            if (k.kind == 2) throw MyShowInfoException("Invalid MIDI file! Missing MTrk header.");
            if (k.kind == 3) throw MyException();
            return true;
        });
        EXPECT_EQ(result, k.expected) << k.kind;
        ASSERT_EQ(log.messages.size(), k.messages.size()) << k.kind;
        for (std::size_t i = 0; i < k.messages.size(); ++i) {
            EXPECT_EQ(log.messages[i].first, k.messages[i]);
            EXPECT_EQ(log.messages[i].second, 3);
        }
        EXPECT_EQ(engine->quitRequested(), k.quit) << k.kind;
    }
    engine->clearQuitRequest();
    engine->allocateEmergencyReserve();
}

TEST_F(PoolTest, ExhaustionReachesEntryHandler) {
    releasePool(engine.pool());
    engine->setPoolChunkLimit(2);
    ASSERT_TRUE(initPool(engine.pool()));
    AlertLog log(*engine);
    engine->clearQuitRequest();
    const bool ok = runEngineEntry(engine->messages(), 0, [this] {
        EventCell* q = beginTrackWrite(engine.pool());
        // The loop asks for 30,720 advances where two chunks hold 20,480 cells, so the exception
        // leaves the callback here and the end marker and commit are not reached.
        for (std::size_t i = 0; i < 3 * kChunkBlocks * kEventCellsPerBlock; ++i) q = advanceCell(q);
        writeEndMarker(q);
        commitTrack(engine.pool());
        return true;
    });
    // runEngineEntry turns the exception into a result but leaves the track open, so the caller
    // abandons it before the chain is checked.
    abandonTrack(engine.pool());
    EXPECT_FALSE(ok);
    ASSERT_EQ(log.messages.size(), 2u);
    EXPECT_EQ(log.messages[0].first, "Fatal error! Out of memory!");
    EXPECT_EQ(log.messages[1].first, "Application will quit!");
    EXPECT_TRUE(engine->quitRequested());
    EXPECT_TRUE(freeChainIsWellFormed(engine.pool()));
    engine->clearQuitRequest();
    engine->allocateEmergencyReserve();
}
