// The engine takes event storage from its pool only: writing, editing, sorting and releasing a
// large track makes no heap allocation; the pool grows by whole chunks.
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <vector>

#include "support/engine_fixture.h"
#include "engine/event_pool.h"
#include "engine/sequence.h"

using namespace kv;

namespace {
std::size_t g_allocations = 0;
}

// These replacements pair every new with malloc and every delete with free; GCC, inlining a
// delete into a test, sees the free but not the malloc behind the new.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

void* operator new(std::size_t n) {
    ++g_allocations;
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t n) { return operator new(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
    ++g_allocations;
    return std::malloc(n ? n : 1);
}
void* operator new[](std::size_t n, const std::nothrow_t& t) noexcept { return operator new(n, t); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

TEST(EngineNoAllocTest, CounterSeesAllocations) {
    const std::size_t before = g_allocations;
    auto* v = new std::vector<int>(100);
    delete v;
    EXPECT_EQ(g_allocations - before, 2u);
}

TEST(EngineNoAllocTest, LargeTrackWrittenEditedAndReleasedWithoutHeap) {
    TestEngine engine;
    const std::size_t events = 500000;
    const int chunksBefore = poolChunkCount(engine.pool());
    const std::size_t before = g_allocations;

    // Write through the protocol: singles and some three-cell units.
    EventCell* first = beginTrackWrite(engine.pool());
    EventCell* q = first;
    for (std::size_t i = 0; i < events; ++i) {
        if (i % 100 == 7) {
            clearCell(q, kStatusText);
            setTime(q, std::uint32_t(kSongStart + i));
            PayloadWriter pw(q);
            pw.putText("lyric", 5);
            pw.endText();
            q = pw.finish();
        } else {
            clearCell(q, 0x90);
            setData1(q, std::uint8_t(i % 128));
            setData2(q, 100);
            setTime(q, std::uint32_t(kSongStart + i));
            q = advanceCell(q);
        }
    }
    writeEndMarker(q);
    commitTrack(engine.pool());
    TrackSlot& slot = trackSlot(engine.song(), 0, 0);
    slot.setHead(first);
    slot.used = 1;
    const int chunksAfterWrite = poolChunkCount(engine.pool());

    // Edit: note-offs inserted behind early notes with later times, then sorted into place.
    EventCell* e = first;
    for (int k = 0; k < 200; ++k) {
        EventCell* n = insertAfter(e);
        setStatus(n, 0x80);
        setTime(n, timeOf(e) + 3);
        e = nextEvent(nextEvent(n));
    }
    for (int k = 0; k < 100; ++k) deleteCell(lastEvent(first));
    sortByTime(first, 16);
    std::size_t count = 0;
    std::uint32_t last = 0;
    for (EventCell* p = first; status(p) != kStatusEndMarker; p = nextEvent(p), ++count) {
        ASSERT_GE(timeOf(p), last);
        last = timeOf(p);
    }
    freeTrack(engine.song(), 0, 0);
    resetSong(engine.song());
    const std::size_t allocations = g_allocations - before;

    EXPECT_EQ(allocations, 0u);
    EXPECT_EQ(count, events + 200 - 100);
    // Cells needed: 99% singles + 1% units of two cells ("lyric" and its 0 fit head + one cell).
    const std::size_t cells = events + events / 100;
    const int expectedChunks = int((cells / 32 + 2 + 3 + kChunkBlocks - 1) / kChunkBlocks);
    EXPECT_EQ(chunksBefore, 1);
    EXPECT_GE(chunksAfterWrite, expectedChunks);
    EXPECT_LE(chunksAfterWrite, expectedChunks + 1);
    EXPECT_EQ(poolChunkCount(engine.pool()), chunksAfterWrite);  // editing reused blocks, chunks are kept
    EXPECT_EQ(freeBlockCount(engine.pool()) + 3, std::size_t(poolChunkCount(engine.pool())) * kChunkBlocks);
}
