// Our MP3 pass (a spooled float render through LAME into a file) against the LAME command-line
// encoder on the same sound as an AIFF file, both at 128 kbit/s constant bit rate. Compare the
// two times for the ratio.
#include <benchmark/benchmark.h>

#include <fcntl.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "audio/audio_fixtures.h"
#include "audio/lame_loader.h"
#include "audio/mp3_sink.h"
#include "audio/render_spool.h"
#include "platform/unique_fd.h"

using namespace kv;

namespace {

// The LAME loader these tests bind through (a converter owns the program's one).
kv::LameLoader& Loader() {
    static kv::LameLoader loader;
    return loader;
}

constexpr std::uint32_t kFrames = 30 * 44100;  // 30 seconds of stereo

// Accepts progress without showing it and never waits for an answer, so only the encoding is
// timed.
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
    // Initialised after dir, which it needs, and only once; both benchmarks call Dir before their
    // loops, so writing the source is not timed.
    static const bool written = [] {
        kvtest::WriteFile(dir / "in.aiff", kvtest::SineAiff(kFrames, 2, 44100, 440));
        return true;
    }();
    (void)written;
    return dir;
}

void BM_EncodeSpoolToMp3(benchmark::State& state) {
    const auto& dir = Dir();
    QuietHost host;
    std::vector<float> samples;
    for (const std::int16_t v : kvtest::Sine(kFrames, 2, 44100, 440)) samples.push_back(float(v) / 32767.0f);
    RenderSpool spool(2);
    if (!spool.Append(samples).ok()) {
        state.SkipWithError("no spool");
        return;
    }
    for (auto _ : state) {
        const UniqueFd file(::open((dir / "ours.mp3").c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
        Mp3Sink sink(Loader(), file.get(), {}, {});
        if (!kv::EncodeSpoolToMp3(spool, {2, 44100}, 1.0f, sink, host, "ours.mp3")) state.SkipWithError("encoding failed");
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * kFrames * 4);
}
BENCHMARK(BM_EncodeSpoolToMp3)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LameCommandLine(benchmark::State& state) {
    const auto& dir = Dir();
    // The quotes keep a path with spaces in one piece for the shell.
    const std::string cmd = "lame --silent -b 128 '" + (dir / "in.aiff").string() + "' '" +
                            (dir / "lame.mp3").string() + "'";
    for (auto _ : state) {
        // Waits for the command to end, so starting the shell and the process is part of the time.
        if (std::system(cmd.c_str()) != 0) state.SkipWithError("lame failed");
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * kFrames * 4);
}
// The work happens in a child process, whose processor time is not counted for this one; only real
// time shows it.
BENCHMARK(BM_LameCommandLine)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
