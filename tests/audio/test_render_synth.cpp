// Synthesisers of one's own: a song renders to the same samples whatever came before it, in
// whatever thread, and the same as the first render of the process-wide synthesiser.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "audio/midi_render.h"
#include "audio/render_synth.h"
#include "support/midi_builder.h"

namespace {

using namespace midi_builder;

// The tests that load it need this file installed at this path; without it their load assertions
// fail.
const char* const kSmallSoundFont = "/usr/share/sounds/sf2/TimGM6mb.sf2";

// Keeps every sample it is given.
class MemorySink final : public kv::PcmSink {
public:
    // Begin has to come before Write, because the channel count it stores turns frames into
    // samples there. Without it, channels is 0 and Write would append nothing.
    Status Begin(const kv::PcmFormat& format) override {
        begun = true;
        channels = format.channels;
        return kNoErr;
    }
    Status Write(const std::int16_t* interleaved, std::size_t frames) override {
        samples.insert(samples.end(), interleaved, interleaved + frames * channels);
        return kNoErr;
    }
    Status Finish() override {
        // Set here alone, so a render that ended early can be told from a complete one even though
        // both may have delivered samples.
        finished = true;
        return kNoErr;
    }
    // Lets a test show that a rejected song did not reach the sink at all.
    bool begun = false;
    bool finished = false;
    unsigned channels = 0;
    std::vector<std::int16_t> samples;
};

// Notes at odd times, so that a song that started in the middle of the synthesiser's 64-frame
// block would sound shifted; reverb and chorus sent, so their state would show.
Bytes OddTimedSong(int program, int key) {
    TrackBuilder t;
    // 437,000 microseconds a quarter at 96 ticks make about 4.55 ms a tick. At 44100 Hz the first
    // note, at tick 7, falls near frame 1405, which is 61 frames into a 64-frame block.
    t.tempo(0, 437000).control(0, 0, 91, 127).control(0, 0, 93, 127).program(0, 0, program);
    // The times are deltas: each note lasts 29 ticks and the next starts 13 ticks later, one key
    // higher.
    for (int i = 0; i < 6; ++i) t.noteOn(i == 0 ? 7 : 13, 0, key + i, 100).noteOff(29, 0, key + i);
    t.endOfTrack(11);
    return FileBuilder(0, 96).track(t).build();
}

// A held organ chord that ends with the song: its release rings into the tail.
Bytes HeldChord() {
    TrackBuilder t;
    // There is no note-off, so both notes still sound when the track ends at tick 131. This makes
    // it a good song to run before another one: voices left over from it would be heard.
    t.program(0, 0, 19).noteOn(0, 0, 48, 120).noteOn(0, 0, 55, 120).endOfTrack(131);
    return FileBuilder(0, 96).track(t).build();
}

// The samples are returned even when the render fails; the expectations here mark the test as
// failed in that case.
std::vector<std::int16_t> Render(kv::RenderSynth& synth, const Bytes& song) {
    MemorySink sink;
    EXPECT_EQ(synth.Render(song, sink), kNoErr);
    EXPECT_TRUE(sink.finished);
    return sink.samples;
}

TEST(RenderSynth, ASongSoundsTheSameWhateverCameBefore) {
    // Starts as a value other than kNoErr, so the check below proves that Load writes the status
    // on success too.
    Status status = -1;
    auto synth = kv::RenderSynth::Load(kSmallSoundFont, &status);
    ASSERT_TRUE(synth);
    ASSERT_EQ(status, kNoErr);
    const Bytes a = OddTimedSong(0, 60);
    const Bytes b = OddTimedSong(48, 52);
    // Taken from a freshly loaded synthesiser, this is the reference for the later renders of the
    // same song.
    const auto alone = Render(*synth, b);
    // Guards against comparing one empty or very short render with another.
    ASSERT_GT(alone.size(), 44100u);
    Render(*synth, a);
    // The two songs in between change the program, the effect sends and the sounding voices. The
    // comparison is sample for sample, so any of that carried over would show.
    Render(*synth, HeldChord());
    EXPECT_EQ(Render(*synth, b), alone);
    // A render that was stopped half-way leaves nothing behind either.
    struct StopHost final : ProgressHost {
        struct D final : ProgressDisplay {
            // Returning false asks the render to stop, and it does so whenever progress is
            // reported.
            bool Update(int, const std::string&) override { return false; }
            void Resume() override {}
        };
        std::unique_ptr<ProgressDisplay> OpenProgress(const ProgressRequest&) override { return std::make_unique<D>(); }
        bool AskYesNo(const std::string&, const std::string&) override { return true; }
        void ShowMessage(const std::string&, const std::string&) override {}
    } stop;
    MemorySink stopped;
    // The chord is cut off while its notes are held, which leaves more to clear away than a song
    // that ran to its end.
    EXPECT_EQ(synth->Render(HeldChord(), stopped, &stop), kProgressProcAborted);
    EXPECT_FALSE(stopped.finished);
    EXPECT_EQ(Render(*synth, b), alone);
}

TEST(RenderSynth, SynthesisersInThreadsRenderWhatOneRendersAlone) {
    auto one = kv::RenderSynth::Load(kSmallSoundFont);
    ASSERT_TRUE(one);
    const std::vector<Bytes> songs = {OddTimedSong(0, 60), OddTimedSong(24, 40), HeldChord(), OddTimedSong(73, 70)};
    std::vector<std::vector<std::int16_t>> expected;
    // One synthesiser renders the songs one after another, so these references rest on the
    // property the test above checks.
    for (const Bytes& song : songs) expected.push_back(Render(*one, song));

    constexpr int kThreads = 4;
    std::vector<std::unique_ptr<kv::RenderSynth>> synths;
    // Loaded one by one before a thread starts; only the rendering runs in parallel.
    for (int i = 0; i < kThreads; ++i) synths.push_back(kv::RenderSynth::Load(kSmallSoundFont));
    // The outer vector has its final size from the start and each thread touches only its own
    // element, so no lock is needed.
    std::vector<std::vector<std::vector<std::int16_t>>> got(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // t is captured by value because the loop changes it while earlier threads run; the rest
        // is shared by reference and outlives them, as they are joined below.
        threads.emplace_back([&, t] {
            // Each thread takes the songs in another order.
            for (std::size_t i = 0; i < songs.size(); ++i) {
                // With four songs, thread 1 takes them in the order 1, 2, 3, 0, so different songs
                // are rendered at the same time.
                const std::size_t k = (i + std::size_t(t)) % songs.size();
                MemorySink sink;
                // A failure shows up after the join: if the first song fails, the result list
                // stays empty and the size check catches it; a later failure leaves an empty entry
                // that differs from the reference.
                if (synths[std::size_t(t)]->Render(songs[k], sink) != kNoErr) return;
                got[std::size_t(t)].resize(songs.size());
                got[std::size_t(t)][k] = std::move(sink.samples);
            }
        });
    }
    // The results may be read only once every thread has ended.
    for (auto& th : threads) th.join();
    for (int t = 0; t < kThreads; ++t) {
        ASSERT_EQ(got[std::size_t(t)].size(), songs.size()) << "thread " << t;
        for (std::size_t k = 0; k < songs.size(); ++k) EXPECT_EQ(got[std::size_t(t)][k], expected[k]) << t << " " << k;
    }
}

TEST(RenderSynth, TheFirstRenderOfTheProcessSynthesiserSoundsTheSame) {
    // The process-wide synthesiser is started here and stopped at the end, so the render below is
    // its first since the start.
    ASSERT_EQ(StartSynthesizer(), kNoErr);
    ASSERT_EQ(SetSoundFont(kSmallSoundFont), kNoErr);
    const Bytes song = OddTimedSong(0, 60);
    auto own = kv::RenderSynth::Load(kSmallSoundFont);
    ASSERT_TRUE(own);
    // Gives the own synthesiser a past, while the process-wide one has none; the two must still
    // agree.
    Render(*own, HeldChord());
    MemorySink first;
    ASSERT_EQ(RenderMidi(song, first), kNoErr);
    EXPECT_EQ(Render(*own, song), first.samples);
    StopSynthesizer();
}

TEST(RenderSynth, LoadSaysWhyItFailed) {
    TempDir dir;
    {
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before Load reads it.
        std::ofstream(dir.file("bad.sf2")) << "RIFF but not a SoundFont";
    }
    std::filesystem::create_directory(dir.file("folder.sf2"));
    const struct {
        std::string path;
        Status status;
    } cases[] = {
        {dir.file("missing.sf2"), kFnfErr},
        {dir.file("folder.sf2"), kNotAFileErr},
        {dir.file("bad.sf2"), kSoundFontLoadErr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        // Preset to success, so a Load that fails without setting the status would be noticed.
        Status status = kNoErr;
        EXPECT_EQ(kv::RenderSynth::Load(c.path, &status), nullptr);
        EXPECT_EQ(status, c.status);
    }
    auto synth = kv::RenderSynth::Load(kSmallSoundFont);
    ASSERT_TRUE(synth);
    MemorySink sink;
    // The text begins with the right chunk name but no valid header follows. The song is rejected
    // before the sink's Begin is called.
    EXPECT_EQ(synth->Render(bytesOf("MThd but no MIDI file"), sink), kMidiRejectedErr);
    EXPECT_FALSE(sink.begun);
    EXPECT_EQ(synth->RenderFile(dir.file("missing.mid"), sink), kFnfErr);
}

}  // namespace
