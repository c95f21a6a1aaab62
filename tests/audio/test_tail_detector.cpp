// The song's tail: kept while it sounds, ended once it stays below -90 dBFS, stopped with a
// fade at the 30 s bound; checked on made-up decays and on a real FluidSynth release tail.
#include <fluidsynth.h>
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <numbers>
#include <vector>

#include "audio/tail_detector.h"

using namespace kv;

namespace {

constexpr unsigned kRate = 44100;
constexpr std::size_t kBlock = 512;

// Feeds a tail from gen(frame, channel) in blocks until the detector is done (or a limit).
template <typename Gen>
TailState FeedTail(TailDetector& d, Gen gen, unsigned channels = 2, std::size_t block = kBlock,
              std::vector<float>* kept = nullptr) {
    std::vector<float> b;
    for (int guard = 0; guard < 1 << 20 && !d.Done(); ++guard) {
        const std::size_t n = d.NextBlockFrames(block);
        b.assign(n * channels, 0);
        for (std::size_t f = 0; f < n; ++f)
            for (unsigned c = 0; c < channels; ++c) b[f * channels + c] = gen(d.Frames() + f, c);
        d.Feed(b);
        if (kept) kept->insert(kept->end(), b.begin(), b.end());
    }
    return d.State();
}

double Seconds(std::uint64_t frames) { return double(frames) / kRate; }

TEST(TailDetector, ADecayEndsWhereItFallsBelowMinus90DbfsPlusTheHold) {
    // -6 dBFS falling 60 dB a second: below -90 dBFS after 1.4 s.
    const auto decay = [](std::uint64_t i, unsigned) {
        const double t = double(i) / kRate;
        return float(0.5 * std::pow(10.0, -3.0 * t) * std::sin(2 * std::numbers::pi * 300 * t));
    };
    TailDetector d(kRate, 2);
    EXPECT_EQ(FeedTail(d, decay), TailState::Silent);
    EXPECT_NEAR(Seconds(d.Frames()), 1.4 + 0.05, double(2 * kBlock) / kRate);
}

TEST(TailDetector, TheThresholdIsMinus90Dbfs) {
    struct Case {
        double dbfs;
        TailState end;
    } cases[] = {{-89.0, TailState::BoundReached}, {-91.0, TailState::Silent}};
    for (const Case& c : cases) {
        const double a = std::pow(10.0, c.dbfs / 20);
        TailDetector d(kRate, 2, {.maxSeconds = 2.0});
        EXPECT_EQ(FeedTail(d, [a](std::uint64_t i, unsigned) { return float(i % 2 ? a : -a); }), c.end) << c.dbfs;
    }
}

TEST(TailDetector, SoundOnEitherChannelKeepsItRinging) {
    for (unsigned loud = 0; loud < 2; ++loud) {
        TailDetector d(kRate, 2, {.maxSeconds = 1.0});
        EXPECT_EQ(FeedTail(d, [loud](std::uint64_t, unsigned c) { return c == loud ? 0.01f : 0.0f; }), TailState::BoundReached);
    }
    // One channel: every sample is that channel's.
    TailDetector mono(kRate, 1, {.maxSeconds = 1.0});
    EXPECT_EQ(FeedTail(mono, [](std::uint64_t i, unsigned) { return i % 3 == 0 ? 0.01f : 0.0f; }, 1), TailState::BoundReached);
}

TEST(TailDetector, SilenceFromTheStartEndsAfterTheHoldAndAShortPauseDoesNot) {
    TailDetector quiet(kRate, 2);
    EXPECT_EQ(FeedTail(quiet, [](std::uint64_t, unsigned) { return 0.0f; }), TailState::Silent);
    EXPECT_GE(quiet.Frames(), std::uint64_t(0.05 * kRate));
    EXPECT_LT(quiet.Frames(), std::uint64_t(0.05 * kRate) + kBlock);

    // 30 ms of silence (a gap between echoes) and then sound again for a second.
    const auto gap = [](std::uint64_t i, unsigned) {
        const double t = double(i) / kRate;
        return t >= 0.1 && t < 0.13 ? 0.0f : t < 1.13 ? 0.2f : 0.0f;
    };
    TailDetector d(kRate, 2);
    EXPECT_EQ(FeedTail(d, gap), TailState::Silent);
    EXPECT_GT(Seconds(d.Frames()), 1.13);
}

TEST(TailDetector, ATailThatNeverEndsStopsAtTheBoundFadingOut) {
    TailDetector d(kRate, 2);
    std::vector<float> kept;
    // Blocks that do not divide the bound: the last one is cut to land on it.
    EXPECT_EQ(FeedTail(d, [](std::uint64_t, unsigned) { return 0.5f; }, 2, 1000, &kept), TailState::BoundReached);
    ASSERT_EQ(d.Frames(), std::uint64_t(30 * kRate));
    ASSERT_EQ(kept.size(), 2 * 30 * std::size_t(kRate));
    const std::size_t fadeFrom = 30 * kRate - kRate / 10;
    EXPECT_EQ(kept[2 * (fadeFrom - 1)], 0.5f);
    EXPECT_LT(kept[kept.size() - 1], 0.5f / 4000);
    float prev = 1;
    bool falling = true;
    for (std::size_t f = fadeFrom; f < 30 * kRate; ++f) {
        falling = falling && kept[2 * f] <= prev && kept[2 * f + 1] == kept[2 * f];
        prev = kept[2 * f];
    }
    EXPECT_TRUE(falling);
    EXPECT_EQ(d.NextBlockFrames(512), 0u);
    std::vector<float> more(1024, 0.5f);
    EXPECT_EQ(d.Feed(more), TailState::BoundReached);
    EXPECT_EQ(d.Frames(), std::uint64_t(30 * kRate));
    EXPECT_EQ(more[0], 0.5f) << "a block after the end was touched";
}

TEST(TailDetector, NotANumberCountsAsSoundAndANoBoundTailIsOverAtOnce) {
    TailDetector d(kRate, 2, {.maxSeconds = 0.5});
    EXPECT_EQ(FeedTail(d, [](std::uint64_t, unsigned) { return std::nanf(""); }), TailState::BoundReached);
    TailDetector none(kRate, 2, {.maxSeconds = 0});
    EXPECT_TRUE(none.Done());
    EXPECT_EQ(none.NextBlockFrames(512), 0u);
}

// FluidSynth's own release and reverb, rendered in float as the renderer would: a piano
// note's tail outlasts the note, rings on for longer than a moment, and falls below
// -90 dBFS long before the bound.
TEST(TailDetector, AFluidSynthReleaseTailEndsSilentWellBeforeTheBound) {
    const char* font = "/usr/share/sounds/sf2/TimGM6mb.sf2";
    std::unique_ptr<fluid_settings_t, decltype(&delete_fluid_settings)> settings(new_fluid_settings(),
                                                                                 delete_fluid_settings);
    fluid_settings_setnum(settings.get(), "synth.sample-rate", kRate);
    std::unique_ptr<fluid_synth_t, decltype(&delete_fluid_synth)> synth(new_fluid_synth(settings.get()),
                                                                        delete_fluid_synth);
    ASSERT_TRUE(synth);
    ASSERT_NE(fluid_synth_sfload(synth.get(), font, 1), FLUID_FAILED);
    std::vector<float> left(kBlock), right(kBlock), both(2 * kBlock);
    fluid_synth_program_change(synth.get(), 0, 0);  // piano
    fluid_synth_noteon(synth.get(), 0, 60, 110);
    for (int i = 0; i < 40; ++i) fluid_synth_write_float(synth.get(), kBlock, left.data(), 0, 1, right.data(), 0, 1);
    fluid_synth_noteoff(synth.get(), 0, 60);

    TailDetector d(kRate, 2);
    float firstPeak = 0;
    while (!d.Done()) {
        const int n = int(d.NextBlockFrames(kBlock));
        fluid_synth_write_float(synth.get(), n, left.data(), 0, 1, right.data(), 0, 1);
        for (int f = 0; f < n; ++f) {
            both[2 * f] = left[f];
            both[2 * f + 1] = right[f];
            if (d.Frames() == 0) firstPeak = std::max({firstPeak, std::fabs(left[f]), std::fabs(right[f])});
        }
        d.Feed(std::span<float>(both.data(), 2 * std::size_t(n)));
    }
    EXPECT_GT(firstPeak, 0.01f) << "the note was not sounding at its release";
    EXPECT_EQ(d.State(), TailState::Silent);
    EXPECT_GT(Seconds(d.Frames()), 0.3);
    EXPECT_LT(Seconds(d.Frames()), 20.0);
}

}  // namespace
