// The synthesiser object: a file renders to the same samples whatever was rendered before it
// and by whichever object; sound settings are checked before anything is begun; every rate
// keeps the pitch.
#include "audio/synthesizer.h"

#include "audio/midi_render.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "audio/decode_tools.h"
#include "support/midi_builder.h"

using namespace kv;

namespace {

using namespace midi_builder;

// Renders two small MIDI songs, built in memory, through kv::Synthesizer and checks what reaches a
// recording sink. ToneSong gives a steady tone of known pitch to compare and measure, while
// LeftoverSong dirties the channel state, so that anything carried into the next render shows up
// as a changed sample. A refused render is told from a started one by the sink's count of Begin
// calls. The SoundFont at this path has to be installed, or loading it fails and the tests with
// it.
const char* const kSmallSoundFont = "/usr/share/sounds/sf2/TimGM6mb.sf2";

// Keeps everything a render hands on.
class CaptureSink final : public kv::PcmSink {
public:
    Status Begin(const kv::PcmFormat& f) override {
        ++begins;
        format = f;
        // Starting empty lets one sink take several renders in turn; begins and finishes are not
        // reset and count across all of them.
        samples.clear();
        return kNoErr;
    }
    Status Write(const float* p, std::size_t frames) override {
        // Samples are interleaved, so 512 stereo frames are 1024 floats. The channel count comes
        // from Begin, which must have run first.
        samples.insert(samples.end(), p, p + frames * format.channels);
        return kNoErr;
    }
    Status Finish() override {
        ++finishes;
        return kNoErr;
    }

    kvtest::Sound Sound() const {
        kvtest::Sound s;
        s.channels = int(format.channels);
        s.rate = int(format.sampleRate);
        s.samples = samples;
        return s;
    }

    kv::PcmFormat format;
    std::vector<float> samples;
    int begins = 0;
    int finishes = 0;
};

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

// ASSERT macros cannot be used in a function that returns a value, so failures here are only
// recorded. Callers must check for null themselves, and a failed load still returns an object, one
// without a SoundFont.
std::unique_ptr<kv::Synthesizer> LoadedSynthesizer() {
    auto synth = kv::Synthesizer::Create();
    EXPECT_TRUE(synth);
    if (synth) {
        EXPECT_EQ(synth->LoadSoundFont(kSmallSoundFont), kNoErr);
    }
    return synth;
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

// A worker's own synthesiser renders a file as the process's would, and words a failure.
TEST(Synthesizer, RendersASongFileForABatch) {
    auto synth = LoadedSynthesizer();
    ASSERT_TRUE(synth);
    TempDir dir;
    const Bytes song = ToneSong();
    // The stream is a temporary, closed at the end of this statement, so the whole file is on disk
    // before it is rendered.
    std::ofstream(dir.file("tone.mid"), std::ios::binary).write(reinterpret_cast<const char*>(song.data()),
                                                                  std::streamsize(song.size()));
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
    CaptureSink viaFile;
    const kv::RenderResult r = kv::RenderSongFile(*synth, dir.file("tone.mid"), viaFile, host, {"Rendering to WAV", ""});
    EXPECT_EQ(r.end, kv::RenderEnd::Rendered);
    EXPECT_EQ(r.frames * 2, viaFile.samples.size());
    EXPECT_TRUE(viaFile.samples == direct.samples);
    // Checked before the next render, which uses the same host. The display is given the bare file
    // name, without its folder.
    EXPECT_EQ(host.names, std::vector<std::string>{"tone.mid"});

    CaptureSink none;
    const kv::RenderResult gone = kv::RenderSongFile(*synth, dir.file("gone.mid"), none, host, {});
    EXPECT_EQ(gone.end, kv::RenderEnd::Failed);
    EXPECT_EQ(gone.reason, "the file does not exist");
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
