// Render speed, the way a run uses it: start the synthesiser, load the SoundFont, render.
// KV_BENCH_DIR names a folder for the songs (kept there, so that other renderers can be timed
// on the same files); KV_BENCH_SOUNDFONT picks the SoundFont (default: the usual search).
#include <benchmark/benchmark.h>

#include <fcntl.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "audio/aiff_output.h"
#include "audio/midi_render.h"
#include "platform/progress.h"
#include "platform/unique_fd.h"
#include "support/midi_builder.h"

using namespace kv;

namespace {

constexpr int kSongs = 10;

struct Songs {
    std::unique_ptr<midi_builder::TempDir> temp;  // when no folder was given
    std::string folder;
    std::vector<std::string> paths;
    std::vector<std::vector<std::uint8_t>> bytes;  // each song held in memory, as a run renders it
    std::string soundFont;
};

const Songs& BenchSongs() {
    static const Songs songs = [] {
        Songs s;
        if (const char* dir = std::getenv("KV_BENCH_DIR"); dir && *dir) {
            s.folder = dir;
            std::filesystem::create_directories(s.folder);
        } else {
            s.temp = std::make_unique<midi_builder::TempDir>();
            s.folder = s.temp->path();
        }
        for (int i = 0; i < kSongs; ++i) {
            midi_builder::LargeSongOptions o;
            o.notesPerChannel = 120;  // with maxStep: about half a minute of sixteen channels
            o.maxStep = o.division;
            o.seed = 1000 + i;
            const auto bytes = midi_builder::largeSong(o);
            const std::string path = s.folder + "/song" + std::to_string(i) + ".mid";
            std::ofstream(path, std::ios::binary)
                .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
            s.paths.push_back(path);
            s.bytes.push_back(bytes);
        }
        const char* font = std::getenv("KV_BENCH_SOUNDFONT");
        s.soundFont = font && *font ? font : RenderService().DefaultSoundFontPath();
        return s;
    }();
    return songs;
}

// A host that shows nothing and never stops the render.
struct QuietHost final : ProgressHost {
    struct Display final : ProgressDisplay {
        bool Update(int, const std::string&) override { return true; }
        void Resume() override {}
    };
    std::unique_ptr<ProgressDisplay> OpenProgress(const ProgressRequest&) override {
        return std::make_unique<Display>();
    }
    bool AskYesNo(const std::string&, const std::string&) override { return false; }
    void ShowMessage(const std::string&, const std::string&) override {}
};

// One run from a cold synthesiser: start, choose (and so load) the SoundFont, render songs held
// in memory into AIFF files written through their descriptors, as a batch run does.
bool ColdRun(benchmark::State& state, int files) {
    const Songs& songs = BenchSongs();
    RenderService render;
    render.Start();
    if (render.SetSoundFont(songs.soundFont) != kNoErr) {
        state.SkipWithError("SoundFont cannot be loaded");
        return false;
    }
    QuietHost host;
    for (int i = 0; i < files; ++i) {
        const std::string out = songs.folder + "/out" + std::to_string(i) + ".aiff";
        const UniqueFd fd(::open(out.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
        AiffWriter writer(fd.get(), {});
        const RenderResult r =
            render.Render(songs.bytes[std::size_t(i)], writer, host, {"Rendering to AIFF", "song.mid"});
        if (r.end != RenderEnd::Rendered) {
            state.SkipWithError(("render failed: " + r.reason).c_str());
            return false;
        }
    }
    return true;
}

void BM_RenderOneFile(benchmark::State& state) {
    for (auto _ : state) {
        if (!ColdRun(state, 1)) break;
    }
}
BENCHMARK(BM_RenderOneFile)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_RenderTenFilesInOneRun(benchmark::State& state) {
    for (auto _ : state) {
        if (!ColdRun(state, kSongs)) break;
    }
}
BENCHMARK(BM_RenderTenFilesInOneRun)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

}  // namespace
