// A whole audio run as the window and the command line make it: MIDI source -> engine ->
// synthesiser -> AIFF or MP3 result in the output folder, three songs of about half a minute.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "batch/converter.h"
#include "support/midi_builder.h"

using namespace kv;

namespace {

constexpr int kSongs = 3;

// Stands in for the window: progress and messages are dropped and questions are answered with no,
// so a run never waits for a person.
class QuietHost : public ProgressHost {
    class Display : public ProgressDisplay {
    public:
        bool Update(int, const std::string&) override { return true; }
        void Resume() override {}
    };

public:
    std::unique_ptr<ProgressDisplay> OpenProgress(const ProgressRequest&) override { return std::make_unique<Display>(); }
    bool AskYesNo(const std::string&, const std::string&) override { return false; }
    void ShowMessage(const std::string&, const std::string&) override {}
};

// Holds what both benchmarks share. The folders are declared before the converter, so they are
// destroyed after it and still exist while it shuts down.
struct Setup {
    midi_builder::TempDir in, out;
    std::vector<std::filesystem::path> sources;
    std::unique_ptr<kv::Converter> converter;
    Setup() {
        kv::ConverterSetup setup;
        setup.soundFont = "/usr/share/sounds/sf2/TimGM6mb.sf2";
        setup.loadSoundFontAtStart = true;
        converter = kv::Converter::Start(setup);
        for (int i = 0; i < kSongs; ++i) {
            midi_builder::LargeSongOptions o;
            o.notesPerChannel = 120;
            o.maxStep = o.division;
            // Seeds 1000 to 1002 make the three songs differ from each other but stay the same
            // from run to run.
            o.seed = 1000 + i;
            const auto bytes = midi_builder::largeSong(o);
            const std::string path = in.path() + "/song" + std::to_string(i) + ".mid";
            // The temporary stream closes at the end of this statement, so the file is complete
            // before it is converted.
            std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
            sources.push_back(path);
        }
    }
};

// The first call pays for starting the converter and writing the songs; Run makes it before its
// timed loop.
Setup& S() {
    static Setup s;
    return s;
}

void Run(benchmark::State& state, kv::OutputFormat format) {
    Setup& s = S();
    if (!s.converter || (format == kv::OutputFormat::Mp3 && !s.converter->Mp3Available())) {
        state.SkipWithError("no converter, or no LAME");
        return;
    }
    QuietHost host;
    BatchOptions o;
    o.saveFolder = s.out.path();
    // Every iteration converts the same sources into the same folder, where the results of the one
    // before already lie.
    o.overwriteFiles = true;
    for (auto _ : state) {
        const BatchSummary r = s.converter->Run(format, s.sources, o, host);
        // A run counts only when all the songs came through; a partial one would look too fast.
        if (r.converted != kSongs) state.SkipWithError("conversion failed");
    }
}

void BM_ConvertToAiff(benchmark::State& state) { Run(state, kv::OutputFormat::Aiff); }
void BM_ConvertToMp3(benchmark::State& state) { Run(state, kv::OutputFormat::Mp3); }
// A fixed count replaces the library's own search for one: three iterations of three songs, nine
// conversions in all.
BENCHMARK(BM_ConvertToAiff)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_ConvertToMp3)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
