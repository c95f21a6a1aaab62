/*
 * Drives TranscodeAiffToMp3 on generated AIFF files and judges the result by decoding the MP3
 * again and checking its length, channels, rate and tone. The transcoder reports to a scripted
 * host, which records the progress calls and plays the user who presses cancel and answers the
 * question. The fixture first fixes where LAME is looked for, and a test may replace that search
 * before it runs a conversion. The return value tells whether a batch goes on, so a rejected input
 * still gives true, while a missing encoder, a refused format, a failed write or a confirmed
 * cancel gives false.
 */
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "audio/aiff_to_mp3.h"
#include "audio/audio_fixtures.h"
#include "audio/lame_loader.h"
#include "fake_lame.h"

namespace fs = std::filesystem;

namespace {

std::wstring W(const fs::path& p) { return p.wstring(); }

// Answers the progress display and the cancel question from a script.
class ScriptedHost : public ProgressHost {
public:
    // Counted from 0 over the whole life of the host: {1} presses cancel during the second Update.
    std::set<int> cancelAtUpdate;  // index of the Update call at which cancel is pressed
    // A question beyond the end of this list is answered no, so an unexpected one shows up in the
    // recorded questions and not as a stop.
    std::vector<bool> answers;     // answers to the cancel question, in order

    std::vector<ProgressRequest> opened;
    std::vector<int> values;
    std::vector<std::string> messages;
    std::vector<std::pair<std::string, std::string>> questions;
    int resumes = 0;

    std::unique_ptr<ProgressDisplay> OpenProgress(const ProgressRequest& request) override {
        opened.push_back(request);
        // The display writes into this host by reference, so the host must outlive the display it
        // hands out.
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
            // The value is already stored, so size() - 1 is the index of this very call. The flag
            // stays set for later updates until Resume clears it, as a pressed cancel button
            // would.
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

class Transcode : public ::testing::Test {
protected:
    // One library name and no folders: the tests run against the installed LAME and not against a
    // copy lying in some data folder.
    void SetUp() override { SetLameSearch({{kLameLibraryName}, {}}); }
    // The search setting outlives the fixture, so a test that swapped in a fake library or an
    // empty search must not pass it on.
    void TearDown() override { SetLameSearch(DefaultLameSearch()); }
    fs::path Aiff(const std::string& bytes, const std::string& name = "in.aiff") {
        kvtest::WriteFile(dir_ / name, bytes);
        return dir_ / name;
    }
    bool Run(const fs::path& aiff, const std::string& name = "out.mp3") {
        return TranscodeAiffToMp3(host_, W(aiff), W(dir_.path()), W(fs::path(name)));
    }
    // The decoded length may exceed the input by LAME's delay and padding (about two frames).
    static void ExpectLength(const kvtest::DecodedAudio& a, std::size_t frames) {
        // Nothing of the input may be lost, so the lower bound is exact. The upper one allows
        // three MP3 frames of 1152 samples, 3456 in all, for the encoder's additions.
        EXPECT_GE(a.Frames(), frames);
        EXPECT_LE(a.Frames(), frames + 3 * 1152);
    }

    kvtest::TempDir dir_;
    ScriptedHost host_;
};

// 120000 stereo frames of 16 bits are 480000 bytes. In slices of 25000 frames (100000 bytes) that
// gives four full slices and one of 20000 frames, hence five updates numbered 0 to 4.
TEST_F(Transcode, StereoFileInSlicesUnderTheProgressDisplay) {
    const auto in = Aiff(kvtest::SineAiff(120000, 2, 44100, 440));
    ASSERT_TRUE(Run(in));
    ASSERT_EQ(host_.opened.size(), 1u);
    EXPECT_EQ(host_.opened[0].title, "Converting to MP3");
    EXPECT_EQ(host_.opened[0].message, "out.mp3");
    // The maximum is the index of the last slice, not the number of slices.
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
    // 128 kbit/s constant: 16000 bytes a second, give or take a frame.
    EXPECT_NEAR(double(fs::file_size(dir_ / "out.mp3")), 16000.0 * 120000 / 44100, 1200);
}

TEST_F(Transcode, MonoFileGivesAMonoMp3OfTheSameLength) {
    // 130000 mono frames: three slices, the last one short.
    const auto in = Aiff(kvtest::SineAiff(130000, 1, 22050, 300));
    ASSERT_TRUE(Run(in));
    EXPECT_EQ(host_.values, (std::vector<int>{0, 1, 2}));
    const auto mp3 = kvtest::DecodeMp3(dir_ / "out.mp3");
    ASSERT_TRUE(mp3);
    EXPECT_EQ(mp3->channels, 1);
    EXPECT_EQ(mp3->rate, 22050);
    ExpectLength(*mp3, 130000);
    // Every sample is used once: the tone keeps its pitch.
    EXPECT_NEAR(kvtest::ToneFrequency(*mp3, 0), 300, 10);
}

// 20000 stereo frames are 80000 bytes, less than one slice, so the maximum is 0 and a single
// update with value 0 is made.
TEST_F(Transcode, SmallFileMakesOneSlice) {
    const auto in = Aiff(kvtest::SineAiff(20000, 2, 44100, 440));
    ASSERT_TRUE(Run(in));
    EXPECT_EQ(host_.opened.at(0).maximum, 0);
    EXPECT_EQ(host_.values, std::vector<int>{0});
    const auto mp3 = kvtest::DecodeMp3(dir_ / "out.mp3");
    ASSERT_TRUE(mp3);
    ExpectLength(*mp3, 20000);
}

TEST_F(Transcode, CancelAsksAndResumesOrStops) {
    const auto in = Aiff(kvtest::SineAiff(120000, 2, 44100, 440));

    host_.cancelAtUpdate = {1};
    // Answering no must call Resume and lose no slice: the values run on to 4 and the file has its
    // full length.
    host_.answers = {false};
    ASSERT_TRUE(Run(in, "no.mp3"));
    ASSERT_EQ(host_.questions.size(), 1u);
    EXPECT_EQ(host_.questions[0].first, "Do you really want to cancel?");
    EXPECT_EQ(host_.questions[0].second, "Korvanto");
    EXPECT_EQ(host_.resumes, 1);
    EXPECT_EQ(host_.values, (std::vector<int>{0, 1, 2, 3, 4}));
    const auto full = kvtest::DecodeMp3(dir_ / "no.mp3");
    ASSERT_TRUE(full);
    ExpectLength(*full, 120000);

    // Clears the recorded values as well as the script. Otherwise the cancel index would go on
    // counting from the five updates of the first run.
    host_ = ScriptedHost{};
    host_.cancelAtUpdate = {1};
    host_.answers = {true};
    EXPECT_FALSE(Run(in, "yes.mp3"));
    EXPECT_EQ(host_.values, (std::vector<int>{0, 1}));
    EXPECT_EQ(host_.resumes, 0);
    // The partial file stays: two slices of 25000 frames were encoded.
    ASSERT_TRUE(fs::exists(dir_ / "yes.mp3"));
    EXPECT_LT(fs::file_size(dir_ / "yes.mp3"), fs::file_size(dir_ / "no.mp3"));
}

TEST_F(Transcode, FileShorterThanItsHeaderEncodesOnlyWhatIsThere) {
    // The header promises 120000 frames; the file holds 30000.
    const auto pcm = kvtest::Pcm16Be(kvtest::Sine(30000, 2, 44100, 440));
    // An SSND chunk starts with two four-byte fields, offset and block size, before the samples.
    // The chunk below declares 8 + 480000 bytes but carries 8 + 120000.
    std::string ssnd(8, '\0');
    ssnd += pcm;
    const auto in = Aiff(kvtest::Aiff{}.Comm(2, 120000, 16, 44100).RawChunk("SSND", 8 + 120000 * 4, ssnd).Bytes());
    ASSERT_TRUE(Run(in));
    const auto mp3 = kvtest::DecodeMp3(dir_ / "out.mp3");
    ASSERT_TRUE(mp3);
    ExpectLength(*mp3, 30000);
}

TEST_F(Transcode, FailuresStopOrGoOn) {
    const std::string stereo = kvtest::SineAiff(4000, 2, 44100, 440);
    // The AIFF file is missing or rejected: no MP3, and the batch goes on.
    EXPECT_TRUE(Run(dir_ / "missing.aiff", "a.mp3"));
    EXPECT_TRUE(Run(Aiff("not an aiff file", "bad.aiff"), "b.mp3"));
    EXPECT_FALSE(fs::exists(dir_ / "a.mp3"));
    EXPECT_FALSE(fs::exists(dir_ / "b.mp3"));
    // Neither rejected input got as far as opening the progress display.
    EXPECT_TRUE(host_.opened.empty());

    // 8-bit samples: the batch stops before any MP3 byte, the empty file remains.
    EXPECT_FALSE(Run(Aiff(kvtest::Aiff{}.Comm(2, 100, 8, 44100).Ssnd(std::string(200, '\0')).Bytes(), "8.aiff"), "c.mp3"));
    ASSERT_TRUE(fs::exists(dir_ / "c.mp3"));
    EXPECT_EQ(fs::file_size(dir_ / "c.mp3"), 0u);

    // Five channels in an AIFF-C file: LAME takes one or two.
    kvtest::Aiff five;
    five.formType = "AIFC";
    // 10 frames of 5 channels at 2 bytes each make the 100 bytes of samples.
    five.CommC(5, 10, 16, 44100, "sowt").Ssnd(std::string(100, '\0'));
    EXPECT_FALSE(Run(Aiff(five.Bytes(), "5.aiff"), "five.mp3"));

    // The output folder does not exist.
    EXPECT_FALSE(TranscodeAiffToMp3(host_, W(Aiff(stereo)), W(dir_ / "nowhere"), L"d.mp3"));

    // No LAME at all.
    SetLameSearch({{}, {}});
    EXPECT_FALSE(Run(Aiff(stereo), "e.mp3"));
    // The encoder is looked for before the output is created, so unlike the 8-bit case no empty
    // file is left.
    EXPECT_FALSE(fs::exists(dir_ / "e.mp3"));

    // A rate so low that one slice's MP3 outgrows the encoder's buffer: LAME refuses, nothing overflows.
    SetLameSearch({{kLameLibraryName}, {}});
    // 4000 frames at 100 Hz last 40 seconds, so a mere 16000 bytes of samples ask for a long
    // stretch of MP3.
    EXPECT_FALSE(Run(Aiff(kvtest::SineAiff(4000, 2, 100, 10), "low.aiff"), "f.mp3"));
    // Of all the failures above, the low rate alone reached the encoding loop and its display.
    EXPECT_TRUE(host_.opened.size() == 1u);
}

TEST_F(Transcode, LegacyLibraryAndParameterRejectionStop) {
    const auto in = Aiff(kvtest::SineAiff(4000, 2, 44100, 440));
    const std::string dir = KV_FAKE_LAME_DIR;
    SetLameSearch({{dir + "/fake_lame_no_vbr_q.so"}, {}});
    EXPECT_FALSE(Run(in, "legacy.mp3"));
    // file_size throws when the file is missing, so this also checks that the output had been
    // created.
    EXPECT_EQ(fs::file_size(dir_ / "legacy.mp3"), 0u);

    SetLameSearch({{dir + "/fake_lame_full.so"}, {}});
    // Opening the same path again yields the object that the transcoder binds, so the state set
    // here is the one its calls see. The handle is kept until after the checks so that the
    // recorded settings are not unloaded with the library.
    void* lib = dlopen((dir + "/fake_lame_full.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    auto* state = reinterpret_cast<FakeLameState* (*)()>(dlsym(lib, "fake_lame_state"))();
    *state = FakeLameState{};
    state->initParamsResult = -1;
    EXPECT_FALSE(Run(in, "params.mp3"));
    // The settings reached LAME before it refused them.
    EXPECT_EQ(state->inSampleRate, 44100);
    EXPECT_EQ(state->numChannels, 2);
    // 0 is LAME's value for no variable bit rate, which makes the 128 below a constant rate in
    // kbit/s.
    EXPECT_EQ(state->vbr, 0);
    EXPECT_EQ(state->bitRate, 128);
    dlclose(lib);
}

TEST_F(Transcode, FailedWriteStopsTheBatch) {
    // Written before the limit is lowered, since the 480000 bytes of samples would themselves
    // break it.
    const auto in = Aiff(kvtest::SineAiff(120000, 2, 44100, 440));
    rlimit old{};
    getrlimit(RLIMIT_FSIZE, &old);
    // Going over the limit raises SIGXFSZ, which ends the process by default. With the signal
    // ignored the write fails with an error instead.
    const auto handler = signal(SIGXFSZ, SIG_IGN);
    rlimit lim = old;
    // The whole MP3 would be about 43500 bytes, so the limit strikes part way. Lowering just the
    // soft limit allows it to be raised again afterwards.
    lim.rlim_cur = 20000;
    setrlimit(RLIMIT_FSIZE, &lim);
    const bool result = Run(in);
    setrlimit(RLIMIT_FSIZE, &old);
    signal(SIGXFSZ, handler);
    EXPECT_FALSE(result);
}

}  // namespace
