// Loudness by EBU R128 and the gain that brings a render to a target under its true-peak ceiling.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "audio/loudness.h"

using namespace kv;

namespace {

constexpr double kPi = 3.14159265358979323846;

std::vector<float> Sine(unsigned frames, unsigned channels, double rate, double hz, double amplitude) {
    std::vector<float> out;
    out.reserve(std::size_t(frames) * channels);
    for (unsigned i = 0; i < frames; ++i)
        for (unsigned c = 0; c < channels; ++c) out.push_back(float(amplitude * std::sin(2 * kPi * hz * i / rate)));
    return out;
}

double Db(double v) { return std::pow(10.0, v / 20.0); }

// EBU Tech 3341's first case: a 1 kHz sine at -23 dBFS on both channels is -23 LUFS. A mono
// sound counts as heard on both sides, so the same sine in one channel is as loud.
TEST(LoudnessMeter, SineAtMinus23DbfsIsMinus23Lufs) {
    for (const unsigned channels : {2u, 1u}) {
        SCOPED_TRACE(channels);
        LoudnessMeter meter(channels, 48000);
        ASSERT_TRUE(meter.Valid());
        const auto sound = Sine(48000 * 20, channels, 48000, 1000, Db(-23));
        // In uneven blocks, as a render hands them over.
        for (std::size_t at = 0, n = 4096; at < sound.size() / channels; at += n, n = n == 4096 ? 777 : 4096)
            meter.Add(sound.data() + at * channels, std::min(n, sound.size() / channels - at));
        const auto result = meter.Result();
        ASSERT_TRUE(result);
        EXPECT_NEAR(result->integratedLufs, -23.0, 0.1);
        EXPECT_NEAR(result->peak, Db(-23), 1e-3);
    }
}

TEST(LoudnessMeter, SilenceAndNothingHaveNoLoudness) {
    LoudnessMeter empty(2, 44100);
    EXPECT_FALSE(empty.Result());
    LoudnessMeter silent(2, 44100);
    const std::vector<float> zeros(2 * 44100 * 3, 0.0f);
    silent.Add(zeros.data(), 44100 * 3);
    EXPECT_FALSE(silent.Result());
    EXPECT_FALSE(LoudnessMeter(3, 44100).Valid());
    EXPECT_FALSE(LoudnessMeter(2, 0).Valid());
}

// A sine's true peak between the samples lies above its highest sample at a frequency near a
// quarter of the rate; the sample peak does not see it, the true-peak meter does.
TEST(LoudnessMeter, TruePeakSeesBetweenTheSamples) {
    const auto sound = Sine(44100 * 2, 2, 44100, 11025, 0.5);  // samples at +-0.5 sin(phase)
    LoudnessMeter sample(2, 44100, PeakKind::Sample);
    LoudnessMeter truePeak(2, 44100, PeakKind::True);
    sample.Add(sound.data(), 44100 * 2);
    truePeak.Add(sound.data(), 44100 * 2);
    EXPECT_LE(sample.Peak(), 0.5);
    EXPECT_NEAR(truePeak.Peak(), 0.5, 0.02);
}

TEST(LoudnessGain, ReachesTheTargetUnlessTheCeilingHoldsItBack) {
    struct Case {
        double lufs, truePeak, target, gainDb;
    };
    const Case cases[] = {
        {-30.0, Db(-20), -16.0, 14.0},   // room under the ceiling: the whole way
        {-10.0, Db(-0.5), -16.0, -6.0},  // quieter: always the whole way
        {-20.0, Db(-3), -16.0, 2.0},     // the ceiling: -3 + 2 = -1 dBTP
        {-20.0, Db(-4), -16.0, 3.0},
        {-20.0, Db(-5), -16.0, 4.0},     // just fits
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.lufs << " LUFS, peak " << c.truePeak);
        const float gain = GainForLoudness(MeasuredLoudness{c.lufs, c.truePeak}, c.truePeak, c.target);
        EXPECT_NEAR(20 * std::log10(gain), c.gainDb, 1e-4);
        EXPECT_LE(20 * std::log10(c.truePeak * gain), kTruePeakCeilingDb + 1e-4);
    }
    EXPECT_EQ(GainForLoudness(std::nullopt, 0.0, -16.0), 1.0f);  // silence stays silence
}

}  // namespace
