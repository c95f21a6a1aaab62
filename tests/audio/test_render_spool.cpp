// Normalising a finished render: the peak reaches -1 dBFS with no sample clipped, as sox
// reads the written file; the render kept in memory or in a nameless temporary file gives
// the same sound; failures of the temporary file and of the sink are passed on.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "audio/decode_tools.h"
#include "audio/render_spool.h"
#include "audio/sndfile_file.h"
#include "audio/sndfile_writer.h"
#include "support/file_size_limit.h"

using namespace kv;

namespace {

namespace fs = std::filesystem;

// A render with a few loud moments among quieter music-like sound, at the given peak.
std::vector<float> Render(std::size_t frames, float peak) {
    // Interleaved stereo: the left sample of frame i is at 2 * i and the right one at 2 * i + 1,
    // so n frames take 2n floats.
    std::vector<float> out(frames * 2);
    for (std::size_t i = 0; i < frames; ++i) {
        const double t = double(i) / 44100;
        // The swell moves between 0.3 and 1.0 and first tops out after about 0.36 s, some 15750
        // frames, so a shorter render has no full-height moment.
        const double swell = 0.3 + 0.7 * std::fabs(std::sin(2 * std::numbers::pi * 0.7 * t));
        out[2 * i] = float(swell * std::sin(2 * std::numbers::pi * 300 * t));
        out[2 * i + 1] = float(swell * 0.8 * std::sin(2 * std::numbers::pi * 450 * t));
    }
    const float p = PeakOf(out);
    for (float& v : out) v *= peak / p;
    return out;
}

// Writes the spool through the writer, normalised, and reads it back with sox.
std::optional<kvtest::Sound> NormaliseToFile(const RenderSpool& spool, const fs::path& out,
                                             SndfileSettings settings = {}) {
    kvtest::SndfileFile w;
    if (!w.Open(out, settings, spool.channels(), 44100, {}).ok()) return std::nullopt;
    const float gain = GainForPeak(spool.Peak());
    const AudioFileResult r = spool.Replay(gain, [&](std::span<const float> f) { return w.Write(f.data(), f.size() / 2); });
    // Close has to succeed before the file is decoded, since a container may finish its header or
    // last block there. A failed step gives nullopt, and the caller's ASSERT stops the test.
    if (!r.ok() || !w.Close().ok()) return std::nullopt;
    return kvtest::DecodeWith(settings.container == SndfileContainer::Flac ? kvtest::Decoder::Flac : kvtest::Decoder::Sox, out);
}

double Dbfs(float v) { return 20 * std::log10(double(v)); }

TEST(Normalise, GainForPeak) {
    // 10^(-1/20) is about 0.8913, so a peak of 0.5 asks for a gain near 1.783 and a peak of 2.0
    // for one near 0.446.
    const double target = std::pow(10.0, -1.0 / 20);
    EXPECT_NEAR(GainForPeak(0.5f), target / 0.5, 1e-6);
    EXPECT_NEAR(GainForPeak(2.0f), target / 2.0, 1e-6) << "a render that went over full scale comes down";
    EXPECT_NEAR(GainForPeak(0.5f, -3.0), std::pow(10.0, -3.0 / 20) / 0.5, 1e-6);
    // Silence, NaN and infinity give no peak to scale by; a gain of one leaves such a render as it
    // is instead of spreading infinity or NaN through it.
    EXPECT_EQ(GainForPeak(0.0f), 1.0f);
    EXPECT_EQ(GainForPeak(std::nanf("")), 1.0f);
    EXPECT_EQ(GainForPeak(INFINITY), 1.0f);
    // The bare ratio would be about 8.9 million here; the cap holds the gain for a nearly silent
    // render.
    EXPECT_FLOAT_EQ(GainForPeak(1e-7f), float(kMaxNormaliseGain));
    // The scaled peak never lands above the target, whatever the rounding.
    for (float p = 0.013f; p < 3.0f; p *= 1.0137f) EXPECT_LE(double(p * GainForPeak(p)), target) << p;
}

TEST(Normalise, PeakOfAndPcm16) {
    // The loudest sample is negative, so the check fails if the sign is not dropped, and also if
    // the NaN wins a comparison.
    const std::vector<float> v = {0.25f, -0.75f, std::nanf(""), 0.5f};
    EXPECT_EQ(PeakOf(v), 0.75f);
    const std::vector<float> f = {0.0f, 1.0f, -1.0f, 2.0f, -2.0f, 0.5f, std::nanf(""), 1.0f / 32767};
    std::vector<std::int16_t> s(f.size());
    FloatToPcm16(f, s.data());
    // Full scale is 32767 steps: 0.5 gives 16383.5 and rounds to 16384, -1.0 gives -32767, and
    // only the overloud -2.0 reaches -32768. NaN becomes 0.
    EXPECT_EQ(s, (std::vector<std::int16_t>{0, 32767, -32767, 32767, -32768, 16384, 0, 1}));
}

struct LevelCase {
    const char* why;
    float peak;
    SndfileContainer container;
    PcmDepth depth;
};

TEST(Normalise, WrittenFileReachesMinusOneDbfsWithNoSampleClipped) {
    const LevelCase cases[] = {
        {"a quiet render, as FluidSynth's default gain gives", 0.16f, SndfileContainer::Wav, PcmDepth::Bits16},
        {"a render over full scale in float", 1.8f, SndfileContainer::Wav, PcmDepth::Bits16},
        {"24-bit FLAC", 0.05f, SndfileContainer::Flac, PcmDepth::Bits24},
    };
    for (const LevelCase& c : cases) {
        SCOPED_TRACE(c.why);
        kvtest::TempDir dir;
        RenderSpool spool(2);
        const auto render = Render(44100 * 2, c.peak);
        ASSERT_TRUE(spool.Append(render).ok());
        EXPECT_FLOAT_EQ(spool.Peak(), c.peak);
        SndfileSettings settings;
        settings.container = c.container;
        settings.depth = c.depth;
        const auto s = NormaliseToFile(spool, dir / (std::string("n") + std::string(kvtest::SndfileExtension(c.container))), settings);
        ASSERT_TRUE(s);
        EXPECT_EQ(s->Frames(), 44100u * 2);
        EXPECT_NEAR(Dbfs(s->Peak()), -1.0, 0.1);
        std::size_t clipped = 0;
        // 32767 / 32768 is the highest value a 16-bit sample can decode to, so anything at or
        // above it counts as clipped. The normalised peak, near 0.891, stays well below.
        for (const float v : s->samples) clipped += std::fabs(v) >= 32767.0f / 32768;
        EXPECT_EQ(clipped, 0u);
        // Scaled, not shaped: both channels keep their tone and their balance.
        EXPECT_NEAR(kvtest::Pitch(*s, 0), 300.0, 1.0);
        EXPECT_NEAR(kvtest::Pitch(*s, 1), 450.0, 1.5);
        EXPECT_NEAR(s->Peak(1) / s->Peak(0), 0.8, 0.01);
    }
}

TEST(RenderSpool, ARenderPastTheMemoryBudgetGoesToANamelessFileAndComesBackTheSame) {
    kvtest::TempDir dir;
    const auto render = Render(100000, 0.4f);
    RenderSpool inMemory(2);
    RenderSpool spilled(2, 64 * 1024, dir.path());
    // A step is 999 whole frames, never half a frame. The 200000 floats take 100 full steps and a
    // last one of 200 floats, and they far exceed the 65536 given to the second spool.
    for (std::size_t at = 0; at < render.size(); at += 2 * 999) {
        const std::span<const float> part(render.data() + at, std::min<std::size_t>(2 * 999, render.size() - at));
        ASSERT_TRUE(inMemory.Append(part).ok());
        ASSERT_TRUE(spilled.Append(part).ok());
    }
    EXPECT_FALSE(inMemory.Spilled());
    EXPECT_TRUE(spilled.Spilled());
    EXPECT_TRUE(fs::is_empty(dir.path())) << "the temporary file has a name";
    EXPECT_EQ(spilled.Frames(), 100000u);
    EXPECT_EQ(spilled.Peak(), inMemory.Peak());
    for (const RenderSpool* s : {&inMemory, &spilled}) {
        std::vector<float> back;
        std::size_t largest = 0;
        // Half is a power of two, so scaling by it is exact in float and the samples can be
        // compared with != rather than within a tolerance.
        ASSERT_TRUE(s->Replay(0.5f, [&](std::span<const float> f) {
                         largest = std::max(largest, f.size() / 2);
                         back.insert(back.end(), f.begin(), f.end());
                         return AudioFileResult{};
                     }).ok());
        EXPECT_LE(largest, RenderSpool::kReplayBlockFrames);
        ASSERT_EQ(back.size(), render.size());
        std::size_t wrong = 0;
        for (std::size_t i = 0; i < render.size(); ++i) wrong += back[i] != render[i] * 0.5f;
        EXPECT_EQ(wrong, 0u);
    }
}

TEST(RenderSpool, FailuresOfTheTemporaryFileAndOfTheSinkArePassedOn) {
    kvtest::TempDir dir;
    const auto render = Render(50000, 0.4f);
    {
        // The folder is never created and the budget is tiny, so the first Append has to spill and
        // fails. Later calls repeat that error, even Replay, whose sink would accept everything.
        RenderSpool spool(2, 1024, dir / "missing");
        const AudioFileResult r = spool.Append(render);
        EXPECT_EQ(r.error, AudioFileError::FolderMissing);
        EXPECT_EQ(spool.Append(render).error, AudioFileError::FolderMissing) << "the failure is kept";
        EXPECT_EQ(spool.Replay(1, [](auto) { return AudioFileResult{}; }).error, AudioFileError::FolderMissing);
    }
    {
        RenderSpool spool(2, 1024, dir.path());
        FileSizeLimit limit(4096);
        ASSERT_TRUE(limit.ok());
        // The file is written a large block at a time: a few renders' worth reaches it.
        AudioFileResult r;
        // The loop ends at the first failure, so r holds the error the limit caused and not the
        // result of a later Append.
        for (int i = 0; i < 8 && r.ok(); ++i) r = spool.Append(render);
        EXPECT_EQ(r.error, AudioFileError::TooLarge);
    }
    {
        RenderSpool spool(2);
        ASSERT_TRUE(spool.Append(render).ok());
        int calls = 0;
        const AudioFileResult r = spool.Replay(1, [&](auto) {
            ++calls;
            return AudioFileResult::FromErrno(ENOSPC);
        });
        EXPECT_EQ(r.error, AudioFileError::DiskFull);
        EXPECT_EQ(calls, 1) << "the replay goes on after its sink failed";
    }
    {
        RenderSpool spool(2);
        const std::vector<float> half = {0.1f, 0.2f, 0.3f};
        // Three floats are one and a half stereo frames. The block is refused whole, so its
        // complete first frame is not kept either.
        EXPECT_FALSE(spool.Append(half).ok()) << "half a frame";
        EXPECT_EQ(spool.Frames(), 0u);
    }
}

}  // namespace
