#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "audio/audio_fixtures.h"
#include "audio/lame_loader.h"
#include "audio/mp3_sink.h"
#include "audio/render_spool.h"
#include "fake_lame.h"
#include "platform/unique_fd.h"

using namespace kv;

namespace fs = std::filesystem;

namespace {

// The LAME loader these tests bind through (a converter owns the program's one).
kv::LameLoader& Loader() {
    static kv::LameLoader loader;
    return loader;
}


// Answers the progress display and the cancel question from a script.
class ScriptedHost : public ProgressHost {
public:
    std::set<int> cancelAtUpdate;  // index of the Update call at which cancel is pressed
    std::vector<bool> answers;     // answers to the cancel question, in order

    std::vector<ProgressRequest> opened;
    std::vector<int> values;
    std::vector<std::string> messages;
    std::vector<std::pair<std::string, std::string>> questions;
    int resumes = 0;

    std::unique_ptr<ProgressDisplay> OpenProgress(const ProgressRequest& request) override {
        opened.push_back(request);
        return std::make_unique<Display>(*this);
    }
    bool AskYesNo(const std::string& text, const std::string& caption) override {
        questions.emplace_back(text, caption);
        const std::size_t i = questions.size() - 1;
        return i < answers.size() && answers[i];
    }
    void ShowMessage(const std::string&, const std::string&) override { ADD_FAILURE() << "no message expected"; }

private:
    class Display : public ProgressDisplay {
    public:
        explicit Display(ScriptedHost& host) : host_(host) {}
        bool Update(int value, const std::string& message) override {
            host_.values.push_back(value);
            host_.messages.push_back(message);
            if (host_.cancelAtUpdate.count(int(host_.values.size()) - 1)) cancelled_ = true;
            return !cancelled_;
        }
        void Resume() override {
            cancelled_ = false;
            ++host_.resumes;
        }

    private:
        ScriptedHost& host_;
        bool cancelled_ = false;
    };
};

// The MP3 pass of a result: spooled sound through the encoder into a file of the folder.
class Transcode : public ::testing::Test {
protected:
    void SetUp() override { Loader().SetSearch({{kLameLibraryName}, {}}); }
    void TearDown() override { Loader().SetSearch(DefaultLameSearch()); }
    // A spooled render: a sine on every channel. A small memory budget makes the longer ones
    // spill to their temporary file, so that both halves of the spool are read.
    std::unique_ptr<RenderSpool> Spool(std::uint32_t frames, int channels, unsigned rate, double hz) {
        auto spool = std::make_unique<RenderSpool>(unsigned(channels), 200000, dir_.path());
        std::vector<float> samples;
        for (const std::int16_t v : kvtest::Sine(frames, channels, rate, hz)) samples.push_back(float(v) / 32767.0f);
        EXPECT_TRUE(spool->Append(samples).ok());
        format_ = {unsigned(channels), rate};
        return spool;
    }
    bool Run(RenderSpool& spool, const std::string& name = "out.mp3") { return RunIn(dir_.path(), spool, name); }
    bool RunIn(const fs::path& folder, RenderSpool& spool, const std::string& name) {
        const UniqueFd file(::open((folder / name).c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
        Mp3Sink sink(Loader(), file.get(), {}, {});
        return kv::EncodeSpoolToMp3(spool, format_, 1.0f, sink, host_, name);
    }
    // The decoded length may exceed the input by LAME's delay and padding (about two frames).
    static void ExpectLength(const kvtest::DecodedAudio& a, std::size_t frames) {
        EXPECT_GE(a.Frames(), frames);
        EXPECT_LE(a.Frames(), frames + 3 * 1152);
    }

    kvtest::TempDir dir_;
    ScriptedHost host_;
    kv::PcmFormat format_;
};

TEST_F(Transcode, StereoFileInSlicesUnderTheProgressDisplay) {
    const auto in = Spool(120000, 2, 44100, 440);
    ASSERT_TRUE(Run(*in));
    ASSERT_EQ(host_.opened.size(), 1u);
    EXPECT_EQ(host_.opened[0].title, "Converting to MP3");
    EXPECT_EQ(host_.opened[0].message, "out.mp3");
    EXPECT_EQ(host_.opened[0].maximum, 4);
    EXPECT_TRUE(host_.opened[0].canAbort);
    EXPECT_EQ(host_.values, (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_EQ(host_.messages, std::vector<std::string>(5, ""));
    EXPECT_TRUE(host_.questions.empty());

    const auto mp3 = kvtest::DecodeMp3(dir_ / "out.mp3");
    ASSERT_TRUE(mp3);
    EXPECT_EQ(mp3->channels, 2);
    EXPECT_EQ(mp3->rate, 44100);
    ExpectLength(*mp3, 120000);
    EXPECT_NEAR(kvtest::ToneFrequency(*mp3, 0), 440, 10);
    EXPECT_NEAR(kvtest::ToneFrequency(*mp3, 1), 440, 10);
    // 128 kbit/s constant: 16000 bytes a second, give or take a frame, and the ID3v2 tag with
    // its 1 KiB of padding.
    EXPECT_NEAR(double(fs::file_size(dir_ / "out.mp3")), 16000.0 * 120000 / 44100 + 1024, 1600);
}

TEST_F(Transcode, MonoSoundGivesAMonoMp3OfTheSameLength) {
    // 130000 mono frames: three slices, the last one short.
    const auto in = Spool(130000, 1, 22050, 300);
    ASSERT_TRUE(Run(*in));
    EXPECT_EQ(host_.values, (std::vector<int>{0, 1, 2}));
    const auto mp3 = kvtest::DecodeMp3(dir_ / "out.mp3");
    ASSERT_TRUE(mp3);
    EXPECT_EQ(mp3->channels, 1);
    EXPECT_EQ(mp3->rate, 22050);
    ExpectLength(*mp3, 130000);
    // Every sample is used once: the tone keeps its pitch.
    EXPECT_NEAR(kvtest::ToneFrequency(*mp3, 0), 300, 10);
}

TEST_F(Transcode, ShortSoundMakesOneSlice) {
    const auto in = Spool(20000, 2, 44100, 440);
    ASSERT_TRUE(Run(*in));
    EXPECT_EQ(host_.opened.at(0).maximum, 0);
    EXPECT_EQ(host_.values, std::vector<int>{0});
    const auto mp3 = kvtest::DecodeMp3(dir_ / "out.mp3");
    ASSERT_TRUE(mp3);
    ExpectLength(*mp3, 20000);
}

TEST_F(Transcode, CancelAsksAndResumesOrStops) {
    auto in = Spool(120000, 2, 44100, 440);

    host_.cancelAtUpdate = {1};
    host_.answers = {false};
    ASSERT_TRUE(Run(*in, "no.mp3"));
    ASSERT_EQ(host_.questions.size(), 1u);
    EXPECT_EQ(host_.questions[0].first, "Do you really want to cancel?");
    EXPECT_EQ(host_.questions[0].second, "Korvanto");
    EXPECT_EQ(host_.resumes, 1);
    EXPECT_EQ(host_.values, (std::vector<int>{0, 1, 2, 3, 4}));
    const auto full = kvtest::DecodeMp3(dir_ / "no.mp3");
    ASSERT_TRUE(full);
    ExpectLength(*full, 120000);

    host_ = ScriptedHost{};
    host_.cancelAtUpdate = {1};
    host_.answers = {true};
    in = Spool(120000, 2, 44100, 440);
    EXPECT_FALSE(Run(*in, "yes.mp3"));
    EXPECT_EQ(host_.values, (std::vector<int>{0, 1}));
    EXPECT_EQ(host_.resumes, 0);
    // The partial file stays: two slices of 25000 frames were encoded.
    ASSERT_TRUE(fs::exists(dir_ / "yes.mp3"));
    EXPECT_LT(fs::file_size(dir_ / "yes.mp3"), fs::file_size(dir_ / "no.mp3"));
}

TEST_F(Transcode, FailuresStop) {
    // No LAME at all.
    auto stereo = Spool(4000, 2, 44100, 440);
    Loader().SetSearch({{}, {}});
    EXPECT_FALSE(Run(*stereo, "e.mp3"));
    EXPECT_EQ(fs::file_size(dir_ / "e.mp3"), 0u);

    // A rate MPEG audio has no form for is refused before anything is encoded.
    Loader().SetSearch({{kLameLibraryName}, {}});
    auto low = Spool(4000, 2, 100, 10);
    EXPECT_FALSE(Run(*low, "f.mp3"));
    EXPECT_TRUE(host_.opened.empty());
    EXPECT_EQ(fs::file_size(dir_ / "f.mp3"), 0u);
}

TEST_F(Transcode, LegacyLibraryAndParameterRejectionStop) {
    const auto in = Spool(4000, 2, 44100, 440);
    const std::string dir = KV_FAKE_LAME_DIR;
    Loader().SetSearch({{dir + "/fake_lame_no_vbr_q.so"}, {}});
    EXPECT_FALSE(Run(*in, "legacy.mp3"));
    EXPECT_EQ(fs::file_size(dir_ / "legacy.mp3"), 0u);

    Loader().SetSearch({{dir + "/fake_lame_full.so"}, {}});
    void* lib = dlopen((dir + "/fake_lame_full.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    auto* state = reinterpret_cast<FakeLameState* (*)()>(dlsym(lib, "fake_lame_state"))();
    *state = FakeLameState{};
    state->initParamsResult = -1;
    EXPECT_FALSE(Run(*in, "params.mp3"));
    // The settings reached LAME before it refused them.
    EXPECT_EQ(state->inSampleRate, 44100);
    EXPECT_EQ(state->numChannels, 2);
    EXPECT_EQ(state->vbr, 0);
    EXPECT_EQ(state->bitRate, 128);
    dlclose(lib);
}

TEST_F(Transcode, FailedWriteStopsTheBatch) {
    const auto in = Spool(120000, 2, 44100, 440);
    rlimit old{};
    getrlimit(RLIMIT_FSIZE, &old);
    const auto handler = signal(SIGXFSZ, SIG_IGN);
    rlimit lim = old;
    lim.rlim_cur = 20000;
    setrlimit(RLIMIT_FSIZE, &lim);
    const bool result = Run(*in);
    setrlimit(RLIMIT_FSIZE, &old);
    signal(SIGXFSZ, handler);
    EXPECT_FALSE(result);
}

}  // namespace
