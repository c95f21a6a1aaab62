// Writing one minute of stereo sound in each output format: speed (as a multiple of real
// time) and the size of the result. The sound is music-like (chords with a swell and a little
// noise) so that the lossless and lossy coders have real work. Opus includes the change from
// 44100 to 48000 Hz, as a render at the default rate needs it.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <numbers>
#include <vector>

#include "audio/audio_fixtures.h"
#include "audio/mp3_encoder.h"
#include "audio/mp3_options.h"
#include "audio/render_spool.h"
#include "audio/resampler.h"
#include "audio/sndfile_file.h"
#include "audio/sndfile_writer.h"

using namespace kv;

namespace {

// The LAME loader these tests bind through (a converter owns the program's one).
kv::LameLoader& Loader() {
    // A function-local static is built on the first call and then shared, so the SetSearch, Bind,
    // Table and Unbind calls in BM_Mp3 all act on the same loader.
    static kv::LameLoader loader;
    return loader;
}

namespace fs = std::filesystem;

constexpr unsigned kRate = 44100;
// 60 * 44100 = 2,646,000 frames. In blocks of 4096 that makes 646 passes, the last with 4,080
// frames, which is why each loop takes the minimum of kBlock and what is left.
constexpr std::size_t kFrames = 60 * kRate;
constexpr std::size_t kBlock = 4096;

// Interleaved stereo, 5,292,000 floats, made once on the first call. Callers fetch it before their
// timed loop, so the synthesis is not measured, and the fixed seed gives every benchmark the same
// input.
const std::vector<float>& Minute() {
    static const std::vector<float> sound = [] {
        std::vector<float> s(kFrames * 2);
        const double chord[] = {220.0, 277.18, 329.63, 440.0};
        std::uint32_t seed = 7;
        for (std::size_t i = 0; i < kFrames; ++i) {
            const double t = double(i) / kRate;
            // One swell lasts four seconds and runs between 0 and 1: full at t = 1, silent at t =
            // 3. The coders therefore meet both loud and nearly silent passages.
            const double swell = 0.5 + 0.5 * std::sin(2 * std::numbers::pi * 0.25 * t);
            double l = 0, r = 0;
            for (int k = 0; k < 4; ++k) {
                // The chord moves every two seconds through the factors 1, 1.5 and 2, then starts
                // over. At t = 5, int(2.5) % 3 is 2, so 220 Hz becomes 440 Hz.
                const double f = chord[k] * (1 + 0.5 * (int(t / 2) % 3));
                l += std::sin(2 * std::numbers::pi * f * t) / (k + 1);
                // The slight detuning and the phase offset k keep the right channel from being a
                // copy of the left, which a stereo coder could store almost for free.
                r += std::sin(2 * std::numbers::pi * f * 1.003 * t + k) / (k + 1);
            }
            // The unsigned product wraps modulo 2^32, as this generator needs. The upper 24 bits
            // scaled by 2^24 give [0, 1), so the noise stays within -0.005 to 0.005.
            seed = seed * 1664525u + 1013904223u;
            const double noise = (double(seed >> 8) / double(1 << 24) - 0.5) * 0.01;
            // The four partials add up to at most 1 + 1/2 + 1/3 + 1/4, about 2.08. Times 0.2 plus
            // the noise that stays below 0.43, so nothing clips when converted to PCM.
            s[2 * i] = float(0.2 * swell * l + noise);
            s[2 * i + 1] = float(0.2 * swell * r - noise);
        }
        return s;
    }();
    return sound;
}

const kvtest::TempDir& Dir() {
    static const kvtest::TempDir dir;
    return dir;
}

void Report(benchmark::State& state, const fs::path& out) {
    // Each iteration writes the same path afresh, so this is the size of one encoded minute, not a
    // sum over iterations.
    state.counters["bytes"] = double(fs::file_size(out));
    // kIsRate divides by the measured time: 10 iterations in 2 seconds give 600 / 2 = 300 times
    // real time.
    state.counters["x_realtime"] =
        benchmark::Counter(60.0 * double(state.iterations()), benchmark::Counter::kIsRate);
}

void WriteWithSndfile(benchmark::State& state, SndfileSettings settings, unsigned outRate) {
    const auto& sound = Minute();
    const fs::path out = Dir() / ("bench" + std::string(kvtest::SndfileExtension(settings.container)));
    for (auto _ : state) {
        kvtest::SndfileFile w;
        if (!w.Open(out, settings, 2, outRate, {"Bench", SoftwareTag()}).ok()) {
            state.SkipWithError("open failed");
            return;
        }
        std::optional<Resampler> resampler;
        // The benchmark's argument is read only here, when the rates differ. A new resampler for
        // each iteration keeps one pass's filter state out of the next.
        if (outRate != kRate) resampler = Resampler::Create(2, kRate, outRate, ResampleQuality(state.range(0)));
        std::vector<float> converted;
        bool ok = true;
        for (std::size_t at = 0; ok && at < kFrames; at += kBlock) {
            const std::span<const float> block(sound.data() + 2 * at, 2 * std::min(kBlock, kFrames - at));
            if (resampler) {
                // Emptied before each call, so that only this block's output is written. The frame
                // count comes from the vector, as a rate change yields a different number of
                // frames than went in.
                converted.clear();
                ok = resampler->Process(block, converted) && w.Write(converted.data(), converted.size() / 2).ok();
            } else {
                ok = w.Write(block.data(), block.size() / 2).ok();
            }
        }
        // The filter still holds the end of the sound after the last block. Without this step the
        // file would lose its tail.
        if (resampler) {
            converted.clear();
            ok = ok && resampler->Finish(converted) && w.Write(converted.data(), converted.size() / 2).ok();
        }
        // Closing belongs to the timed work, and its result counts as much as that of the writes.
        if (!ok || !w.Close().ok()) state.SkipWithError("write failed");
    }
    Report(state, out);
}

void BM_Wav16(benchmark::State& s) { WriteWithSndfile(s, {SndfileContainer::Wav, PcmDepth::Bits16}, kRate); }
void BM_Wav24(benchmark::State& s) { WriteWithSndfile(s, {SndfileContainer::Wav, PcmDepth::Bits24}, kRate); }
void BM_Flac16(benchmark::State& s) { WriteWithSndfile(s, {SndfileContainer::Flac, PcmDepth::Bits16}, kRate); }
void BM_Flac24(benchmark::State& s) { WriteWithSndfile(s, {SndfileContainer::Flac, PcmDepth::Bits24}, kRate); }
void BM_Aiff16(benchmark::State& s) { WriteWithSndfile(s, {SndfileContainer::Aiff, PcmDepth::Bits16}, kRate); }
void BM_VorbisQ05(benchmark::State& s) {
    WriteWithSndfile(s, {SndfileContainer::OggVorbis, PcmDepth::Bits16, 0.5}, kRate);
}
// Argument: 0 best resampling filter, 1 medium.
void BM_Opus128Resampled(benchmark::State& s) {
    SndfileSettings settings{SndfileContainer::Opus};
    settings.opusKbps = 128;
    WriteWithSndfile(s, settings, 48000);
}
// The output rate equals kRate in this and the next five, so their argument 0 has no effect.
BENCHMARK(BM_Wav16)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Wav24)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Aiff16)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Flac16)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Flac24)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_VorbisQ05)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
// The argument is a ResampleQuality as an integer, which WriteWithSndfile casts back.
BENCHMARK(BM_Opus128Resampled)
    ->Arg(int(ResampleQuality::Medium))
    ->Arg(int(ResampleQuality::Best))
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// MP3 through the bound LAME library with the new settings, tags and info frame.
void BM_Mp3(benchmark::State& state) {
    Mp3Encoder binding{Loader()};
    Loader().SetSearch(DefaultLameSearch());
    // The function table is read only after a successful bind. On failure the benchmark ends here,
    // before there is a file to report on.
    if (Loader().Bind(binding) != 0) {
        state.SkipWithError("no LAME library");
        return;
    }
    // One integer carries mode and value: 320 gives Cbr at 320, 0 gives Vbr quality 0, and -4
    // gives Vbr quality 4.
    const Mp3Settings settings = state.range(0) > 0 ? Mp3Settings{Mp3Mode::Cbr, int(state.range(0)), 0}
                                                    : Mp3Settings{Mp3Mode::Vbr, 0, int(-state.range(0))};
    const LameFunctions extras = Loader().Table();
    const auto& sound = Minute();
    std::vector<std::int16_t> pcm(sound.size());
    // Converted once, ahead of the loop, so the timing covers the encoder and the file but not the
    // change to 16 bits.
    FloatToPcm16(sound, pcm.data());
    const fs::path out = Dir() / "bench.mp3";
    std::vector<unsigned char> buf(Mp3Encoder::kEncodedSize);
    for (auto _ : state) {
        const LameFunctions& lame = Loader().Table();
        // A handle encodes a single stream, so each iteration needs its own. Settings and tags
        // must be in place before initParams, which fixes the parameters for the encoding.
        LameHandle h = lame.init();
        lame.setInSampleRate(h, int(kRate));
        lame.setNumChannels(h, 2);
        bool ok = ApplyMp3Settings(h, extras, settings, kRate).ok() && ApplyMp3Tags(h, extras, {"Bench", SoftwareTag()}).ok() &&
                  lame.initParams(h) >= 0;
        const int fd = ::open(out.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        // A negative n is an encoder error. Zero is normal, as LAME may hold input back until it
        // has a frame. A short write also counts as failure, and once ok is false nothing more is
        // written.
        const auto put = [&](int n) { ok = ok && n >= 0 && ::write(fd, buf.data(), std::size_t(n)) == n; };
        for (std::size_t at = 0; ok && at < kFrames; at += Mp3Encoder::kMaxFramesPerCall) {
            const int n = int(std::min(Mp3Encoder::kMaxFramesPerCall, kFrames - at));
            put(lame.encodeBufferInterleaved(h, pcm.data() + 2 * at, n, buf.data(), int(buf.size())));
        }
        // Flushing brings out the frames LAME still holds. It has to precede the info frame, which
        // describes the finished stream.
        if (ok) put(lame.encodeFlush(h, buf.data(), int(buf.size())));
        ok = ok && WriteLameInfoFrame(h, extras, fd).ok();
        lame.close(h);
        ::close(fd);
        if (!ok) state.SkipWithError("encoding failed");
    }
    // Failed iterations come through here too, so the loader lets go of binding before that local
    // object is destroyed.
    Loader().Unbind(binding);
    Report(state, out);
}
// Positive: constant kbit/s; zero or negative: VBR quality (V0, V2, V4).
BENCHMARK(BM_Mp3)->Arg(128)->Arg(320)->Arg(0)->Arg(-2)->Arg(-4)->Unit(benchmark::kMillisecond)->UseRealTime();

// The rate change alone, for one minute.
void BM_Resample44100To48000(benchmark::State& state) {
    const auto& sound = Minute();
    std::vector<float> out;
    // 48000 / 44100 is about 1.09, so twice the input size leaves ample room, and clear() keeps
    // the capacity. Growing the vector thus stays out of the timing.
    out.reserve(sound.size() * 2);
    for (auto _ : state) {
        auto r = Resampler::Create(2, kRate, 48000, ResampleQuality(state.range(0)));
        out.clear();
        for (std::size_t at = 0; at < kFrames; at += kBlock)
            r->Process(std::span<const float>(sound.data() + 2 * at, 2 * std::min(kBlock, kFrames - at)), out);
        r->Finish(out);
        // Makes the result count as used, so the compiler cannot drop work whose output nobody
        // reads.
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["x_realtime"] = benchmark::Counter(60.0 * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Resample44100To48000)
    ->Arg(int(ResampleQuality::Medium))
    ->Arg(int(ResampleQuality::Best))
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Keeping a minute for normalising and playing it back scaled: in memory, and spilled to a
// temporary file past a 1 MiB budget.
void BM_NormaliseSpool(benchmark::State& state) {
    const auto& sound = Minute();
    for (auto _ : state) {
        // Argument 1 sets the budget to 1,048,576 bytes, about a twentieth of the 21,168,000 bytes
        // the sound takes as floats; argument 0 keeps the default budget.
        RenderSpool spool(2, state.range(0) ? std::size_t(1) << 20 : RenderSpool::kDefaultMemoryBytes, Dir().path());
        for (std::size_t at = 0; at < kFrames; at += kBlock)
            spool.Append(std::span<const float>(sound.data() + 2 * at, 2 * std::min(kBlock, kFrames - at)));
        double sum = 0;
        // The gain depends on the peak of the whole sound, so replay can start only after the last
        // Append.
        spool.Replay(GainForPeak(spool.Peak()), [&](std::span<const float> f) {
            sum += f[0];
            return AudioFileResult{};
        });
        benchmark::DoNotOptimize(sum);
    }
    state.counters["x_realtime"] = benchmark::Counter(60.0 * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_NormaliseSpool)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
