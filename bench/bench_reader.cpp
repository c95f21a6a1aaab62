// Reading Standard MIDI Files into the song: throughput on large files and rate on small ones.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "support/midi_builder.h"

using namespace kv;

using namespace midi_builder;

namespace {

// Both benchmarks share one engine, started on the first call and so before their timed loops.
// Without an engine there is nothing to measure, and the program aborts.
Engine& ensureEngine() {
    static const std::unique_ptr<Engine> engine = [] {
        std::unique_ptr<Engine> started = Engine::start();
        if (!started) std::abort();
        // Takes alerts without showing them and answers each with -1.
        started->setAlertSink([](const std::string&, std::int32_t) { return -1; });
        return started;
    }();
    return *engine;
}

void BM_ReadLargeFile(benchmark::State& state) {
    Engine& engine = ensureEngine();
    LargeSongOptions o;
    o.format = std::uint16_t(state.range(0));
    // Dense, overlapping notes keep a several-megabyte song within the engine's time range.
    o.notesPerChannel = 40000;
    o.maxStep = o.division / 16;
    // Eight times the largest step: a division of 96 would give steps up to 6 and lengths up to
    // 48.
    o.maxLength = o.division / 2;
    const Bytes bytes = largeSong(o);
    TempFile file(bytes);
    for (auto _ : state) {
        if (!engine.readMidiFile(file.ref())) state.SkipWithError("read failed");
    }
    // Counts the bytes of the source file, not of the song in memory.
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(bytes.size()));
    state.counters["file_MB"] = double(bytes.size()) / 1e6;
}
// Without UseRealTime the rates are per second of processor time.
BENCHMARK(BM_ReadLargeFile)->Arg(0)->Arg(1)->ArgName("format")->Unit(benchmark::kMillisecond);

void BM_ReadSmallFiles(benchmark::State& state) {
    Engine& engine = ensureEngine();
    std::vector<std::unique_ptr<TempFile>> files;
    std::size_t total = 0;
    for (int i = 0; i < 50; ++i) {
        // Formats alternate, notes per channel run from 10 to 59 and seeds from 1 to 50, so the
        // files differ but are the same in every run.
        LargeSongOptions o;
        o.format = std::uint16_t(i % 2);
        o.notesPerChannel = 10 + std::uint32_t(i);
        o.seed = std::uint32_t(i + 1);
        const Bytes b = largeSong(o);
        total += b.size();
        // Held by pointer, so the files stay put when the vector grows.
        files.push_back(std::make_unique<TempFile>(b));
    }
    for (auto _ : state) {
        for (const auto& f : files)
            if (!engine.readMidiFile(f->ref())) state.SkipWithError("read failed");
    }
    // One iteration reads all 50 files, so items per second means files per second.
    state.SetItemsProcessed(std::int64_t(state.iterations()) * std::int64_t(files.size()));
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(total));
}
BENCHMARK(BM_ReadSmallFiles)->Unit(benchmark::kMillisecond);

}  // namespace
