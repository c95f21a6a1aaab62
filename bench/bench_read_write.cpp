// MIDI-to-MIDI conversion speed: a read followed by a write, for both output formats, on one
// large 16-channel song (format 0 and format 1 sources) and on a set of small files. Reports
// MB/s of source bytes and files/s.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "support/midi_builder.h"
#include "support/write_midi.h"

using namespace kv;

namespace {

using midi_builder::Bytes;
using midi_builder::TrackBuilder;

// A dense song at division 192: on every channel a note each 24 ticks (held 12), a controller
// each 96 ticks, a program change and a name; 1,000,000 ticks make about 1.3 million events and
// 6 MB, 416,000 ticks 2.5 MB. Format 0 holds it in one track (which the format 1 output splits),
// format 1 in sixteen (which format 0 merges).
Bytes denseSong(std::uint16_t format, std::uint32_t length) {
    struct Ev {
        std::uint32_t tick;
        Bytes bytes;
    };
    auto channelEvents = [length](int ch) {
        std::vector<Ev> evs;
        evs.push_back({0, {std::uint8_t(0xC0 | ch), std::uint8_t(ch * 7)}});
        for (std::uint32_t t = std::uint32_t(ch), n = 0; t + 12 < length; t += 24, ++n) {
            const auto key = std::uint8_t(36 + (n * 5 + std::uint32_t(ch)) % 60);
            evs.push_back({t, {std::uint8_t(0x90 | ch), key, std::uint8_t(40 + n % 80)}});
            evs.push_back({t + 12, {std::uint8_t(0x80 | ch), key, 64}});
            if (n % 4 == 0) evs.push_back({t + 6, {std::uint8_t(0xB0 | ch), 11, std::uint8_t(n % 128)}});
        }
        std::stable_sort(evs.begin(), evs.end(), [](const Ev& a, const Ev& b) { return a.tick < b.tick; });
        return evs;
    };
    auto emit = [](TrackBuilder& t, const std::vector<Ev>& evs) {
        std::uint32_t last = 0;
        for (const Ev& e : evs) {
            t.event(e.tick - last, e.bytes);
            last = e.tick;
        }
        t.endOfTrack();
    };
    TrackBuilder conductor;
    conductor.trackName(0, "Dense song").tempo(0, 500000).timeSignature(0, 4, 2);
    if (format == 0) {
        std::vector<Ev> all;
        for (int ch = 0; ch < 16; ++ch) {
            std::vector<Ev> evs = channelEvents(ch);
            all.insert(all.end(), evs.begin(), evs.end());
        }
        std::stable_sort(all.begin(), all.end(), [](const Ev& a, const Ev& b) { return a.tick < b.tick; });
        emit(conductor, all);
        return midi_builder::FileBuilder(0, 192).track(conductor).build();
    }
    conductor.endOfTrack();
    midi_builder::FileBuilder f(1, 192);
    f.track(conductor);
    for (int ch = 0; ch < 16; ++ch) {
        TrackBuilder t;
        t.trackName(0, "Part " + std::to_string(ch + 1));
        emit(t, channelEvents(ch));
        f.track(t);
    }
    return f.build();
}

// The engine is started once for the whole run, as the application does.
Engine& engine() {
    static const std::unique_ptr<Engine> e = [] {
        std::unique_ptr<Engine> started = Engine::start();
        if (!started) std::abort();
        return started;
    }();
    return *e;
}

std::string save(const midi_builder::TempDir& dir, const std::string& name, const Bytes& bytes) {
    const std::string path = dir.file(name);
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), long(bytes.size()));
    return path;
}

// Args: source format, output format (0 or 1), song length in ticks.
void BM_ReadWriteLarge(benchmark::State& state) {
    Engine& e = engine();
    const auto sourceFormat = std::uint16_t(state.range(0));
    const MidiLayout layout = state.range(1) == 0 ? MidiLayout::Format0 : MidiLayout::Format1;
    midi_builder::TempDir dir;
    const Bytes song = denseSong(sourceFormat, std::uint32_t(state.range(2)));
    const FileRef source{save(dir, "dense.mid", song)};
    for (auto _ : state) {
        if (!e.readMidiFile(source) || !test_write::writeMidiFile(e, dir.file("out.mid"), layout)) {
            state.SkipWithError("conversion failed");
            break;
        }
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(song.size()));
    state.counters["source_MB"] = double(song.size()) / 1e6;
    state.counters["files/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ReadWriteLarge)
    ->ArgNames({"src_format", "out_format", "ticks"})
    ->Args({0, 0, 1000000})
    ->Args({0, 1, 1000000})
    ->Args({1, 0, 1000000})
    ->Args({1, 1, 1000000})
    ->Args({0, 1, 416000})
    ->Args({1, 0, 416000})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Args: output format. 64 small files of both source formats, a few kilobytes each.
void BM_ReadWriteSmallFiles(benchmark::State& state) {
    Engine& e = engine();
    const MidiLayout layout = state.range(0) == 0 ? MidiLayout::Format0 : MidiLayout::Format1;
    midi_builder::TempDir dir;
    std::vector<FileRef> sources;
    std::int64_t bytes = 0;
    for (std::uint32_t i = 0; i < 64; ++i) {
        const Bytes song = midi_builder::largeSong({std::uint16_t(i % 2), 96, 10 + i % 30, i % 3 != 0, 100 + i});
        bytes += std::int64_t(song.size());
        sources.push_back(FileRef{save(dir, "small" + std::to_string(i) + ".mid", song)});
    }
    for (auto _ : state) {
        for (const FileRef& f : sources) {
            if (!e.readMidiFile(f) || !test_write::writeMidiFile(e, dir.file("out.mid"), layout)) {
                state.SkipWithError("conversion failed");
                return;
            }
        }
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * bytes);
    state.SetItemsProcessed(std::int64_t(state.iterations()) * std::int64_t(sources.size()));
    state.counters["files/s"] =
        benchmark::Counter(double(state.iterations() * sources.size()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ReadWriteSmallFiles)->ArgName("out_format")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
