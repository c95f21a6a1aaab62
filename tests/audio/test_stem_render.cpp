// A render split by instrument: each MIDI channel sounds on its own output with its own reverb
// and chorus, the channels add up to the mix, a channel holds only its own notes, and silent
// channels are known as such.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <vector>

#include "audio/capture_sink.h"
#include "audio/synthesizer.h"
#include "support/midi_builder.h"

using namespace kv;

namespace {

using namespace midi_builder;

const char* const kSmallSoundFont = "/usr/share/sounds/sf2/TimGM6mb.sf2";

using kvtest::CaptureSink;

class CaptureChannels final : public ChannelSinks {
public:
    Status Begin(const PcmFormat&, int n) override {
        channels.assign(std::size_t(n), {});
        return kNoErr;
    }
    Status Write(int c, const float* p, std::size_t frames) override {
        auto& v = channels[std::size_t(c)];
        v.insert(v.end(), p, p + frames * 2);
        return kNoErr;
    }
    std::vector<std::vector<float>> channels;
};

// Four instruments on channels 0, 3, 9 (drums) and 12, with reverb and chorus sent from
// each; channels 1 and 5 have programs and controllers but never a note.
Bytes FourInstruments(const std::vector<int>& keep = {0, 3, 9, 12}) {
    auto has = [&keep](int c) { return std::find(keep.begin(), keep.end(), c) != keep.end(); };
    TrackBuilder conductor;
    conductor.tempo(0, 500000).endOfTrack(0);
    FileBuilder file(1, 96);
    file.track(conductor);
    // Each part comes in at a time of its own, so that its effects units must have run from
    // the start as the mix's one did (the reverb and chorus modulate their delays as they go).
    const struct { int channel, program, key, start; } parts[] = {
        {0, 0, 60, 0}, {3, 40, 67, 96}, {9, 0, 36, 48}, {12, 56, 72, 200}};
    for (const auto& p : parts) {
        TrackBuilder t;
        t.program(0, p.channel, p.program).control(0, p.channel, 91, 100).control(0, p.channel, 93, 90);
        if (has(p.channel)) {
            for (int i = 0; i < 4; ++i) t.noteOn(i == 0 ? std::uint32_t(p.start) : 48, p.channel, p.key + i, 100);
            for (int i = 0; i < 4; ++i) t.noteOff(i == 0 ? 240 : 0, p.channel, p.key + i);
        }
        t.endOfTrack(0);
        file.track(t);
    }
    TrackBuilder quiet;
    quiet.program(0, 1, 20).control(0, 1, 7, 100).program(0, 5, 30).endOfTrack(384);
    file.track(quiet);
    return file.build();
}

struct Split {
    std::vector<float> mix;
    std::vector<std::vector<float>> channels;
    std::vector<ChannelSound> sounds;
};

Split RenderSplit(Synthesizer& synth, const Bytes& song) {
    CaptureSink mix;
    CaptureChannels channels;
    ChannelSplit split;
    split.sinks = &channels;
    AudioSettings settings;
    EXPECT_EQ(synth.Render(song, settings, mix, nullptr, {}, nullptr, nullptr, &split), kNoErr);
    return {mix.samples, channels.channels, split.sounds};
}

float Peak(const std::vector<float>& v) {
    float p = 0;
    for (float x : v) p = std::max(p, std::fabs(x));
    return p;
}

}  // namespace

TEST(StemRender, ChannelsAddUpToTheMixAndTheMixIsThePlainRender) {
    auto synth = Synthesizer::Create();
    ASSERT_TRUE(synth);
    ASSERT_EQ(synth->LoadSoundFont(kSmallSoundFont), kNoErr);
    const Bytes song = FourInstruments();
    const Split split = RenderSplit(*synth, song);
    ASSERT_EQ(split.channels.size(), 16u);
    ASSERT_FALSE(split.mix.empty());
    double worst = 0;
    for (std::size_t i = 0; i < split.mix.size(); ++i) {
        double sum = 0;
        for (const auto& c : split.channels) {
            ASSERT_EQ(c.size(), split.mix.size());
            sum += c[i];
        }
        worst = std::max(worst, std::fabs(sum - split.mix[i]));
    }
    EXPECT_LT(worst, 1e-6);

    // Each channel's own reverb and chorus add up to what one unit makes of them all.
    CaptureSink plain;
    ASSERT_EQ(synth->Render(song, AudioSettings{}, plain), kNoErr);
    ASSERT_EQ(plain.samples.size(), split.mix.size());
    double diff = 0;
    for (std::size_t i = 0; i < plain.samples.size(); ++i) diff = std::max(diff, double(std::fabs(plain.samples[i] - split.mix[i])));
    EXPECT_LT(diff, 1.0 / 32768) << "the split mix strays from the plain render";
}

TEST(StemRender, AChannelHoldsOnlyItsOwnNotesWithItsOwnEffects) {
    auto synth = Synthesizer::Create();
    ASSERT_TRUE(synth);
    ASSERT_EQ(synth->LoadSoundFont(kSmallSoundFont), kNoErr);
    const Split all = RenderSplit(*synth, FourInstruments());
    for (const int channel : {0, 3, 9, 12}) {
        // The song with only this channel's notes, rendered plainly, is the channel's stem.
        // FluidSynth itself does not render a note quite alike alone and among others (a drum
        // note among the other parts starts a frame later on a different ramp), so the stem is
        // held to a residue far below its own sound and what any other channel adds.
        CaptureSink alone;
        ASSERT_EQ(synth->Render(FourInstruments({channel}), AudioSettings{}, alone), kNoErr);
        const auto& stem = all.channels[std::size_t(channel)];
        double residue = 0, own = 0, others = 0;
        for (std::size_t i = 0; i < all.mix.size(); ++i) {
            const double a = i < alone.samples.size() ? alone.samples[i] : 0.0;
            residue += (stem[i] - a) * (stem[i] - a);
            own += a * a;
            others += (all.mix[i] - stem[i]) * (all.mix[i] - stem[i]);
        }
        for (std::size_t i = all.mix.size(); i < alone.samples.size(); ++i)
            residue += double(alone.samples[i]) * alone.samples[i];
        ASSERT_GT(own, 0.0) << channel;
        EXPECT_LT(residue, own * 1e-2) << "channel " << channel << " holds other sound";
        EXPECT_LT(residue, others * 1e-2) << "channel " << channel << " holds other sound";
    }
}

TEST(StemRender, SilentChannelsAndInstrumentsAreKnown) {
    auto synth = Synthesizer::Create();
    ASSERT_TRUE(synth);
    ASSERT_EQ(synth->LoadSoundFont(kSmallSoundFont), kNoErr);
    const Split split = RenderSplit(*synth, FourInstruments());
    ASSERT_EQ(split.sounds.size(), 16u);
    const std::map<int, std::pair<bool, int>> expected{{0, {false, 0}}, {3, {false, 40}}, {9, {true, 0}}, {12, {false, 56}}};
    for (int c = 0; c < 16; ++c) {
        const auto it = expected.find(c);
        EXPECT_EQ(split.sounds[std::size_t(c)].sounded, it != expected.end()) << c;
        if (it != expected.end()) {
            EXPECT_EQ(split.sounds[std::size_t(c)].drums, it->second.first) << c;
            if (!it->second.first) {
                EXPECT_EQ(split.sounds[std::size_t(c)].program, it->second.second) << c;
            }
        } else {
            // Not even the reverb's offset against denormals.
            EXPECT_EQ(Peak(split.channels[std::size_t(c)]), 0.0f) << c;
        }
    }
}

// A song on two MIDI ports splits into the channels of both: the same channel number on each
// port is a stem of its own, and they still add up to the mix.
TEST(StemRender, ASongOnTwoPortsSplitsIntoTheChannelsOfEach) {
    auto synth = Synthesizer::Create();
    ASSERT_TRUE(synth);
    ASSERT_EQ(synth->LoadSoundFont(kSmallSoundFont), kNoErr);
    FileBuilder file(1, 96);
    TrackBuilder conductor;
    conductor.tempo(0, 500000).endOfTrack(384);
    file.track(conductor);
    const struct { std::uint8_t port; int program, key; } parts[] = {{0, 0, 60}, {1, 40, 67}};
    for (const auto& p : parts) {
        TrackBuilder t;
        t.meta(0, 0x21, {p.port}).program(0, 0, p.program).noteOn(0, 0, p.key).noteOff(192, 0, p.key).endOfTrack();
        file.track(t);
    }
    const Split split = RenderSplit(*synth, file.build());
    ASSERT_EQ(split.channels.size(), 32u);
    ASSERT_EQ(split.sounds.size(), 32u);
    for (int c = 0; c < 32; ++c) EXPECT_EQ(split.sounds[std::size_t(c)].sounded, c == 0 || c == 16) << c;
    EXPECT_EQ(split.sounds[0].program, 0);
    EXPECT_EQ(split.sounds[16].program, 40) << "the second port's channel 1 keeps its own program";
    double worst = 0;
    for (std::size_t i = 0; i < split.mix.size(); ++i) {
        double sum = 0;
        for (const auto& c : split.channels) sum += c[i];
        worst = std::max(worst, std::fabs(sum - split.mix[i]));
    }
    EXPECT_LT(worst, 1e-6);
    EXPECT_GT(Peak(split.channels[16]), 0.01f);
}
