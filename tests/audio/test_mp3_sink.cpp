// The MP3 result's two passes, a render spooled and then encoded, against the same render
// encoded as it is made, on the render's thread or on an encoding thread beside it.
#include <gtest/gtest.h>

#include <fcntl.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "audio/midi_render.h"
#include "audio/mp3_sink.h"
#include "audio/render_spool.h"
#include "platform/unique_fd.h"
#include "support/midi_builder.h"

using namespace kv;

namespace {

// The LAME loader these tests bind through (a converter owns the program's one).
kv::LameLoader& Loader() {
    static kv::LameLoader loader;
    return loader;
}

using namespace midi_builder;

// The synthesiser these tests render on, with its SoundFont choice (a converter owns one).
RenderService& Render() {
    static RenderService service;
    return service;
}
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
        ASSERT_EQ(Render().Start(), kNoErr);
        ASSERT_EQ(Render().SetSoundFont(kSmallSoundFont), kNoErr);
    }
    static void TearDownTestSuite() { Render().Stop(); }
    void SetUp() override {
        if (!Loader().Available()) GTEST_SKIP() << "no LAME library";
    }
    // Creates the empty result file, as the batch's pending output does, open to be written
    // through.
    UniqueFd Touch(const std::string& name) {
        return UniqueFd(::open(dir.file(name).c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    }
    // Renders the song into sink as a batch run renders its copy held in memory.
    static bool RenderSong(kv::PcmSink& sink) {
        QuietHost quiet;
        return Render().Render(Song(), sink, quiet, {"Rendering to MP3", "song.mid"}).end == RenderEnd::Rendered;
    }
    TempDir dir;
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
    const UniqueFd oneFile = Touch("one.mp3");
    Mp3Sink onePass(Loader(), oneFile.get(), {}, {});
    TeeSink tee({&spoolSink, &onePass});
    ASSERT_TRUE(RenderSong(tee));
    EXPECT_TRUE(spool.Spilled());

    const UniqueFd twoFile = Touch("two.mp3");
    Mp3Sink twoPass(Loader(), twoFile.get(), {}, {});
    ASSERT_TRUE(kv::EncodeSpoolToMp3(spool, spoolSink.Format(), 1.0f, twoPass, host, "two.mp3"));

    const Bytes one = ReadAll(dir.file("one.mp3"));
    EXPECT_GT(one.size(), 10000u);
    EXPECT_EQ(ReadAll(dir.file("two.mp3")), one);
    EXPECT_TRUE(Names(dir.path()) == (std::set<std::string>{"one.mp3", "two.mp3"}))
        << "the spool has no name";
}

// The same render encoded on a thread beside it: the very bytes of the file encoded on the
// render's thread, and of the spooled pass.
TEST_F(Mp3SinkTest, EncodingBesideTheRenderGivesTheSameBytes) {
    const UniqueFd directFile = Touch("direct.mp3");
    Mp3Sink direct(Loader(), directFile.get(), {}, {});
    ASSERT_TRUE(RenderSong(direct));
    const UniqueFd besideFile = Touch("beside.mp3");
    Mp3Sink besideSink(Loader(), besideFile.get(), {}, {});
    EncodingThread beside(besideSink);
    ASSERT_TRUE(RenderSong(beside));
    ASSERT_TRUE(beside.Complete(host, "beside.mp3"));
    EXPECT_FALSE(beside.EncoderFailed());
    ASSERT_EQ(host.opened.size(), 1u);
    EXPECT_EQ(host.opened[0].title, "Converting to MP3");
    EXPECT_EQ(host.opened[0].message, "beside.mp3");
    const Bytes one = ReadAll(dir.file("direct.mp3"));
    EXPECT_GT(one.size(), 10000u);
    EXPECT_EQ(ReadAll(dir.file("beside.mp3")), one);
}

// Records what reaches it, slowly enough that the render fills the queue; fails at a chosen
// block or when finishing.
class RecordingSink final : public kv::PcmSink {
public:
    int failAtWrite = -1;  // the write that fails (-1: none)
    bool failFinish = false;
    bool throwAtWrite = false;
    std::vector<float> samples;
    std::atomic<int> writes{0};
    std::atomic<bool> finished{false};
    std::atomic<bool> hold{false};  // writes wait while set

    Status Begin(const kv::PcmFormat&) override { return kNoErr; }
    Status Write(const float* p, std::size_t frames) override {
        const int n = writes++;
        if (n == failAtWrite) {
            if (throwAtWrite) throw std::bad_alloc();
            m_reason = "the disk is full";
            return kDiskFullErr;
        }
        do std::this_thread::sleep_for(std::chrono::microseconds(200));
        while (hold);
        samples.insert(samples.end(), p, p + frames * 2);
        return kNoErr;
    }
    Status Finish() override {
        if (failFinish) {
            m_reason = "the info frame cannot be written";
            return kIoErr;
        }
        finished = true;
        return kNoErr;
    }
    std::string FailureReason() const override { return m_reason; }

private:
    std::string m_reason;
};

// Blocks of uneven sizes, many more than the queue holds: they arrive whole and in order.
std::vector<float> Ramp(std::size_t frames) {
    std::vector<float> v(frames * 2);
    for (std::size_t i = 0; i < v.size(); ++i) v[i] = float(i % 65521) / 65521.0f;
    return v;
}

TEST(EncodingThreadTest, EveryBlockArrivesInOrderPastAFullQueue) {
    RecordingSink sink;
    QuietHost host;
    const std::vector<float> sound = Ramp(EncodingThread::kQueueBlocks * EncodingThread::kBlockFrames * 3 + 777);
    {
        EncodingThread thread(sink);
        ASSERT_EQ(thread.Begin({2, 44100}), kNoErr);
        std::size_t at = 0;
        for (std::size_t step = 1; at < sound.size() / 2; step = step * 7 % 9001 + 1) {
            const std::size_t n = std::min(step, sound.size() / 2 - at);
            ASSERT_EQ(thread.Write(sound.data() + at * 2, n), kNoErr);
            at += n;
        }
        ASSERT_EQ(thread.Finish(), kNoErr);
        EXPECT_TRUE(thread.Complete(host, "x.mp3"));
    }
    EXPECT_TRUE(sink.finished);
    EXPECT_EQ(sink.samples, sound);
}

// The encoder's failure stops the render at its next block, with the encoder's own words and
// nothing finished; out of memory on the thread is a failure too, not the end of the process.
TEST(EncodingThreadTest, AFailureOfTheEncoderStopsTheRender) {
    struct Case {
        const char* what;
        int failAt;
        bool failFinish;
        bool throws;
        const char* reason;
    };
    for (const Case& c : {Case{"write", 40, false, false, "the disk is full"},
                          Case{"out of memory", 3, false, true, "out of memory"},
                          Case{"finish", -1, true, false, "the info frame cannot be written"}}) {
        SCOPED_TRACE(c.what);
        RecordingSink sink;
        sink.failAtWrite = c.failAt;
        sink.failFinish = c.failFinish;
        sink.throwAtWrite = c.throws;
        QuietHost host;
        EncodingThread thread(sink);
        ASSERT_EQ(thread.Begin({2, 44100}), kNoErr);
        const std::vector<float> block = Ramp(EncodingThread::kBlockFrames);
        Status s = kNoErr;
        int written = 0;
        for (; written < 200 && s == kNoErr; ++written) s = thread.Write(block.data(), EncodingThread::kBlockFrames);
        if (c.failFinish) {
            EXPECT_EQ(s, kNoErr);
            EXPECT_EQ(thread.Finish(), kNoErr);
            EXPECT_FALSE(thread.Complete(host, "x.mp3"));
        } else {
            EXPECT_EQ(s, kMp3EncodingErr);
            // Stopped within a queue's length of the failure.
            EXPECT_LE(written, c.failAt + 2 + int(EncodingThread::kQueueBlocks));
            EXPECT_EQ(thread.Finish(), kMp3EncodingErr);
        }
        EXPECT_TRUE(thread.EncoderFailed());
        EXPECT_EQ(thread.FailureReason(), c.reason);
        EXPECT_FALSE(sink.finished);
    }
}

// Cancelling while the encoder is behind asks; Yes stops it with the file unfinished, No goes on.
TEST(EncodingThreadTest, CancellingTheEncodingAsksAndYesStopsIt) {
    class CancelHost final : public ProgressHost {
    public:
        CancelHost(bool yes, RecordingSink& sink) : m_yes(yes), m_sink(sink) {}
        int questions = 0;
        std::unique_ptr<ProgressDisplay> OpenProgress(const ProgressRequest&) override {
            class Display final : public ProgressDisplay {
            public:
                bool Update(int, const std::string&) override { return m_first ? (m_first = false) : true; }
                void Resume() override {}

            private:
                bool m_first = true;
            };
            return std::make_unique<Display>();
        }
        bool AskYesNo(const std::string& text, const std::string&) override {
            EXPECT_EQ(text, "Do you really want to cancel?");
            ++questions;
            m_sink.hold = false;  // the encoder was held back until now
            return m_yes;
        }
        void ShowMessage(const std::string&, const std::string&) override {}

    private:
        bool m_yes;
        RecordingSink& m_sink;
    };
    for (const bool yes : {true, false}) {
        SCOPED_TRACE(yes ? "Yes" : "No");
        RecordingSink sink;
        sink.hold = true;
        CancelHost host(yes, sink);
        EncodingThread thread(sink);
        ASSERT_EQ(thread.Begin({2, 44100}), kNoErr);
        const std::vector<float> sound = Ramp(EncodingThread::kQueueBlocks * EncodingThread::kBlockFrames);
        ASSERT_EQ(thread.Write(sound.data(), sound.size() / 2), kNoErr);
        ASSERT_EQ(thread.Finish(), kNoErr);
        EXPECT_EQ(thread.Complete(host, "x.mp3"), !yes);
        EXPECT_EQ(host.questions, 1);
        EXPECT_EQ(bool(sink.finished), !yes);
        EXPECT_FALSE(thread.EncoderFailed());
    }
}

}  // namespace
