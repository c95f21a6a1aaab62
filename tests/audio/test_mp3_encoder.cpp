#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <filesystem>
#include <string>
#include <vector>

#include "audio/audio_fixtures.h"
#include "audio/mp3_encoder.h"
#include "fake_lame.h"

using namespace kv;

namespace fs = std::filesystem;

namespace {

// The LAME loader these tests bind through (a converter owns the program's one).
kv::LameLoader& Loader() {
    static kv::LameLoader loader;
    return loader;
}

std::string Fake(const std::string& variant) { return std::string(KV_FAKE_LAME_DIR) + "/" + variant + ".so"; }

// Opening a library that is already loaded gives the same copy, so the reference points at the
// very globals the encoder's calls change. The library handle is not closed here, which keeps the
// reference valid.
FakeLameState& StateOf(const std::string& variant) {
    void* lib = dlopen(Fake(variant).c_str(), RTLD_NOW | RTLD_LOCAL);
    auto get = reinterpret_cast<FakeLameState* (*)()>(dlsym(lib, "fake_lame_state"));
    return *get();
}

// Byte k of what the stand-in produces.
std::string Produced(std::size_t from, std::size_t count) {
    // Byte k is the low byte of 7k: 0, 7, 14 and so on, with k = 37 giving 259 & 0xFF = 3. Seven
    // is odd, so the pattern repeats only after 256 bytes and a lost or shifted byte shows up.
    std::string s;
    for (std::size_t k = from; k < from + count; ++k) s += char((k * 7) & 0xFF);
    return s;
}

// Lowers the file size limit for one scope, so that writes past it fail.
class FileSizeLimit {
public:
    // SIGXFSZ ends the process by default; ignored, it lets the write fail with an error instead.
    // Only the soft limit is lowered, since an unprivileged process could not raise the hard one
    // again.
    explicit FileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &old_);
        oldHandler_ = signal(SIGXFSZ, SIG_IGN);
        rlimit lim = old_;
        lim.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &lim);
    }
    // The limit goes back before the handler, so the default action is not in force while the low
    // limit still holds.
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &old_);
        signal(SIGXFSZ, oldHandler_);
    }

private:
    rlimit old_{};
    sighandler_t oldHandler_;
};

class Mp3EncoderTest : public ::testing::Test {
protected:
    void SetUp() override { Use("fake_lame_full"); }
    // The loader is static and outlives each test, so a variant's search path must not stay behind
    // for the next one.
    void TearDown() override { Loader().SetSearch(DefaultLameSearch()); }
    void Use(const std::string& variant) {
        Loader().SetSearch({{Fake(variant)}, {}});
        state_ = &StateOf(variant);
        fake_reset_(variant);
    }
    static void fake_reset_(const std::string& variant) {
        void* lib = dlopen(Fake(variant).c_str(), RTLD_NOW | RTLD_LOCAL);
        reinterpret_cast<void (*)()>(dlsym(lib, "fake_lame_reset"))();
    }
    // Opens the encoder into the file name of the folder, made when it is not there (its old
    // content stays), as the batch hands it a pending result's descriptor.
    Status Open(Mp3Encoder& e, const std::string& name = "out.mp3") {
        // The descriptor belongs to the encoder from here on, even when opening fails, so callers
        // do not close it.
        return e.OpenMp3(::open((dir_ / name).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
    }
    std::uintmax_t Size(const std::string& name = "out.mp3") { return fs::file_size(dir_ / name); }

    kvtest::TempDir dir_;
    FakeLameState* state_ = nullptr;
};

TEST_F(Mp3EncoderTest, FeedsLameSlicesOfAtMost1000Frames) {
    for (int channels : {2, 1}) {
        SCOPED_TRACE(channels);
        // The call records would otherwise run on from the stereo pass, and the count of 3 would
        // fail for mono.
        fake_reset_("fake_lame_full");
        // Each frame carries its own index, the right channel negated.
        std::vector<std::int16_t> samples;
        for (int k = 0; k < 2500; ++k) {
            samples.push_back(std::int16_t(k));
            if (channels == 2) samples.push_back(std::int16_t(-k));
        }
        Mp3Encoder e{Loader()};
        ASSERT_EQ(Open(e), 0);
        EXPECT_EQ(e.SetNumChannels(channels), 0);
        ASSERT_EQ(e.InitParams(), 0);
        EXPECT_EQ(e.EncodeFrames(samples.data(), 2500), 0);
        ASSERT_EQ(state_->calls, 3);
        const int frames[] = {1000, 1000, 500};
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(state_->call[i].frames, frames[i]);
            EXPECT_EQ(state_->call[i].firstLeft, 1000 * i);
            // One channel goes through the call with two buffers, and both sides are expected to
            // start with the same sample.
            EXPECT_EQ(state_->call[i].firstRight, channels == 2 ? -1000 * i : 1000 * i);
            EXPECT_EQ(state_->call[i].interleaved, channels == 2);
            EXPECT_EQ(state_->call[i].outSize, int(Mp3Encoder::kEncodedSize));
        }
    }
}

TEST_F(Mp3EncoderTest, WritesWholeBlocksAndTheRestAtTheEnd) {
    const std::vector<std::int16_t> samples(2 * 2000, 0);
    state_->bytesPerCall = 10000;
    {
        Mp3Encoder e{Loader()};
        ASSERT_EQ(Open(e), 0);
        // The 2000 frames take two calls of 10000 bytes each. The result is the count of a single
        // call, not the sum of 20000.
        EXPECT_EQ(e.EncodeFrames(samples.data(), 2000), 10000);
        // 20000 bytes: one block written, 3616 waiting.
        EXPECT_EQ(Size(), 16384u);
        // The flush gives nothing, yet the waiting bytes still go out.
        EXPECT_EQ(e.FinishMp3(), 0);
        EXPECT_EQ(kvtest::ReadFile(dir_ / "out.mp3"), Produced(0, 20000));
    }
    state_->flushBytes = 500;
    {
        Mp3Encoder e{Loader()};
        ASSERT_EQ(Open(e, "b.mp3"), 0);
        EXPECT_EQ(e.EncodeFrames(samples.data(), 2000), 10000);
        // Only the 500 bytes of the flush are returned, although 3616 + 500 bytes go to the file
        // here.
        EXPECT_EQ(e.FinishMp3(), 500);
        EXPECT_EQ(kvtest::ReadFile(dir_ / "b.mp3"), Produced(20000, 20500));
    }
    {
        Mp3Encoder e{Loader()};
        ASSERT_EQ(Open(e, "c.mp3"), 0);
        EXPECT_EQ(e.EncodeFrames(samples.data(), 2000), 10000);
        e.CloseMp3();  // without FinishMp3 the waiting bytes are lost
        EXPECT_EQ(Size("c.mp3"), 16384u);
    }
    EXPECT_EQ(state_->inits, 3);
    // One close for each init: finishing or closing gives the handle back, and the destructor does
    // not do so a second time.
    EXPECT_EQ(state_->closes, 3);
}

TEST_F(Mp3EncoderTest, LegacyLibraryRefusesToEncode) {
    const std::vector<std::int16_t> samples(200, 1);
    for (const char* variant : {"fake_lame_no_vbr_q", "fake_lame_no_vbr_q_no_finish"}) {
        SCOPED_TRACE(variant);
        Use(variant);
        Mp3Encoder e{Loader()};
        ASSERT_EQ(Open(e, std::string(variant) + ".mp3"), 0);
        EXPECT_TRUE(e.Legacy());
        // Opening such a library succeeds; the refusal comes only at the first frames, before any
        // library call.
        EXPECT_EQ(e.EncodeFrames(samples.data(), 100), kMp3LegacyLibrary);
        EXPECT_EQ(state_->calls, 0);
        e.CloseMp3();
        EXPECT_EQ(Size(std::string(variant) + ".mp3"), 0u);
        // The handle goes back through "lame_encode_finish" when there is one.
        const bool hasFinish = std::string(variant) == "fake_lame_no_vbr_q";
        EXPECT_EQ(state_->finishes, hasFinish ? 1 : 0);
        EXPECT_EQ(state_->closes, hasFinish ? 0 : 1);
    }
}

TEST_F(Mp3EncoderTest, SettersForwardAndFailWhenMissing) {
    Mp3Encoder e{Loader()};
    EXPECT_EQ(e.SetInSampleRate(44100), -1);  // nothing bound yet
    EXPECT_EQ(e.InitParams(), -1);
    ASSERT_EQ(Open(e), 0);
    EXPECT_EQ(e.SetInSampleRate(22050), 0);
    EXPECT_EQ(e.SetNumChannels(1), 0);
    EXPECT_EQ(e.SetBitRate(128), 0);
    EXPECT_EQ(e.SetVbr(true), 0);
    EXPECT_EQ(state_->inSampleRate, 22050);
    EXPECT_EQ(state_->numChannels, 1);
    EXPECT_EQ(state_->bitRate, 128);
    // SetVbr selects mode 2, while ApplyMp3Settings in the options tests selects 4.
    EXPECT_EQ(state_->vbr, 2);
    EXPECT_EQ(e.SetVbr(false), 0);
    EXPECT_EQ(state_->vbr, 0);
    state_->initParamsResult = -1;
    EXPECT_EQ(e.InitParams(), -1);
    e.CloseMp3();

    Use("fake_lame_preset_only");
    ASSERT_EQ(Open(e, "p.mp3"), 0);
    EXPECT_EQ(e.SetBitRate(128), -1);
    // Use has moved state_ to the new variant and reset it, so -1 means that no bit rate ever
    // reached the library.
    EXPECT_EQ(state_->bitRate, -1);
}

TEST_F(Mp3EncoderTest, OpenFailures) {
    Mp3Encoder e{Loader()};
    Loader().SetSearch({{}, {}});
    // The descriptor handed over is closed when the open fails.
    const int nolib = ::open((dir_ / "nolib.mp3").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(nolib, 0);
    EXPECT_EQ(e.OpenMp3(nolib), -1);
    // F_GETFD fails on a descriptor that is no longer open.
    EXPECT_EQ(::fcntl(nolib, F_GETFD), -1);
    EXPECT_FALSE(e.Bound());

    Use("fake_lame_full");
    state_->initGivesNoHandle = true;
    EXPECT_EQ(Open(e, "nohandle.mp3"), -1);
    EXPECT_EQ(fs::file_size(dir_ / "nohandle.mp3"), 0u);
    state_->initGivesNoHandle = false;

    EXPECT_EQ(e.OpenMp3(-1), kRefNumErr);
    // Use set the count to zero and the attempt without a handle had nothing to close, so this one
    // close comes from the open with descriptor -1.
    EXPECT_EQ(state_->closes, 1);  // the LAME handle went back
    EXPECT_FALSE(e.Bound());
    const std::vector<std::int16_t> samples(20, 0);
    EXPECT_LT(e.EncodeFrames(samples.data(), 10), 0);
    EXPECT_LT(e.FinishMp3(), 0);
}

TEST_F(Mp3EncoderTest, LameErrorsAndWriteFailuresAreReported) {
    const std::vector<std::int16_t> samples(2 * 2000, 0);
    {
        Mp3Encoder e{Loader()};
        ASSERT_EQ(Open(e, "err.mp3"), 0);
        state_->encodeResult = -3;
        EXPECT_EQ(e.EncodeFrames(samples.data(), 2000), -3);
        // The first of the two slices fails and the second is not sent.
        EXPECT_EQ(state_->calls, 1);
        state_->encodeResult = 0;
        // More output than the buffer holds: LAME is told the size and refuses.
        state_->bytesPerCall = int(Mp3Encoder::kEncodedSize) + 1;
        EXPECT_EQ(e.EncodeFrames(samples.data(), 2000), -1);
    }
    state_->bytesPerCall = 10000;
    {
        Mp3Encoder e{Loader()};
        ASSERT_EQ(Open(e, "block.mp3"), 0);
        // The limit lies inside the first 16384-byte block, so the failure already shows while
        // encoding.
        FileSizeLimit limit(10000);
        EXPECT_EQ(e.EncodeFrames(samples.data(), 2000), kMp3WriteFailed);
    }
    {
        Mp3Encoder e{Loader()};
        ASSERT_EQ(Open(e, "final.mp3"), 0);
        // The first block fits below 18000, but the remaining 3616 bytes would end at 20000, so
        // only finishing fails.
        FileSizeLimit limit(18000);
        EXPECT_EQ(e.EncodeFrames(samples.data(), 2000), 10000);
        EXPECT_EQ(e.FinishMp3(), kMp3WriteFailed);
    }
    // An older, longer file under the same name would keep its tail: not a good result.
    kvtest::WriteFile(dir_ / "old.mp3", std::string(50000, 'x'));
    {
        Mp3Encoder e{Loader()};
        ASSERT_EQ(Open(e, "old.mp3"), 0);
        EXPECT_EQ(e.EncodeFrames(samples.data(), 2000), 10000);
        // Here the writes succeed; the 50000 bytes of the old file against 20000 new ones make
        // finishing fail.
        EXPECT_EQ(e.FinishMp3(), kMp3WriteFailed);
    }
}

TEST_F(Mp3EncoderTest, OneChannelNeedsTheTwoBufferCall) {
    Use("fake_lame_no_encode_buffer");
    const std::vector<std::int16_t> samples(100, 0);
    Mp3Encoder e{Loader()};
    ASSERT_EQ(Open(e), 0);
    e.SetNumChannels(1);
    EXPECT_EQ(e.EncodeFrames(samples.data(), 100), -1);
    EXPECT_EQ(state_->calls, 0);
    e.SetNumChannels(3);
    EXPECT_EQ(e.EncodeFrames(samples.data(), 10), -1);
    e.SetNumChannels(2);
    // Two channels use the interleaved call, which this variant has; 100 samples are 50 frames.
    EXPECT_EQ(e.EncodeFrames(samples.data(), 50), 0);
    EXPECT_EQ(state_->calls, 1);
}

}  // namespace
