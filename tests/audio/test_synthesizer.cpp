// The synthesiser object: a file renders to the same samples whatever was rendered before it
// and by whichever object; sound settings are checked before anything is begun; every rate
// keeps the pitch.
#include "audio/synthesizer.h"

#include "audio/midi_render.h"
#include "audio/render_spool.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "audio/capture_sink.h"
#include "audio/loaded_synthesizer.h"
#include "audio/decode_tools.h"
#include "support/midi_builder.h"

using namespace kv;

namespace {

using namespace midi_builder;

using kvtest::kSmallSoundFont;
using kvtest::LoadedSynthesizer;

// Keeps everything a render hands on.
using kvtest::CaptureSink;

// Stops a render at its first progress update.
class StopHost final : public ProgressHost {
    struct Display final : ProgressDisplay {
        bool Update(int, const std::string&) override { return false; }
        void Resume() override {}
    };

public:
    std::unique_ptr<ProgressDisplay> OpenProgress(const ProgressRequest&) override { return std::make_unique<Display>(); }
    bool AskYesNo(const std::string&, const std::string&) override { return false; }
    void ShowMessage(const std::string&, const std::string&) override {}
};

// A square lead at 300 Hz (D4 bent up 37 cents) from 0 to 1.5 s; the song ends at 2.0 s.
Bytes ToneSong() {
    TrackBuilder t;
    // A bend is 14 bits with its centre at 8192, and 200 cents is the full upward swing at the
    // usual range of two semitones. 37 cents is therefore about 1513 steps up, sent as the low
    // seven bits and then the high seven, here 75. A bend range left over from another song would
    // move the pitch away from 300 Hz.
    const int bend = 8192 + int(std::lround(1200 * std::log2(300.0 / 293.6648) / 200 * 8192));
    // At 96 ticks a quarter and 500000 microseconds a quarter, 288 ticks are 1.5 s, and the 96
    // after them bring the end to 2.0 s.
    t.tempo(0, 500000).program(0, 0, 80).pitchBend(0, 0, bend & 0x7F, bend >> 7).noteOn(0, 0, 62, 100)
        .noteOff(288, 0, 62).endOfTrack(96);
    return FileBuilder(0, 96).track(t).build();
}

// Leaves everything it can behind: held notes on a pedal, bent pitch, modulation, reverb and
// chorus sends, a changed pitch-bend range and master volume.
Bytes LeftoverSong() {
    TrackBuilder t;
    // Controllers 101 and 100 select the bend range before controller 6 sets it to 12 semitones;
    // in another order the 12 would not reach it. No note-off is ever sent, so three notes still
    // sound when the track ends after 131 ticks, about 0.68 s.
    t.tempo(0, 500000).program(0, 0, 19).control(0, 0, 64, 127).control(0, 0, 1, 127).control(0, 0, 91, 127)
        .control(0, 0, 93, 127).control(0, 0, 101, 0).control(0, 0, 100, 0).control(0, 0, 6, 12)
        .pitchBend(0, 0, 0, 0x7F).sysex(0, {0x7F, 0x7F, 0x04, 0x01, 0x00, 0x40, 0xF7})
        .noteOn(0, 0, 48, 127).noteOn(0, 0, 55, 127).noteOn(0, 0, 62, 127).endOfTrack(131);
    return FileBuilder(0, 96).track(t).build();
}

TEST(Synthesizer, AFileRendersTheSameAfterAnythingAndOnAnyObject) {
    auto first = LoadedSynthesizer();
    ASSERT_TRUE(first && first->HasSoundFont());
    CaptureSink alone;
    ASSERT_EQ(first->Render(ToneSong(), {}, alone), kNoErr);
    // Two channels of 2.0 s at 44100 Hz are 176400 samples; more than that means the render went
    // on past the end of the song.
    ASSERT_GT(alone.samples.size(), 2u * 88200);

    // A finished render and a stopped one, each ending at an odd frame, then the tone again.
    CaptureSink scrap;
    ASSERT_EQ(first->Render(LeftoverSong(), {}, scrap), kNoErr);
    // Two samples make a frame. An end on a multiple of 64 would leave no partly used block
    // behind, and the comparison below could not show that its remainder is dropped.
    ASSERT_NE(scrap.samples.size() / 2 % 64, 0u) << "the leftover song should end inside a mixer block";
    StopHost stop;
    // The stop arrives with the song's controllers and notes already in play or about to be, so
    // the abort path has to leave as little behind as a finished render.
    EXPECT_EQ(first->Render(LeftoverSong(), {}, scrap, &stop), kProgressProcAborted);
    CaptureSink after;
    ASSERT_EQ(first->Render(ToneSong(), {}, after), kNoErr);
    // Exact equality, with no tolerance: a single differing sample or a different length fails.
    EXPECT_TRUE(after.samples == alone.samples) << "the tone came out different after another song";

    // Another object with its own copy of the SoundFont gives the same samples.
    auto second = LoadedSynthesizer();
    ASSERT_TRUE(second);
    CaptureSink other;
    ASSERT_EQ(second->Render(ToneSong(), {}, other), kNoErr);
    EXPECT_TRUE(other.samples == alone.samples);
}

TEST(Synthesizer, SettingsOutOfRangeAreRefusedBeforeTheSinkBegins) {
    auto synth = LoadedSynthesizer();
    ASSERT_TRUE(synth);
    // Each object departs from the defaults in one field. The defaults are shown to be acceptable
    // at the end of the test, so every refusal is down to that field.
    kv::AudioSettings rate, lowGain, highGain, quality, mp3;
    rate.sampleRate = 32000;
    lowGain.gain = -0.1;
    highGain.gain = 10.5;
    quality.quality = 11;
    mp3.mp3.cbrKbps = 160;
    for (const kv::AudioSettings& s : {rate, lowGain, highGain, quality, mp3}) {
        SCOPED_TRACE(kv::AudioSettingsProblem(s));
        EXPECT_FALSE(kv::AudioSettingsProblem(s).empty());
        CaptureSink sink;
        EXPECT_EQ(synth->Render(ToneSong(), s, sink), kAudioSettingsErr);
        EXPECT_EQ(sink.begins, 0);
    }
    EXPECT_EQ(kv::AudioSettingsProblem({}), "");
}

// Every rate of the settings: the sink hears of it, the song lasts as long, and the tone
// keeps its pitch.
TEST(Synthesizer, EveryRateKeepsTheLengthAndThePitch) {
    auto synth = LoadedSynthesizer();
    ASSERT_TRUE(synth);
    for (const unsigned rate : kv::kAudioSampleRates) {
        SCOPED_TRACE(rate);
        kv::AudioSettings s;
        s.sampleRate = rate;
        CaptureSink sink;
        std::uint64_t frames = 0;
        ASSERT_EQ(synth->Render(ToneSong(), s, sink, nullptr, {}, &frames), kNoErr);
        EXPECT_EQ(sink.format.sampleRate, rate);
        EXPECT_EQ(sink.format.channels, 2u);
        EXPECT_EQ(frames * 2, sink.samples.size());
        // The song itself lasts 2 s, which leaves up to 3 s for the tail. At 44100 Hz the frame
        // count must lie between 88200 and 220500.
        EXPECT_GE(frames, 2u * rate);
        EXPECT_LE(frames, 5u * rate);
        EXPECT_GE(sink.format.maxFrames, frames) << "the bound the sink was told of";
        const kvtest::Sound sound = sink.Sound();
        // Measured while the note is held, on each channel in turn. Half a hertz is about 3 cents
        // here, so losing the 37 cent bend would fail.
        EXPECT_NEAR(kvtest::SteadyPitch(sound, 0, 0.3, 0.8, 140, 700), 300.0, 0.5);
        EXPECT_NEAR(kvtest::SteadyPitch(sound, 1, 0.3, 0.8, 140, 700), 300.0, 0.5);
    }
}

// A worker's own synthesiser renders a song held in memory as the process's would, and words a
// failure.
TEST(Synthesizer, RendersASongForABatch) {
    auto synth = LoadedSynthesizer();
    ASSERT_TRUE(synth);
    const Bytes song = ToneSong();
    CaptureSink direct;
    ASSERT_EQ(synth->Render(song, {}, direct), kNoErr);
    struct Quiet final : ProgressHost {
        struct Display final : ProgressDisplay {
            bool Update(int, const std::string&) override { return true; }
            void Resume() override {}
        };
        std::unique_ptr<ProgressDisplay> OpenProgress(const ProgressRequest& r) override {
            names.push_back(r.message);
            return std::make_unique<Display>();
        }
        bool AskYesNo(const std::string&, const std::string&) override { return false; }
        void ShowMessage(const std::string&, const std::string&) override {}
        std::vector<std::string> names;
    } host;
    CaptureSink forBatch;
    const kv::RenderResult r = kv::RenderSong(*synth, song, forBatch, host, {"Rendering to WAV", "tone.mid"});
    EXPECT_EQ(r.end, kv::RenderEnd::Rendered);
    EXPECT_EQ(r.frames * 2, forBatch.samples.size());
    EXPECT_TRUE(forBatch.samples == direct.samples);
    EXPECT_EQ(host.names, std::vector<std::string>{"tone.mid"});

    CaptureSink none;
    const Bytes text{'n', 'o', ' ', 's', 'o', 'n', 'g'};
    const kv::RenderResult refused = kv::RenderSong(*synth, text, none, host, {"Rendering to WAV", "text.mid"});
    EXPECT_EQ(refused.end, kv::RenderEnd::Failed);
    EXPECT_EQ(refused.reason, kv::RenderStatusText(kMidiRejectedErr));
    EXPECT_EQ(refused.failure.libraryCode, kMidiRejectedErr);
    EXPECT_EQ(none.begins, 0);
}

TEST(Synthesizer, TheSoundFontIsKeptUntilAnotherOneLoads) {
    auto synth = kv::Synthesizer::Create();
    ASSERT_TRUE(synth);
    EXPECT_FALSE(synth->HasSoundFont());
    CaptureSink sink;
    EXPECT_EQ(synth->Render(ToneSong(), {}, sink), kRenderNotReadyErr);
    EXPECT_EQ(sink.begins, 0);

    TempDir dir;
    std::ofstream(dir.file("junk.sf2")) << "RIFF....not a SoundFont";
    ASSERT_EQ(synth->LoadSoundFont(kSmallSoundFont), kNoErr);
    // Three loads fail in different ways, on a missing file, a folder and a file with bad
    // contents. None of them may displace the SoundFont loaded just before.
    EXPECT_EQ(synth->LoadSoundFont(dir.file("gone.sf2")), kFnfErr);
    EXPECT_EQ(synth->LoadSoundFont(dir.path()), kNotAFileErr);
    EXPECT_EQ(synth->LoadSoundFont(dir.file("junk.sf2")), kSoundFontLoadErr);
    EXPECT_EQ(synth->SoundFontPath(), kSmallSoundFont);
    EXPECT_EQ(synth->Render(ToneSong(), {}, sink), kNoErr);
    // The same sink was passed to the refused render above, so a count of one shows that only the
    // second render ran to its end.
    EXPECT_EQ(sink.finishes, 1);

    synth->UnloadSoundFont();
    EXPECT_FALSE(synth->HasSoundFont());
    EXPECT_EQ(synth->SoundFontPath(), "");
}

}  // namespace

namespace {

// 2000 piano notes struck at one instant (0.25 s): the 88 keys of the fifteen melodic
// channels, then 85 of them again on eight channels (the first strike rings on in its
// release); held for a second, the song ends at 1.75 s.
Bytes DenseChord() {
    TrackBuilder t;
    t.tempo(0, 500000);
    std::uint32_t delta = 48;
    for (int channel = 0; channel < 16; ++channel) {
        if (channel == 9) continue;
        t.program(delta, channel, 0);
        delta = 0;
    }
    for (int channel = 0; channel < 16; ++channel) {
        if (channel == 9) continue;
        for (int key = 21; key <= 108; ++key) t.noteOn(0, channel, key, 90);
    }
    for (int channel = 0; channel < 8; ++channel)
        for (int key = 21; key < 21 + 85; ++key) t.noteOn(0, channel, key, 70);
    t.endOfTrack(144);
    return FileBuilder(0, 96).track(t).build();
}

// A short staccato note that ends at 0.25 s; the song ends at 0.5 s.
Bytes StaccatoSong() {
    TrackBuilder t;
    t.tempo(0, 500000).program(0, 0, 0).control(0, 0, 91, 127).control(0, 0, 93, 127).noteOn(0, 0, 60, 110)
        .noteOff(48, 0, 60).endOfTrack(48);
    return FileBuilder(0, 96).track(t).build();
}

double Rms(const std::vector<float>& a, const std::vector<float>& b) {
    const std::size_t n = std::min(a.size(), b.size());
    double sum = 0;
    for (std::size_t i = 0; i < n; ++i) sum += double(a[i] - b[i]) * double(a[i] - b[i]);
    return n ? std::sqrt(sum / double(n)) : 0;
}

}  // namespace

TEST(SynthesizerLoss, NotesThatFindEveryVoiceBusyAreCountedFromTheirInstant) {
    auto synth = LoadedSynthesizer();
    ASSERT_TRUE(synth && synth->HasSoundFont());
    AudioSettings roomy;
    roomy.polyphony = kMaxPolyphony;
    CaptureSink sink;
    RenderStats all;
    ASSERT_EQ(synth->Render(DenseChord(), roomy, sink, nullptr, {}, nullptr, &all), kNoErr);
    EXPECT_EQ(all.stolenNotes, 0u);
    // One voice a note.
    ASSERT_EQ(all.mostVoices, 2000);

    for (const int polyphony : {256, kDefaultPolyphony}) {
        SCOPED_TRACE(polyphony);
        AudioSettings tight;
        tight.polyphony = polyphony;
        RenderStats cut;
        ASSERT_EQ(synth->Render(DenseChord(), tight, sink, nullptr, {}, nullptr, &cut), kNoErr);
        EXPECT_EQ(cut.mostVoices, polyphony);
        // Nothing ends within one instant: every note past the polyphony is lost.
        EXPECT_EQ(cut.stolenNotes, std::uint64_t(2000 - polyphony));
        EXPECT_EQ(cut.firstStolenFrame, 11025u);
    }
}

TEST(SynthesizerLoss, SamplesBeyondFullScaleAreCountedAtTheirFrame) {
    auto synth = LoadedSynthesizer();
    ASSERT_TRUE(synth && synth->HasSoundFont());
    CaptureSink sink;
    RenderStats quiet;
    ASSERT_EQ(synth->Render(ToneSong(), {}, sink, nullptr, {}, nullptr, &quiet), kNoErr);
    EXPECT_EQ(quiet.overSamples, 0u);
    EXPECT_GT(quiet.peak, 0.01f);
    EXPECT_LT(quiet.peak, 1.0f);

    AudioSettings loud;
    loud.gain = kMaxGain;
    RenderStats over;
    ASSERT_EQ(synth->Render(ToneSong(), loud, sink, nullptr, {}, nullptr, &over), kNoErr);
    std::size_t beyond = 0, first = sink.samples.size();
    for (std::size_t i = 0; i < sink.samples.size(); ++i)
        if (std::fabs(sink.samples[i]) > 1.0f && beyond++ == 0) first = i;
    EXPECT_GT(beyond, 10000u);
    EXPECT_EQ(over.overSamples, beyond);
    EXPECT_EQ(over.firstOverFrame, first / 2);
    EXPECT_GT(over.peak, 1.0f);
}

TEST(SynthesizerPresets, EachPresetChangesWhatItSays) {
    auto synth = LoadedSynthesizer();
    ASSERT_TRUE(synth && synth->HasSoundFont());
    auto render = [&](const AudioSettings& s) {
        CaptureSink sink;
        EXPECT_EQ(synth->Render(StaccatoSong(), s, sink), kNoErr);
        return sink.samples;
    };
    auto withReverb = [](ReverbPreset p) {
        AudioSettings s;
        s.chorus = false;
        ApplyReverbPreset(s, p);
        return s;
    };
    const std::vector<float> off = render(withReverb(ReverbPreset::Off));
    const std::vector<float> room = render(withReverb(ReverbPreset::Room));
    const std::vector<float> hall = render(withReverb(ReverbPreset::Hall));
    const std::vector<float> large = render(withReverb(ReverbPreset::LargeHall));
    // Off is the dry note alone: a reverb whose level is 0 gives the same samples but for
    // the offset FluidSynth's reverb keeps against denormals (1e-8, -160 dBFS).
    AudioSettings silentReverb = withReverb(ReverbPreset::LargeHall);
    silentReverb.reverbValues.level = 0;
    const std::vector<float> silent = render(silentReverb);
    float apart = 0;
    for (std::size_t i = 0; i < std::min(silent.size(), off.size()); ++i)
        apart = std::max(apart, std::fabs(silent[i] - off[i]));
    EXPECT_LT(apart, 1e-7f);
    // Bigger rooms ring longer past the note's own release.
    EXPECT_LT(off.size(), room.size());
    EXPECT_LT(room.size(), hall.size());
    EXPECT_LT(hall.size(), large.size());
    EXPECT_GT(large.size() - off.size(), std::size_t(2 * 44100));  // seconds of tail, not blocks

    // Chorus: light adds less than standard.
    auto withChorus = [](ChorusPreset p) {
        AudioSettings s;
        s.reverb = false;
        ApplyChorusPreset(s, p);
        return s;
    };
    const std::vector<float> dry = render(withChorus(ChorusPreset::Off));
    const double light = Rms(render(withChorus(ChorusPreset::Light)), dry);
    const double standard = Rms(render(withChorus(ChorusPreset::Standard)), dry);
    EXPECT_GT(light, 0.0);
    EXPECT_GT(standard, 2 * light);

    // Interpolation: each order gives its own samples, the default is the 4th.
    AudioSettings linear, seventh, fourth;
    linear.interpolation = Interpolation::Linear;
    seventh.interpolation = Interpolation::SeventhOrder;
    fourth.interpolation = Interpolation::FourthOrder;
    const std::vector<float> byDefault = render({});
    EXPECT_EQ(render(fourth), byDefault);
    EXPECT_NE(render(linear), byDefault);
    EXPECT_NE(render(seventh), byDefault);
}

TEST(SynthesizerPresets, TheDefaultsAreTheSoundRendersHadAndOutOfRangeValuesAreRefused) {
    const AudioSettings s;
    EXPECT_EQ(ReverbPresetOf(s), ReverbPreset::Room);
    EXPECT_EQ(ChorusPresetOf(s), ChorusPreset::Standard);
    // FluidSynth 2.3's own defaults, set explicitly.
    EXPECT_EQ(s.reverbValues, (ReverbValues{0.2, 0.0, 0.5, 0.9}));
    EXPECT_EQ(s.chorusValues, (ChorusValues{3, 2.0, 0.3, 8.0}));
    auto refused = [](void (*change)(AudioSettings&)) {
        AudioSettings a;
        change(a);
        return !AudioSettingsProblem(a).empty();
    };
    EXPECT_TRUE(refused([](AudioSettings& a) { a.reverbValues.roomSize = 1.01; }));
    EXPECT_TRUE(refused([](AudioSettings& a) { a.reverbValues.width = 101; }));
    EXPECT_TRUE(refused([](AudioSettings& a) { a.reverbValues.level = -0.1; }));
    EXPECT_TRUE(refused([](AudioSettings& a) { a.chorusValues.speed = 0.05; }));
    EXPECT_TRUE(refused([](AudioSettings& a) { a.polyphony = 8; }));
    EXPECT_TRUE(refused([](AudioSettings& a) { a.interpolation = Interpolation(3); }));
    EXPECT_FALSE(refused([](AudioSettings& a) { ApplyReverbPreset(a, ReverbPreset::LargeHall); }));
}

TEST(SynthesizerTail, ARenderToBeNormalisedKeepsTheTailItWillHaveOnceScaled) {
    auto synth = LoadedSynthesizer();
    ASSERT_TRUE(synth && synth->HasSoundFont());
    // A quiet bell chord (tubular bells), let go at 0.5 s.
    TrackBuilder t;
    t.tempo(0, 500000).program(0, 0, 14);
    for (const int key : {60, 64, 67}) t.noteOn(0, 0, key, 30);
    t.noteOff(96, 0, 60).noteOff(0, 0, 64).noteOff(0, 0, 67).endOfTrack(0);
    const Bytes bells = FileBuilder(0, 96).track(t).build();
    AudioSettings plain;
    plain.gain = 0.05;
    AudioSettings normalised = plain;
    normalised.normalise = true;
    CaptureSink a, b;
    RenderStats stats;
    ASSERT_EQ(synth->Render(bells, plain, a), kNoErr);
    ASSERT_EQ(synth->Render(bells, normalised, b, nullptr, {}, nullptr, &stats), kNoErr);
    EXPECT_GT(b.samples.size(), a.samples.size() + 44100);
    // The same sound up to where the plain render ended.
    EXPECT_TRUE(std::equal(a.samples.begin(), a.samples.end(), b.samples.begin()));
    // Scaled as normalising will, the last 50 ms stay below -85 dBFS.
    const float gain = GainForPeak(stats.peak);
    float last = 0;
    for (std::size_t i = b.samples.size() - 2 * 2205; i < b.samples.size(); ++i)
        last = std::max(last, std::fabs(b.samples[i]) * gain);
    EXPECT_LT(20 * std::log10(last), -85.0);
}

namespace {

const char* const kFluidSoundFont = "/usr/share/sounds/sf2/FluidR3_GM.sf2";

std::vector<float> RenderWith(kv::Synthesizer& synth, const std::vector<std::string>& stack) {
    EXPECT_EQ(synth.LoadSoundFonts(stack), kNoErr);
    CaptureSink sink;
    EXPECT_EQ(synth.Render(ToneSong(), {}, sink), kNoErr);
    return sink.samples;
}

// A stack sounds as its first font wherever that font has the instrument (both Debian fonts
// have every General MIDI one), switching stacks on one object reuses what it loaded, a font
// named twice counts once, and a stack that cannot load leaves the one before in force.
TEST(SynthesizerStack, TheFirstFontHasPriorityAndAFailedStackChangesNothing) {
    if (!std::filesystem::exists(kFluidSoundFont)) GTEST_SKIP() << "no FluidR3_GM";
    auto synth = kv::Synthesizer::Create();
    ASSERT_TRUE(synth);
    const std::vector<float> tim = RenderWith(*synth, {kSmallSoundFont});
    const std::vector<float> fluid = RenderWith(*synth, {kFluidSoundFont});
    ASSERT_NE(tim, fluid);
    EXPECT_EQ(RenderWith(*synth, {kSmallSoundFont, kFluidSoundFont}), tim);
    EXPECT_EQ(RenderWith(*synth, {kFluidSoundFont, kSmallSoundFont}), fluid);
    EXPECT_EQ(RenderWith(*synth, {kSmallSoundFont, kSmallSoundFont}), tim);
    EXPECT_EQ(synth->SoundFontStack(), std::vector<std::string>{kSmallSoundFont});

    TempDir dir;
    std::ofstream(dir.file("junk.sf2")) << "RIFF....not a SoundFont";
    ASSERT_EQ(synth->LoadSoundFonts({kFluidSoundFont, kSmallSoundFont}), kNoErr);
    std::string failed;
    EXPECT_EQ(synth->LoadSoundFonts({kSmallSoundFont, dir.file("junk.sf2")}, &failed), kSoundFontLoadErr);
    EXPECT_EQ(failed, dir.file("junk.sf2"));
    EXPECT_EQ(synth->LoadSoundFonts({dir.file("gone.sf2")}, &failed), kFnfErr);
    EXPECT_EQ(failed, dir.file("gone.sf2"));
    EXPECT_EQ(synth->SoundFontStack(), (std::vector<std::string>{kFluidSoundFont, kSmallSoundFont}));
    CaptureSink sink;
    ASSERT_EQ(synth->Render(ToneSong(), {}, sink), kNoErr);
    EXPECT_EQ(sink.samples, fluid);
    EXPECT_EQ(synth->LoadSoundFonts({}), kParamErr);
}

// The SoundFont a song brings: its own name first (.sf2 before .sf3, any case), else the only
// SoundFont of its folder; not a folder named like one, not one of two, not a dangling link.
TEST(SongSoundFontsTest, ASongsOwnFontByItsNameOrAsTheOnlyOneInItsFolder) {
    struct Case {
        const char* what;
        std::vector<std::string> files;  // beside song.mid; a trailing '/' makes a folder, '@' a dangling link
        std::string expected;            // empty: none
    };
    const std::vector<Case> cases = {
        {"by name", {"song.sf2", "other.sf2"}, "song.sf2"},
        {"sf3 by name", {"song.sf3", "other.sf2"}, "song.sf3"},
        {"sf2 before sf3", {"song.sf3", "song.sf2"}, "song.sf2"},
        {"any case", {"song.SF2", "x.sf2"}, "song.SF2"},
        {"the only one", {"bank.sf2", "notes.txt"}, "bank.sf2"},
        {"DLS where read", {"bank.dls"}, kv::SynthReadsDls() ? "bank.dls" : ""},
        {"one of two", {"a.sf2", "b.sf3"}, ""},
        {"a folder is none", {"song.sf2/"}, ""},
        {"a dangling link is none", {"@song.sf2"}, ""},
        {"none", {"song.txt"}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        std::ofstream(dir.file("song.mid")) << "MThd";
        for (const std::string& f : c.files) {
            if (f.back() == '/') std::filesystem::create_directory(dir.file(f.substr(0, f.size() - 1)));
            else if (f.front() == '@') std::filesystem::create_symlink(dir.file("gone"), dir.file(f.substr(1)));
            else std::ofstream(dir.file(f)) << "RIFF";
        }
        kv::SongSoundFonts fonts;
        EXPECT_EQ(fonts.For(dir.file("song.mid")), c.expected.empty() ? "" : dir.file(c.expected));
        // The folder was looked through once: a font added later is not seen by the same run.
        std::ofstream(dir.file("song.sf2")) << "RIFF";
        EXPECT_EQ(fonts.For(dir.file("song.mid")), c.expected.empty() ? "" : dir.file(c.expected));
    }
}

}  // namespace
