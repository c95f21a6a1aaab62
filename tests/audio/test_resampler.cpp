// The streaming rate change: exact lengths, pitch and channels kept, a real low-pass filter
// (no aliasing, as dropping or repeating samples would give), and the same output however
// the input is cut into blocks.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "audio/decode_tools.h"
#include "audio/resampler.h"

using namespace kv;

namespace {

std::vector<float> Resample(Resampler& r, const std::vector<float>& in, std::size_t block) {
    std::vector<float> out;
    const std::size_t ch = r.channels();
    for (std::size_t at = 0; at < in.size(); at += block * ch) {
        const std::size_t n = std::min(block * ch, in.size() - at);
        EXPECT_TRUE(r.Process(std::span<const float>(in.data() + at, n), out)) << r.Error();
    }
    EXPECT_TRUE(r.Finish(out)) << r.Error();
    return out;
}

kvtest::Sound AsSound(std::vector<float> samples, int channels, int rate) {
    kvtest::Sound s;
    s.channels = channels;
    s.rate = rate;
    s.samples = std::move(samples);
    return s;
}

// Amplitude of one frequency on one channel, by a Hann-windowed correlation over the middle
// of the sound (away from the filter's edges); 1.0 for a full-scale sine.
double LevelAt(const kvtest::Sound& s, int channel, double hz) {
    const std::size_t from = s.Frames() / 4, to = s.Frames() * 3 / 4;
    double re = 0, im = 0, weight = 0;
    for (std::size_t i = from; i < to; ++i) {
        const double hann = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * double(i - from) / double(to - from));
        const double w = 2 * std::numbers::pi * hz * double(i) / s.rate;
        re += hann * s.At(i, channel) * std::cos(w);
        im += hann * s.At(i, channel) * std::sin(w);
        weight += hann;
    }
    return 2 * std::hypot(re, im) / weight;
}

TEST(Resampler, LengthIsTheRatioOfTheRatesRounded) {
    EXPECT_EQ(Resampler::OutputFrames(44100, 44100, 48000), 48000u);
    EXPECT_EQ(Resampler::OutputFrames(1, 44100, 48000), 1u);
    EXPECT_EQ(Resampler::OutputFrames(100, 48000, 22050), 46u);  // 45.94
    EXPECT_EQ(Resampler::OutputFrames(0, 44100, 48000), 0u);
    // Three hours at 192 kHz does not overflow.
    EXPECT_EQ(Resampler::OutputFrames(std::uint64_t(3) * 3600 * 192000, 192000, 48000), std::uint64_t(3) * 3600 * 48000);
}

struct RateCase {
    unsigned from, to;
    ResampleQuality quality;
};

class ResamplerRates : public ::testing::TestWithParam<RateCase> {};

TEST_P(ResamplerRates, ToneKeepsItsPitchLevelAndChannelAndTheLengthIsExact) {
    const RateCase c = GetParam();
    const std::size_t inFrames = c.from + 777;
    const auto in = kvtest::TwoTones(inFrames, 2, c.from, 300, 450, 0.5);
    auto r = Resampler::Create(2, c.from, c.to, c.quality);
    ASSERT_TRUE(r);
    const auto out = Resample(*r, in, 1000);
    ASSERT_EQ(out.size() % 2, 0u);
    EXPECT_EQ(out.size() / 2, Resampler::OutputFrames(inFrames, c.from, c.to));
    EXPECT_EQ(r->OutputFramesGiven(), out.size() / 2);
    const auto s = AsSound(out, 2, int(c.to));
    EXPECT_NEAR(kvtest::Pitch(s, 0), 300.0, 0.5);
    EXPECT_NEAR(kvtest::Pitch(s, 1), 450.0, 0.5);
    EXPECT_NEAR(LevelAt(s, 0, 300), 0.5, 0.01);
    EXPECT_LT(LevelAt(s, 0, 450), 0.001) << "the channels ran into each other";
    // Not delayed: the tone starts where it started (within a few frames of the filter).
    std::size_t firstLoud = 0;
    while (firstLoud < s.Frames() && std::fabs(s.At(firstLoud, 0)) < 0.1f) ++firstLoud;
    EXPECT_LT(firstLoud, std::size_t(c.to / 300 / 4 + 4));
}

INSTANTIATE_TEST_SUITE_P(Rates, ResamplerRates,
                         ::testing::Values(RateCase{44100, 48000, ResampleQuality::Medium},
                                           RateCase{44100, 48000, ResampleQuality::Best},
                                           RateCase{22050, 48000, ResampleQuality::Medium},
                                           RateCase{96000, 48000, ResampleQuality::Medium},
                                           RateCase{48000, 48000, ResampleQuality::Medium}));

// Going down from 96 kHz to 48 kHz, a 30 kHz tone lies above the new band. Dropping every
// other sample folds it down to 18 kHz at full level; a proper filter removes it.
TEST(Resampler, ToneAboveTheNewBandIsFilteredOutNotFoldedDown) {
    const auto in = kvtest::TwoTones(96000, 1, 96000, 30000, 0, 0.5);
    auto r = Resampler::Create(1, 96000, 48000);
    ASSERT_TRUE(r);
    const auto s = AsSound(Resample(*r, in, 4096), 1, 48000);
    EXPECT_LT(LevelAt(s, 0, 18000), 0.5 * 1e-4);  // at least 80 dB down
    // Going up, repeating or interpolating samples leaves an image of an 18 kHz tone at
    // 44.1 - 18 = 26.1 kHz, which lands at 48 - 26.1 = 21.9 kHz; the filter leaves none.
    const auto up = kvtest::TwoTones(44100, 1, 44100, 18000, 0, 0.5);
    auto r2 = Resampler::Create(1, 44100, 48000);
    ASSERT_TRUE(r2);
    const auto u = AsSound(Resample(*r2, up, 4096), 1, 48000);
    EXPECT_NEAR(LevelAt(u, 0, 18000), 0.5, 0.01);
    EXPECT_LT(LevelAt(u, 0, 21900), 0.5 * 1e-4);
}

TEST(Resampler, TheWayTheInputIsCutDoesNotChangeTheOutput) {
    const auto in = kvtest::TwoTones(30000, 2, 44100, 300, 450);
    std::vector<std::vector<float>> outs;
    for (const std::size_t block : {1u, 7u, 1000u, 30000u}) {
        auto r = Resampler::Create(2, 44100, 48000);
        ASSERT_TRUE(r);
        outs.push_back(Resample(*r, in, block));
    }
    for (std::size_t k = 1; k < outs.size(); ++k) {
        ASSERT_EQ(outs[k].size(), outs[0].size());
        double worst = 0;
        for (std::size_t i = 0; i < outs[0].size(); ++i) worst = std::max(worst, double(std::fabs(outs[k][i] - outs[0][i])));
        EXPECT_LT(worst, 1e-5) << k;
    }
}

TEST(Resampler, ShortAndEmptyStreamsAndResetGiveExactLengths) {
    auto r = Resampler::Create(2, 44100, 48000);
    ASSERT_TRUE(r);
    std::vector<float> out;
    EXPECT_TRUE(r->Finish(out));
    EXPECT_TRUE(out.empty());
    r->Reset();
    const std::vector<float> three = {0.1f, 0.1f, 0.2f, 0.2f, 0.3f, 0.3f};
    out.clear();
    EXPECT_TRUE(r->Process(three, out));
    EXPECT_TRUE(r->Finish(out));
    EXPECT_EQ(out.size() / 2, Resampler::OutputFrames(3, 44100, 48000));
}

TEST(Resampler, MisuseIsRefused) {
    EXPECT_FALSE(Resampler::Create(0, 44100, 48000));
    EXPECT_FALSE(Resampler::Create(2, 0, 48000));
    EXPECT_FALSE(Resampler::Create(2, 44100, 0));
    EXPECT_FALSE(Resampler::Create(2, 1000, 300000));  // beyond 1:256
    auto r = Resampler::Create(2, 44100, 48000);
    ASSERT_TRUE(r);
    std::vector<float> out;
    const std::vector<float> odd = {0.1f, 0.2f, 0.3f};
    EXPECT_FALSE(r->Process(odd, out));
    EXPECT_FALSE(r->Error().empty());
    r->Reset();
    EXPECT_TRUE(r->Finish(out));
    const std::vector<float> frame = {0.1f, 0.2f};
    EXPECT_FALSE(r->Process(frame, out)) << "input after the end";
}

}  // namespace
