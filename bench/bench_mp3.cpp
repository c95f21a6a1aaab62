// Our AIFF-to-MP3 transcoding against the LAME command-line encoder on the same file,
// both at 128 kbit/s constant bit rate. Compare the two times for the ratio.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "audio/aiff_to_mp3.h"
#include "audio/audio_fixtures.h"
#include "audio/lame_loader.h"

namespace {

constexpr std::uint32_t kFrames = 30 * 44100;  // 30 seconds of stereo

class QuietHost : public ProgressHost {
    class Display : public ProgressDisplay {
    public:
        bool Update(int, const std::string&) override { return true; }
        void Resume() override {}
    };

public:
    std::unique_ptr<ProgressDisplay> OpenProgress(const ProgressRequest&) override {
        return std::make_unique<Display>();
    }
    bool AskYesNo(const std::string&, const std::string&) override { return false; }
    void ShowMessage(const std::string&, const std::string&) override {}
};

const kvtest::TempDir& Dir() {
    static const kvtest::TempDir dir;
    static const bool written = [] {
        kvtest::WriteFile(dir / "in.aiff", kvtest::SineAiff(kFrames, 2, 44100, 440));
        return true;
    }();
    (void)written;
    return dir;
}

void BM_TranscodeAiffToMp3(benchmark::State& state) {
    const auto& dir = Dir();
    QuietHost host;
    for (auto _ : state) {
        std::filesystem::remove(dir / "ours.mp3");
        if (!TranscodeAiffToMp3(host, (dir / "in.aiff").wstring(), dir.path().wstring(), L"ours.mp3"))
            state.SkipWithError("transcoding failed");
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * kFrames * 4);
}
BENCHMARK(BM_TranscodeAiffToMp3)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LameCommandLine(benchmark::State& state) {
    const auto& dir = Dir();
    const std::string cmd = "lame --silent -b 128 '" + (dir / "in.aiff").string() + "' '" +
                            (dir / "lame.mp3").string() + "'";
    for (auto _ : state) {
        if (std::system(cmd.c_str()) != 0) state.SkipWithError("lame failed");
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * kFrames * 4);
}
BENCHMARK(BM_LameCommandLine)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
