// The file's synthesiser mode and its ports in the render: the GM, GM2, GS and XG resets and
// GS's rhythm parts decide which channels play drums, each MIDI port has channels of its own,
// and every render starts from the default mode. Drums are checked against the same notes
// played on channel 10, which FluidSynth plays from its drum bank in any mode.
#include "audio/synth_mode.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>
#include <set>
#include <filesystem>
#include <string>
#include <vector>

#include "audio/capture_sink.h"
#include "audio/loaded_synthesizer.h"
#include "audio/smf_player.h"
#include "audio/synthesizer.h"
#include "support/midi_builder.h"

using namespace kv;

namespace {

using namespace midi_builder;

using kvtest::kSmallSoundFont;
using kvtest::LoadedSynthesizer;

using kvtest::CaptureSink;

struct Rendered {
    std::vector<float> samples;
    RenderStats stats;
};

Rendered Render(Synthesizer& synth, const Bytes& song) {
    CaptureSink sink;
    Rendered r;
    EXPECT_EQ(synth.Render(song, AudioSettings{}, sink, nullptr, {}, nullptr, &r.stats), kNoErr);
    r.samples = std::move(sink.samples);
    return r;
}

double Energy(const std::vector<float>& a) {
    double sum = 0;
    for (float v : a) sum += double(v) * double(v);
    return sum;
}

// Root mean square of a - b over the longer of the two (the shorter one padded with silence),
// relative to the root mean square of b.
double RelativeDifference(const std::vector<float>& a, const std::vector<float>& b) {
    const std::size_t n = std::max(a.size(), b.size());
    double diff = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const double x = i < a.size() ? a[i] : 0.0, y = i < b.size() ? b[i] : 0.0;
        diff += (x - y) * (x - y);
    }
    const double ref = Energy(b);
    return ref > 0 ? std::sqrt(diff / ref) : std::sqrt(diff);
}

// A GS data set message with its checksum, on the given device.
Bytes GsDataSet(std::uint8_t device, std::uint8_t a1, std::uint8_t a2, std::uint8_t a3, std::uint8_t data) {
    const unsigned sum = a1 + a2 + a3 + data;
    return {0x41, device, 0x42, 0x12, a1, a2, a3, data, std::uint8_t((128 - sum % 128) % 128), 0xF7};
}

const Bytes kGmOn{0x7E, 0x7F, 0x09, 0x01, 0xF7};
const Bytes kGm2On{0x7E, 0x7F, 0x09, 0x03, 0xF7};
const Bytes kXgOn{0x43, 0x10, 0x4C, 0x00, 0x00, 0x7E, 0x00, 0xF7};
const Bytes kGsReset = GsDataSet(0x10, 0x40, 0x00, 0x7F, 0x00);

// A short drum pattern (bass drum, snare, closed and open hi-hat) on channel, after the set-up
// events (a reset, bank selects) the caller adds; program 0 is chosen after them.
Bytes DrumSong(int channel, const std::function<void(TrackBuilder&)>& setUp = {}) {
    TrackBuilder t;
    t.tempo(0, 500000);
    if (setUp) setUp(t);
    t.program(0, channel, 0);
    const int keys[] = {36, 38, 42, 46};
    for (int i = 0; i < 4; ++i) t.noteOn(i == 0 ? 24 : 0, channel, keys[i], 110).noteOff(24, channel, keys[i]);
    t.endOfTrack(48);
    return FileBuilder(0, 96).track(t).build();
}

ModeMessage Read(const Bytes& withF7) {
    return ReadModeMessage(std::span<const std::uint8_t>(withF7.data(), withF7.size() - 1));
}

}  // namespace

TEST(SynthModeMessages, ResetsAndRhythmPartsAreReadOnAnyDevice) {
    using Kind = ModeMessage::Kind;
    struct Case {
        const char* name;
        Bytes message;
        Kind kind;
        SynthMode mode;
        int channel;
        bool drums;
    };
    const Case cases[] = {
        {"GM on", kGmOn, Kind::Reset, SynthMode::Gm, 0, false},
        {"GM on, device 0", {0x7E, 0x00, 0x09, 0x01, 0xF7}, Kind::Reset, SynthMode::Gm, 0, false},
        {"GM2 on", kGm2On, Kind::Reset, SynthMode::Gm2, 0, false},
        {"GM off", {0x7E, 0x7F, 0x09, 0x02, 0xF7}, Kind::Other, SynthMode::None, 0, false},
        {"GS reset", kGsReset, Kind::Reset, SynthMode::Gs, 0, false},
        {"GS reset, device 17", GsDataSet(0x11, 0x40, 0x00, 0x7F, 0x00), Kind::Reset, SynthMode::Gs, 0, false},
        {"GS reset, bad sum", {0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x40, 0xF7}, Kind::Other,
         SynthMode::None, 0, false},
        {"XG on", kXgOn, Kind::Reset, SynthMode::Xg, 0, false},
        {"XG on, device 3", {0x43, 0x13, 0x4C, 0x00, 0x00, 0x7E, 0x00, 0xF7}, Kind::Reset, SynthMode::Xg, 0, false},
        {"XG parameter change of another kind", {0x43, 0x10, 0x4C, 0x00, 0x00, 0x7F, 0x00, 0xF7}, Kind::Other,
         SynthMode::None, 0, false},
        {"XG dump, not a change", {0x43, 0x00, 0x4C, 0x00, 0x00, 0x7E, 0x00, 0xF7}, Kind::Other, SynthMode::None, 0,
         false},
        {"rhythm part 10 off", GsDataSet(0x10, 0x40, 0x10, 0x15, 0x00), Kind::RhythmPart, SynthMode::None, 9, false},
        {"rhythm part 1, map 1", GsDataSet(0x10, 0x40, 0x11, 0x15, 0x01), Kind::RhythmPart, SynthMode::None, 0, true},
        {"rhythm part 9, map 2", GsDataSet(0x10, 0x40, 0x19, 0x15, 0x02), Kind::RhythmPart, SynthMode::None, 8, true},
        {"rhythm part 11", GsDataSet(0x10, 0x40, 0x1A, 0x15, 0x02), Kind::RhythmPart, SynthMode::None, 10, true},
        {"rhythm part 16", GsDataSet(0x10, 0x40, 0x1F, 0x15, 0x01), Kind::RhythmPart, SynthMode::None, 15, true},
        {"rhythm map 3 is no map", GsDataSet(0x10, 0x40, 0x11, 0x15, 0x03), Kind::Other, SynthMode::None, 0, false},
        {"cut short", {0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0xF7}, Kind::Other, SynthMode::None, 0, false},
        {"one byte more", {0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41, 0x00, 0xF7}, Kind::Other,
         SynthMode::None, 0, false},
        {"empty", {0xF7}, Kind::Other, SynthMode::None, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ModeMessage m = Read(c.message);
        EXPECT_EQ(m.kind, c.kind);
        EXPECT_EQ(m.mode, c.mode);
        if (c.kind == Kind::RhythmPart) {
            EXPECT_EQ(m.channel, c.channel);
            EXPECT_EQ(m.drums, c.drums);
        }
    }
    // Any bytes at all: a rhythm part found in them names a channel of the port.
    std::mt19937 random(23);
    for (int i = 0; i < 20000; ++i) {
        Bytes body(random() % 12);
        for (auto& b : body) b = std::uint8_t(random() % 2 ? random() % 0x80 : (i % 3 == 0 ? 0x41 : 0x15));
        if (body.size() > 3 && i % 2) {
            body[0] = 0x41;
            body[2] = 0x42;
            body[3] = 0x12;
        }
        const ModeMessage m = ReadModeMessage(body);
        if (m.kind == Kind::RhythmPart) {
            EXPECT_GE(m.channel, 0);
            EXPECT_LT(m.channel, 16);
        }
    }
    EXPECT_STREQ(SynthModeName(SynthMode::Gs), "GS");
    EXPECT_STREQ(SynthModeName(SynthMode::Gm2), "GM2");
    EXPECT_STREQ(SynthModeName(SynthMode::None), "");
}

// Each mode's own way to a drum kit on channel 1 plays the kit channel 10 plays; without the
// mode, the same bank select leaves channel 1 a piano.
TEST(SynthModeRender, EachModesDrumKitOnAnotherChannelSoundsAsTheDrumsOfChannel10) {
    auto synth = LoadedSynthesizer();
    ASSERT_TRUE(synth && synth->HasSoundFont());
    struct Case {
        const char* name;
        SynthMode mode;
        std::function<void(TrackBuilder&)> setUp;  // on channel 0
        Bytes reset;
    };
    const Case cases[] = {
        {"XG kit bank", SynthMode::Xg, [](TrackBuilder& t) { t.sysex(0, kXgOn).control(0, 0, 0, 127); }, kXgOn},
        {"GS rhythm part", SynthMode::Gs,
         [](TrackBuilder& t) { t.sysex(0, kGsReset).sysex(0, GsDataSet(0x10, 0x40, 0x11, 0x15, 0x01)); }, kGsReset},
        {"GS rhythm part without a reset", SynthMode::Gs,
         [](TrackBuilder& t) { t.sysex(0, GsDataSet(0x10, 0x40, 0x11, 0x15, 0x02)); }, {}},
        {"GM2 kit bank", SynthMode::Gm2, [](TrackBuilder& t) { t.sysex(0, kGm2On).control(0, 0, 0, 120); }, kGm2On},
    };
    const Rendered piano = Render(*synth, DrumSong(0, [](TrackBuilder& t) { t.control(0, 0, 0, 127); }));
    EXPECT_EQ(piano.stats.mode, SynthMode::None);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Rendered drums = Render(*synth, DrumSong(0, c.setUp));
        const Rendered channel10 = Render(*synth, DrumSong(9, [&c](TrackBuilder& t) {
            if (!c.reset.empty()) t.sysex(0, c.reset);
        }));
        EXPECT_EQ(drums.stats.mode, c.mode);
        ASSERT_GT(Energy(channel10.samples), 1.0);
        EXPECT_LT(RelativeDifference(drums.samples, channel10.samples), 1e-4);
        EXPECT_GT(RelativeDifference(piano.samples, channel10.samples), 0.5);
    }
    // A mode's reset leaves the next render alone: it starts from the default again.
    EXPECT_EQ(Render(*synth, DrumSong(0, [](TrackBuilder& t) { t.control(0, 0, 0, 127); })).samples, piano.samples);
}

// The reverse ways: GS turns channel 10 into a melodic part, XG and GM2 choose a melodic bank
// on it, GM ignores a kit's bank select on channel 1.
TEST(SynthModeRender, ModesMakeMelodicPartsAsTheySay) {
    auto synth = LoadedSynthesizer();
    ASSERT_TRUE(synth && synth->HasSoundFont());
    const Rendered piano = Render(*synth, DrumSong(0));
    struct Case {
        const char* name;
        SynthMode mode;
        int channel;
        std::function<void(TrackBuilder&)> setUp;
    };
    const Case cases[] = {
        {"GS rhythm part 10 off", SynthMode::Gs, 9,
         [](TrackBuilder& t) { t.sysex(0, kGsReset).sysex(0, GsDataSet(0x10, 0x40, 0x10, 0x15, 0x00)); }},
        {"XG melodic bank on channel 10", SynthMode::Xg, 9,
         [](TrackBuilder& t) { t.sysex(0, kXgOn).control(0, 9, 0, 0); }},
        {"GM2 melodic bank on channel 10", SynthMode::Gm2, 9,
         [](TrackBuilder& t) { t.sysex(0, kGm2On).control(0, 9, 0, 121); }},
        {"GM ignores a kit bank", SynthMode::Gm, 0, [](TrackBuilder& t) { t.sysex(0, kGmOn).control(0, 0, 0, 127); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Rendered r = Render(*synth, DrumSong(c.channel, c.setUp));
        EXPECT_EQ(r.stats.mode, c.mode);
        EXPECT_LT(RelativeDifference(r.samples, piano.samples), 1e-4);
    }
}

namespace {

// Two tracks of a format 1 file, each with a port event: the same channel 1 on both, a piano
// chord and then a note on the first port and a violin melody on the second (its program
// comes before the piano's second note), and a drum on each port's channel 10. Either track may be left out; samePort puts both on port 0.
Bytes TwoPortSong(bool first, bool second, bool samePort = false) {
    FileBuilder f(1, 96);
    TrackBuilder conductor;
    conductor.tempo(0, 500000).endOfTrack(384);
    f.track(conductor);
    if (first) {
        TrackBuilder t;
        t.meta(0, 0x21, {0x00}).program(0, 0, 0).noteOn(0, 0, 60).noteOn(0, 0, 64).noteOff(192, 0, 60)
            .noteOff(0, 0, 64).noteOn(0, 0, 62).noteOn(0, 9, 36).noteOff(96, 0, 62).noteOff(0, 9, 36).endOfTrack();
        f.track(t);
    }
    if (second) {
        TrackBuilder t;
        t.meta(0, 0x21, {std::uint8_t(samePort ? 0 : 1)}).program(0, 0, 40).noteOn(96, 0, 67).noteOff(96, 0, 67)
            .noteOn(0, 0, 72).noteOff(96, 0, 72).noteOn(0, 9, 38).noteOff(48, 9, 38).endOfTrack();
        f.track(t);
    }
    return f.build();
}

}  // namespace

TEST(SmfPlayerPorts, EachTrackPlaysOnThePortItsLastPortEventNames) {
    // Format 1: the port event belongs to its own track only.
    SmfPlayer player;
    ASSERT_EQ(player.Open(TwoPortSong(true, true), 44100, 60), SmfOpenResult::Ok);
    EXPECT_EQ(player.Ports(), 2u);
    SmfEvent e;
    int onFirst = 0, onSecond = 0;
    while (player.Next(&e)) {
        if ((e.status & 0xF0) == 0xC0) {
            EXPECT_EQ(e.port, e.data1 == 40 ? 1 : 0);
        }
        (e.port == 0 ? onFirst : onSecond)++;
    }
    EXPECT_EQ(onFirst, 9);
    EXPECT_EQ(onSecond, 7);

    // Format 0: a port event changes the port of what follows in the track; one past 127 is
    // no port and changes nothing; a rewind starts every track on port 0 again.
    TrackBuilder t;
    t.noteOn(0, 0, 60).meta(0, 0x21, {0x03}).noteOn(0, 0, 61).meta(0, 0x21, {0x80}).noteOn(0, 0, 62)
        .meta(0, 0x21, {0x00, 0x01}).noteOn(0, 0, 63).meta(0, 0x21, {0x00}).noteOn(0, 0, 64).endOfTrack(96);
    ASSERT_EQ(player.Open(FileBuilder(0, 96).track(t).build(), 44100, 60), SmfOpenResult::Ok);
    EXPECT_EQ(player.Ports(), 4u);
    for (int pass = 0; pass < 2; ++pass) {
        std::vector<int> ports;
        while (player.Next(&e)) ports.push_back(e.port);
        EXPECT_EQ(ports, (std::vector<int>{0, 3, 3, 3, 0}));
        player.Rewind();
    }
    // A file without port events has one port.
    ASSERT_EQ(player.Open(TwoPortSong(true, false), 44100, 60), SmfOpenResult::Ok);
    EXPECT_EQ(player.Ports(), 1u);
}

// Each port has channels of its own: the two ports' parts mix as they sound alone, each with
// its own program and its own drums; on one port the second program takes the first one's
// channel.
TEST(SynthModeRender, TwoPortsPlayTheirPartsOnChannelsOfTheirOwn) {
    auto synth = LoadedSynthesizer();
    ASSERT_TRUE(synth && synth->HasSoundFont());
    const Rendered mix = Render(*synth, TwoPortSong(true, true));
    const Rendered first = Render(*synth, TwoPortSong(true, false));
    const Rendered second = Render(*synth, TwoPortSong(false, true));
    ASSERT_GT(Energy(first.samples), 1.0);
    ASSERT_GT(Energy(second.samples), 1.0);
    std::vector<float> sum(std::max(first.samples.size(), second.samples.size()));
    for (std::size_t i = 0; i < sum.size(); ++i)
        sum[i] = (i < first.samples.size() ? first.samples[i] : 0.f) + (i < second.samples.size() ? second.samples[i] : 0.f);
    // Float sums in another order: equal within a thousandth of the level.
    EXPECT_LT(RelativeDifference(mix.samples, sum), 1e-3);

    const Rendered collided = Render(*synth, TwoPortSong(true, true, true));
    EXPECT_GT(RelativeDifference(collided.samples, sum), 0.1) << RelativeDifference(collided.samples, sum);

    // The second port's part alone sounds as it does on the first port: its channel 10 is a
    // drum channel too.
    const Rendered secondOnFirstPort = Render(*synth, TwoPortSong(false, true, true));
    EXPECT_LT(RelativeDifference(second.samples, secondOnFirstPort.samples), 1e-4);
}

// A reset gives every port its drums on channel 10 again.
TEST(SynthModeRender, AResetKeepsEveryPortsChannel10ADrumChannel) {
    auto synth = LoadedSynthesizer();
    ASSERT_TRUE(synth && synth->HasSoundFont());
    for (const Bytes& reset : {kXgOn, kGsReset, kGmOn}) {
        const auto song = [&reset](std::uint8_t port) {
            TrackBuilder t;
            t.tempo(0, 500000).sysex(0, reset).meta(0, 0x21, {port}).noteOn(24, 9, 38, 110).noteOff(48, 9, 38)
                .endOfTrack(48);
            return FileBuilder(0, 96).track(t).build();
        };
        const Rendered onSecond = Render(*synth, song(1));
        const Rendered onFirst = Render(*synth, song(0));
        ASSERT_GT(Energy(onFirst.samples), 1.0);
        EXPECT_LT(RelativeDifference(onSecond.samples, onFirst.samples), 1e-4);
    }
}

// Sixteen ports have channels of their own; the seventeenth plays on the first one's, and the
// render says how many ports the file used.
TEST(SynthModeRender, PortsPastSixteenShareTheChannelsOfTheFirstSixteen) {
    auto synth = LoadedSynthesizer();
    ASSERT_TRUE(synth && synth->HasSoundFont());
    const auto song = [](std::uint8_t port) {
        FileBuilder f(1, 96);
        TrackBuilder first;
        first.tempo(0, 500000).meta(0, 0x21, {0x00}).program(0, 0, 0).noteOn(0, 0, 60).noteOff(96, 0, 60)
            .noteOn(0, 0, 60).noteOff(96, 0, 60).endOfTrack();
        TrackBuilder other;
        other.meta(0, 0x21, {port}).program(48, 0, 40).endOfTrack(144);
        return f.track(first).track(other).build();
    };
    const Rendered own = Render(*synth, song(15));
    EXPECT_EQ(own.stats.ports, 16u);
    const Rendered shared = Render(*synth, song(16));
    EXPECT_EQ(shared.stats.ports, 17u);
    const Rendered onFirst = Render(*synth, song(0));
    // The violin program of port 16 (0-based) takes the second piano note of port 0.
    EXPECT_LT(RelativeDifference(shared.samples, onFirst.samples), 1e-4);
    EXPECT_GT(RelativeDifference(own.samples, onFirst.samples), 0.1);
}

// A file that resets each port before setting it up: the second port's reset leaves the first
// port's program alone, and the mix is the sum of the ports played alone.
TEST(SynthModeRender, AResetOnTheSecondPortLeavesTheFirstPortsSetUp) {
    auto synth = LoadedSynthesizer();
    ASSERT_TRUE(synth && synth->HasSoundFont());
    for (const Bytes& reset : {kGsReset, kXgOn, kGmOn}) {
        const auto song = [&reset](bool first, bool second) {
            FileBuilder f(1, 96);
            TrackBuilder conductor;
            conductor.tempo(0, 500000).endOfTrack(288);
            f.track(conductor);
            for (int port = 0; port < 2; ++port) {
                if (!(port == 0 ? first : second)) continue;
                TrackBuilder t;
                t.meta(0, 0x21, {std::uint8_t(port)}).sysex(0, reset).program(0, 0, port == 0 ? 0 : 40)
                    .control(0, 0, 7, port == 0 ? 110 : 90).noteOn(0, 0, port == 0 ? 60 : 67)
                    .noteOff(192, 0, port == 0 ? 60 : 67).endOfTrack();
                f.track(t);
            }
            return f.build();
        };
        const Rendered mix = Render(*synth, song(true, true));
        const Rendered a = Render(*synth, song(true, false));
        const Rendered b = Render(*synth, song(false, true));
        ASSERT_GT(Energy(a.samples), 1.0);
        std::vector<float> sum(std::max(a.samples.size(), b.samples.size()));
        for (std::size_t i = 0; i < sum.size(); ++i)
            sum[i] = (i < a.samples.size() ? a.samples[i] : 0.f) + (i < b.samples.size() ? b.samples[i] : 0.f);
        EXPECT_LT(RelativeDifference(mix.samples, sum), 1e-3);
        EXPECT_EQ(mix.stats.mode, Read(reset).mode);
    }
}

// A real GS song (simutrans' "Techno movement") makes its parts 15 and 16 drum parts with the
// rhythm part message: it renders as a GS file, and its parts 15 and 16 sound as the same
// notes do on channel 10 of a GS file.
TEST(SynthModeRender, ARealGsSongsRhythmPartsSoundAsDrums) {
#ifndef KV_MIDI_CORPUS_DIR
    GTEST_SKIP() << "no MIDI corpus configured";
#else
    const std::string path =
        std::string(KV_MIDI_CORPUS_DIR) + "/simutrans-data/usr/share/games/simutrans/music/48-Techno-movement.mid";
    if (!std::filesystem::exists(path)) GTEST_SKIP() << "not fetched: " << path;
    const Bytes song = readFileBytes(path);
    auto synth = LoadedSynthesizer();
    ASSERT_TRUE(synth && synth->HasSoundFont());
    const Rendered whole = Render(*synth, song);
    EXPECT_EQ(whole.stats.mode, SynthMode::Gs);

    // The song's own messages make channels 15 and 16 drum channels.
    SmfPlayer player;
    ASSERT_EQ(player.Open(song, 44100, 3600), SmfOpenResult::Ok);
    std::set<int> drumParts;
    SmfEvent e;
    while (player.Next(&e)) {
        if (e.status != 0xF0) continue;
        const ModeMessage m = ReadModeMessage(e.sysex);
        if (m.kind == ModeMessage::Kind::RhythmPart && m.drums) drumParts.insert(m.channel);
    }
    EXPECT_EQ(drumParts, (std::set<int>{9, 14, 15}));

    // The notes of channels 15 and 16 alone at the song's times, after its own system exclusive
    // messages; or the same notes on channel 10 after a GS reset alone. 50 ticks a quarter at
    // 120 bpm: 100 ticks a second, one every 441 frames.
    const auto partsOnly = [&song](bool toChannel10) {
        SmfPlayer p;
        EXPECT_EQ(p.Open(song, 44100, 3600), SmfOpenResult::Ok);
        TrackBuilder t;
        t.tempo(0, 500000);
        if (toChannel10) t.sysex(0, kGsReset);
        std::uint64_t last = 0;
        SmfEvent e;
        int notes = 0;
        while (p.Next(&e)) {
            const std::uint64_t tick = e.frame / 441;
            const auto delta = std::uint32_t(tick - last);
            if (e.status == 0xF0) {
                if (toChannel10) continue;
                Bytes body(e.sysex.begin(), e.sysex.end());
                body.push_back(0xF7);
                t.sysex(delta, body);
                last = tick;
                continue;
            }
            const int type = e.status & 0xF0, channel = e.status & 0x0F;
            if ((channel != 14 && channel != 15) || (type != 0x80 && type != 0x90)) continue;
            t.event(delta, {std::uint8_t(type | (toChannel10 ? 9 : channel)), e.data1, e.data2});
            last = tick;
            notes += type == 0x90 && e.data2 > 0;
        }
        t.endOfTrack(100);
        EXPECT_GT(notes, 100);
        return FileBuilder(0, 50).track(t).build();
    };
    const Rendered asParts = Render(*synth, partsOnly(false));
    const Rendered onChannel10 = Render(*synth, partsOnly(true));
    ASSERT_GT(Energy(onChannel10.samples), 1.0);
    EXPECT_LT(RelativeDifference(asParts.samples, onChannel10.samples), 0.05);
#endif
}
