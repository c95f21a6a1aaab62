// The MP3 result's two passes, a render spooled and then encoded, against the same render
// encoded as it is made.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "audio/midi_render.h"
#include "audio/mp3_sink.h"
#include "audio/render_spool.h"
#include "support/midi_builder.h"

using namespace kv;

namespace {

using namespace midi_builder;
namespace fs = std::filesystem;

const char* const kSmallSoundFont = "/usr/share/sounds/sf2/TimGM6mb.sf2";

class QuietHost : public ProgressHost {
    class Display : public ProgressDisplay {
    public:
        bool Update(int, const std::string&) override { return true; }
        void Resume() override {}
    };

public:
    std::vector<ProgressRequest> opened;
    std::unique_ptr<ProgressDisplay> OpenProgress(const ProgressRequest& r) override {
        opened.push_back(r);
        return std::make_unique<Display>();
    }
    bool AskYesNo(const std::string&, const std::string&) override { return false; }
    void ShowMessage(const std::string&, const std::string&) override {}
};

std::set<std::string> Names(const std::string& folder) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.insert(e.path().filename().string());
    return names;
}

Bytes ReadAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A few seconds of two instruments: enough for many LAME frames and several slices.
Bytes Song() {
    TrackBuilder t;
    t.tempo(0, 500000).program(0, 0, 0).program(0, 1, 40);
    for (int i = 0; i < 12; ++i) t.noteOn(0, 0, 60 + i).noteOn(0, 1, 64 + i).noteOff(48, 0, 60 + i).noteOff(0, 1, 64 + i);
    t.endOfTrack();
    return FileBuilder(0, 96).track(t).build();
}

class Mp3SinkTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ASSERT_EQ(StartSynthesizer(), kNoErr);
        ASSERT_EQ(SetSoundFont(kSmallSoundFont), kNoErr);
    }
    static void TearDownTestSuite() { StopSynthesizer(); }
    void SetUp() override {
        if (!ProbeMp3Available()) GTEST_SKIP() << "no LAME library";
        midi = dir.file("song.mid");
        const Bytes bytes = Song();
        std::ofstream(midi, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
    // Creates the empty result file, as the batch's pending output does.
    std::string Touch(const std::string& name) {
        std::ofstream(dir.file(name)).flush();
        return name;
    }
    TempDir dir;
    std::string midi;
    QuietHost host;
};

// Hands one render to several sinks, so that they all get the very same sound.
class TeeSink final : public kv::PcmSink {
public:
    explicit TeeSink(std::vector<kv::PcmSink*> sinks) : m_sinks(std::move(sinks)) {}
    Status Begin(const kv::PcmFormat& f) override { return Each([&](kv::PcmSink& s) { return s.Begin(f); }); }
    Status Write(const float* p, std::size_t n) override { return Each([&](kv::PcmSink& s) { return s.Write(p, n); }); }
    Status Finish() override { return Each([&](kv::PcmSink& s) { return s.Finish(); }); }

private:
    template <class F>
    Status Each(F f) {
        for (kv::PcmSink* s : m_sinks)
            if (const Status st = f(*s); st != kNoErr) return st;
        return kNoErr;
    }
    std::vector<kv::PcmSink*> m_sinks;
};

// The spooled result (render, then encode in slices) has the bytes that encoding while
// rendering gives: LAME's output does not depend on how the sound is handed to it.
TEST_F(Mp3SinkTest, SpooledAndDirectEncodingGiveTheSameBytes) {
    RenderSpool spool(2, 300000, dir.path());  // spills: both halves of the spool are read
    SpoolSink spoolSink(spool);
    Mp3Sink onePass(dir.path(), Touch("one.mp3"));
    TeeSink tee({&spoolSink, &onePass});
    ASSERT_EQ(RenderMidiFile(midi, tee), kNoErr);
    EXPECT_TRUE(spool.Spilled());

    Mp3Sink twoPass(dir.path(), Touch("two.mp3"));
    ASSERT_TRUE(kv::EncodeSpoolToMp3(spool, spoolSink.Format(), 1.0f, twoPass, host, "two.mp3"));

    const Bytes one = ReadAll(dir.file("one.mp3"));
    EXPECT_GT(one.size(), 10000u);
    EXPECT_EQ(ReadAll(dir.file("two.mp3")), one);
    EXPECT_TRUE(Names(dir.path()) == (std::set<std::string>{"song.mid", "one.mp3", "two.mp3"}))
        << "the spool has no name";
}

}  // namespace
