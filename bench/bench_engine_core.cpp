// A track of one million events: written through the track-writing protocol, walked with
// nextEvent, and released. items_per_second is events per second for each step.
#include <benchmark/benchmark.h>

#include "engine/engine.h"
#include "engine/event_pool.h"
#include "engine/sequence.h"

using namespace kv;

namespace {

constexpr std::size_t kEvents = 1000000;

// A running engine whose pool the benchmark writes into.
struct BenchEngine {
    std::unique_ptr<Engine> engine = Engine::start();
    EventPool& pool() { return engine->song().pool; }
};

// Fills cells in the order the pool needs: begin, one clear, data and time per cell, an end marker
// after the last event, then the commit. The cell returned is the chain's first, which the walk
// starts from and from which the release finds its block.
EventCell* writeTrack(EventPool& pool) {
    EventCell* first = beginTrackWrite(pool);
    EventCell* q = first;
    for (std::size_t i = 0; i < kEvents; ++i) {
        clearCell(q, std::uint8_t(0x90 | (i & 0x0F)));
        setData1(q, std::uint8_t(i & 0x7F));
        setData2(q, 100);
        // Four events in a row share a time: i from 0 to 3 gives kSongStart, i = 4 gives
        // kSongStart + 1, and the last event falls at kSongStart + 249999.
        setTime(q, std::uint32_t(kSongStart + i / 4));
        q = advanceCell(q);
    }
    writeEndMarker(q);
    commitTrack(pool);
    return first;
}

void BM_WriteTrack(benchmark::State& state) {
    BenchEngine engine;
    for (auto _ : state) {
        EventCell* first = writeTrack(engine.pool());
        benchmark::DoNotOptimize(first);
        state.PauseTiming();
        // Released with the clock stopped, so that only the writing is timed and no pass leaves
        // its million events held in the pool.
        releaseChain(blockOf(first));
        state.ResumeTiming();
    }
    state.SetItemsProcessed(std::int64_t(state.iterations()) * std::int64_t(kEvents));
    state.counters["chunks"] = poolChunkCount(engine.pool());
}

void BM_WalkTrack(benchmark::State& state) {
    BenchEngine engine;
    EventCell* first = writeTrack(engine.pool());
    for (auto _ : state) {
        std::size_t n = 0;
        std::uint32_t sum = 0;
        // The status is tested before the count goes up, so the end marker is not counted and n
        // must equal kEvents.
        for (EventCell* p = first; status(p) != kStatusEndMarker; p = nextEvent(p)) {
            sum += timeOf(p);
            ++n;
        }
        benchmark::DoNotOptimize(sum);
        if (n != kEvents) state.SkipWithError("wrong event count");
    }
    state.SetItemsProcessed(std::int64_t(state.iterations()) * std::int64_t(kEvents));
}

void BM_ReleaseTrack(benchmark::State& state) {
    BenchEngine engine;
    for (auto _ : state) {
        state.PauseTiming();
        // Every pass needs a new track, since the release gives up the last one; writing it stays
        // outside the timing.
        EventCell* first = writeTrack(engine.pool());
        state.ResumeTiming();
        releaseChain(blockOf(first));
    }
    state.SetItemsProcessed(std::int64_t(state.iterations()) * std::int64_t(kEvents));
}

}  // namespace

BENCHMARK(BM_WriteTrack)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WalkTrack)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReleaseTrack)->Unit(benchmark::kMillisecond);
